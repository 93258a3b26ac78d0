/*
 * Asks for a name and password and checks them against the account store, or creates the first
 * account when the store has none. The constructor picks the mode once, and OK leads to Submit,
 * which checks the entries, then adds or verifies, fills result_ and accepts the dialog. A refused
 * password starts a wait: a timer counts down on the OK button, and an Enter pressed meanwhile is
 * replayed as a Submit when the wait ends. RunLogin runs the dialog modally and hands out the
 * result.
 */
#include "ui/accounts/login_dialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "common/text.h"
#include "ui/packs/language_pack.h"

namespace vz::ui {
namespace {

// These numbers build both the pack keys of the texts and the object names of the widgets: 1000
// gives "dialog.369.1000" and "c1000".
constexpr int kUserLabel = 1000;
constexpr int kUserEdit = 1001;
constexpr int kPasswordLabel = 1002;
constexpr int kPasswordEdit = 1003;
constexpr int kConfirmLabel = 1004;
constexpr int kConfirmEdit = 1005;
constexpr int kHint = 1006;
constexpr int kOk = 1;
constexpr int kCancel = 2;

// Texts of the hint line (control 1006) besides its plain text.
constexpr const char* kFirstAccountHint = "dialog.369.1006.first";
constexpr const char* kWrongCredentials = "dialog.369.1006.wrong";
constexpr const char* kEmptyEntry = "dialog.369.1006.empty";
constexpr const char* kMismatch = "dialog.369.1006.mismatch";
constexpr const char* kSaveFailed = "dialog.369.1006.save";

QString ControlText(int control) {
    return PackText("dialog.369." + std::to_string(control));
}

QString ObjectName(int control) {
    return QStringLiteral("c%1").arg(control);
}

template <typename W>
W* Named(W* widget, int control) {
    widget->setObjectName(ObjectName(control));
    return widget;
}

QLineEdit* PasswordEdit(int control, QWidget* parent) {
    auto* edit = Named(new QLineEdit(parent), control);
    edit->setEchoMode(QLineEdit::Password);
    return edit;
}

}  // namespace

CLoginDialog::CLoginDialog(const std::string& programFolder, QWidget* parent)
    : QDialog(parent), store_(programFolder) {
    mode_ = store_.HasAnyAccount() ? Mode::Login : Mode::CreateFirst;
    const bool create = mode_ == Mode::CreateFirst;

    QString caption = ControlText(0);
    setWindowTitle(caption.isEmpty() ? QStringLiteral("Vezodeviru") : caption);

    user_ = Named(new QLineEdit(this), kUserEdit);
    user_->setMaxLength(static_cast<int>(kMaxAccountNameChars));
    password_ = PasswordEdit(kPasswordEdit, this);
    confirm_ = PasswordEdit(kConfirmEdit, this);
    hint_ = Named(new QLabel(this), kHint);
    hint_->setWordWrap(true);
    hint_->setText(create ? PackText(kFirstAccountHint) : ControlText(kHint));

    auto* grid = new QGridLayout;
    // The buddy lets the label's mnemonic key move the focus to its edit.
    auto addRow = [this, grid](int row, int labelId, QLineEdit* edit) {
        auto* label = Named(new QLabel(ControlText(labelId), this), labelId);
        label->setBuddy(edit);
        grid->addWidget(label, row, 0);
        grid->addWidget(edit, row, 1);
        return label;
    };
    addRow(0, kUserLabel, user_);
    addRow(1, kPasswordLabel, password_);
    QLabel* confirmLabel = addRow(2, kConfirmLabel, confirm_);
    // The confirmation row is built in both modes and merely hidden for a login, so confirm_ is a
    // valid pointer in either.
    confirmLabel->setVisible(create);
    confirm_->setVisible(create);

    auto* buttons = new QDialogButtonBox(this);
    ok_ = Named(buttons->addButton(ControlText(kOk), QDialogButtonBox::AcceptRole), kOk);
    auto* cancel =
        Named(buttons->addButton(ControlText(kCancel), QDialogButtonBox::RejectRole), kCancel);
    ok_->setDefault(true);
    // OK calls Submit rather than accept(), so the dialog stays open on a bad entry.
    connect(ok_, &QPushButton::clicked, this, [this] { Submit(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // Kept because the countdown overwrites the button's own text.
    okText_ = ok_->text();
    retry_ = new QTimer(this);
    // A delay shorter than a second becomes the interval itself, so the wait is not stretched to a
    // full second.
    retry_->setInterval(std::min<std::chrono::milliseconds>(kRetryDelay, std::chrono::seconds(1)));
    connect(retry_, &QTimer::timeout, this, &CLoginDialog::TickWait);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(hint_);
    layout->addWidget(buttons);
    setMinimumWidth(320);
    user_->setFocus();
}

void CLoginDialog::ShowProblem(const char* key) {
    hint_->setText(PackText(key));
}

void CLoginDialog::StartWait() {
    // Rounds up to whole steps: 1000 ms in steps of 1000 ms gives 1, and 2500 ms would give 3.
    const auto step = retry_->intervalAsDuration();
    waitLeft_ = static_cast<int>((kRetryDelay + step - std::chrono::milliseconds(1)) / step);
    enterPending_ = false;
    ok_->setEnabled(false);
    ok_->setText(QString::fromStdString(
        MsgF(msg::kLoginWaitCountdown, okText_.toStdString().c_str(), waitLeft_)));
    retry_->start();
}

// With one step to wait, the first tick brings waitLeft_ from 1 to 0 and ends the wait.
void CLoginDialog::TickWait() {
    if (--waitLeft_ > 0) {
        ok_->setText(QString::fromStdString(
            MsgF(msg::kLoginWaitCountdown, okText_.toStdString().c_str(), waitLeft_)));
        return;
    }
    // The timer stops and OK is enabled before Submit runs, because Submit refuses while OK is
    // disabled and a new refusal starts the timer again.
    retry_->stop();
    ok_->setText(okText_);
    ok_->setEnabled(true);
    if (enterPending_) {
        enterPending_ = false;
        Submit();
    }
}

// A disabled default button ignores Enter, so the key is caught here during the wait, before
// QDialog handles it.
void CLoginDialog::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && event->modifiers() == Qt::NoModifier && retry_->isActive()) {
        enterPending_ = true;
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool CLoginDialog::Submit() {
    if (!ok_->isEnabled()) return false;
    const std::string name = user_->text().toStdString();
    std::string password = password_->text().toStdString();
    // Overwrites the characters of the local copy before dropping them; each way out below calls
    // it once the password has been used.
    auto forget = [&password] {
        std::fill(password.begin(), password.end(), '\0');
        password.clear();
    };

    const auto normalized = NormalizeAccountName(name);
    if (!normalized || password.empty()) {
        forget();
        // One hint serves both cases; the focus tells them apart and goes to the name first when
        // both entries are bad.
        ShowProblem(kEmptyEntry);
        (normalized ? password_ : user_)->setFocus();
        return false;
    }

    if (mode_ == Mode::CreateFirst) {
        // Compared before the store is touched, so a mismatch creates nothing. The first password
        // stays in its edit and only the confirmation is typed again.
        if (confirm_->text().toStdString() != password) {
            forget();
            ShowProblem(kMismatch);
            confirm_->clear();
            confirm_->setFocus();
            return false;
        }
        const AccountResult added = store_.Add(*normalized, kMaxAccountLevel, password);
        forget();
        // A failed Add leaves the entries in place and starts no wait, so OK can be pressed again
        // at once.
        if (added != AccountResult::Ok) {
            ShowProblem(added == AccountResult::BadName ? kEmptyEntry : kSaveFailed);
            return false;
        }
        result_ = LoginResult{*normalized, kMaxAccountLevel};
        password_->clear();
        confirm_->clear();
        accept();
        return true;
    }

    const auto level = store_.Verify(*normalized, password);
    forget();
    // Cleared after success and refusal alike, so an Enter kept during the wait finds an empty
    // field unless a new password was typed.
    password_->clear();
    // Tests whether there is a level, not its value: an account of level 0 logs in too.
    if (!level) {
        ShowProblem(kWrongCredentials);
        password_->setFocus();
        StartWait();
        return false;
    }
    // Keep the name as it is stored, not as it was typed.
    std::string stored = *normalized;
    // When the list cannot be had, the normalized name is used.
    if (const auto list = store_.List()) {
        for (const Account& a : *list) {
            if (IEquals(a.name, stored)) stored = a.name;
        }
    }
    result_ = LoginResult{stored, *level};
    accept();
    return true;
}

std::optional<LoginResult> RunLogin(const std::string& programFolder, QWidget* parent) {
    CLoginDialog dialog(programFolder, parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.login();
}

}  // namespace vz::ui
