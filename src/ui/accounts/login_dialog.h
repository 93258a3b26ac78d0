#pragma once

#include <QDialog>
#include <chrono>
#include <optional>
#include <string>

#include "config/account_store.h"
#include "ui/accounts/login.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QKeyEvent;
class QTimer;

namespace vz::ui {

// The login dialog (369). Its controls carry the object names "c<control ID>" (for example
// "c1001" for the user name edit, "c1" for OK) and take their texts from the active pack.
class CLoginDialog : public QDialog {
    Q_OBJECT

  public:
    enum class Mode {
        Login,        // name and password of an existing account
        CreateFirst,  // no account yet: name, password and confirmation of a level 2 account
    };

    // After a refused login OK stays disabled this long, so that guessing takes time.
    static constexpr std::chrono::milliseconds kRetryDelay{1000};

    CLoginDialog(const std::string& programFolder, QWidget* parent = nullptr);

    Mode mode() const { return mode_; }
    // Set once the dialog accepted.
    const std::optional<LoginResult>& login() const { return result_; }

    // What OK does: checks the entries (and in Login mode the password); accepts the dialog on
    // success, otherwise shows why in the hint line and, after a refused password, disables OK
    // for kRetryDelay. Returns whether the dialog accepted.
    bool Submit();

  protected:
    // An Enter pressed while OK waits is kept for the end of the wait.
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void ShowProblem(const char* key);
    void StartWait();
    void TickWait();

    AccountStore store_;
    Mode mode_;
    std::optional<LoginResult> result_;

    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* confirm_ = nullptr;
    QLabel* hint_ = nullptr;
    QPushButton* ok_ = nullptr;
    QTimer* retry_ = nullptr;
    QString okText_;
    int waitLeft_ = 0;  // seconds shown on OK
    bool enterPending_ = false;
};

}  // namespace vz::ui
