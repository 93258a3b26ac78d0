#pragma once

#include <QDialog>
#include <QString>

namespace vz::ui {

// The about dialog: the application icon, the version text "labelVersion" and "buttonOk".
class CAboutDialog : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kDialogId = 100;

    explicit CAboutDialog(QWidget* parent = nullptr);

    // "<product> <version>, <y>/<m>/<d> <hh:mm:ss>\n<legal notice>", at most 255 characters.
    static QString VersionText(const QString& product, const QString& version,
                               const char* buildDate, const char* buildTime, const QString& legal);
};

}  // namespace vz::ui
