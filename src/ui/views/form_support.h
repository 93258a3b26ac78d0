#pragma once

#include <QLineEdit>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>

namespace vz::ui {

// The text of a control of a dialog template in the active pack; control 0 is the caption.
QString DialogText(int dialogId, int controlId);

// The first line of a string table entry ("tooltip\nbutton text" entries give the tooltip).
QString TextLine(int id, int line);

inline std::string ToUtf8(const QString& text) {
    return text.toUtf8().toStdString();
}

// The Qt input mask of a masked edit from the pack's template, places, valid characters and
// blank character; fallback when the pack has none or they cannot be expressed as a mask.
QString InputMaskFromPack(int dialogId, int controlId, const QString& fallback);

// The edit menu (menu 107: cut, copy, paste) as the edit's context menu.
void AttachEditMenu(QLineEdit& edit);
// The folder a file picker starts in: the folder that current names or lies in, else the
// folder chosen last in any picker of the program.
QString PickerStartFolder(const QString& current);
void RememberPickerFolder(const QString& chosenPath);

// Form views paint their background white.
void PaintFormWhite(QWidget& form);

// A spin box or choice inside a scrolling form takes the wheel only once it has the focus, so
// scrolling the form past it never changes its value unseen.
void IgnoreWheelUnlessFocused(QWidget& control);

// A line edit with a browse button beside it; the button runs the picker of its mode and puts
// the chosen path into the edit.
class BrowseEdit : public QWidget {
    Q_OBJECT
  public:
    enum class Mode { OpenFile, SaveFile, Folder };
    struct Picker {
        Mode mode = Mode::OpenFile;
        QString defaultSuffix;
        QString proposedName;
        QStringList filters;  // Qt's "Name (*.ext)" form
        // Made when the picker opens (a name from the local time); wins over proposedName.
        std::function<QString()> propose = {};
        // Asked before the picker opens; false keeps it closed (the check has told the user).
        std::function<bool()> mayBrowse = {};
        // The edit takes only the chosen file's name, not its folder.
        bool nameOnly = false;
    };

    // The edit is named editName, its button editName + "Browse".
    BrowseEdit(Picker picker, const QString& editName, QWidget* parent = nullptr);

    QLineEdit* lineEdit() const { return edit_; }
    QString text() const { return edit_->text(); }
    void setText(const QString& text) { edit_->setText(text); }

  private:
    void Browse();

    Picker picker_;
    QLineEdit* edit_;
};

}  // namespace vz::ui
