#pragma once

#include <QDialog>
#include <QString>
#include <QUrl>
#include <functional>

class QTextBrowser;

namespace vz::ui {

// How a help document reaches the operator, each step handed in so that it can be replaced.
struct HelpDocumentActions {
    std::function<bool(const QUrl&)> open;         // the desktop's handler for the file
    std::function<void(const QString&)> inform;    // a message
    std::function<bool(const QString&)> askYesNo;  // a question; true for Yes
};

// Opens the document at path with the desktop's handler. One that cannot be opened is named,
// and the operator is offered its folder instead. False when the document did not open.
bool OpenHelpDocumentFile(const QString& path, const HelpDocumentActions& actions);

// The release notes, read into the program: the Markdown file's text in "textReleaseNotes"
// and "buttonClose".
class CReleaseNotesDialog : public QDialog {
    Q_OBJECT
  public:
    // loaded() is false when path cannot be read; the dialog then shows nothing.
    CReleaseNotesDialog(const QString& path, QWidget* parent = nullptr);
    bool loaded() const { return loaded_; }
    QString text() const;

  private:
    QTextBrowser* text_;
    bool loaded_ = false;
};

}  // namespace vz::ui
