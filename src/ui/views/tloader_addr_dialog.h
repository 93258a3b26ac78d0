#pragma once

#include <QDialog>

#include "ui/view_context.h"

class QLineEdit;

namespace vz::ui {

// The TLoader address dialog: a masked edit "editAddress" ("0X" and eight hexadecimal places)
// and the buttons "buttonSet" and "buttonCancel". Set writes GeneralSetting/TLoaderAddr of
// CommEnv.ini and the process's TLoader address.
class CTLoaderAddrDialog : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kDialogId = 357;

    CTLoaderAddrDialog(ViewContext& ctx, QWidget* parent = nullptr);

    // The eight characters after the fixed "0X", empty places shown as '0'.
    QString enteredText() const;

  private:
    void Set();

    ViewContext& ctx_;
    QLineEdit* edit_;
};

}  // namespace vz::ui
