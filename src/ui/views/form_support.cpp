/*
 * Provides what the form views share: texts and input masks looked up in the language pack by
 * dialog and control number, an edit menu, a wheel filter and a line edit with a browse button.
 * BrowseEdit joins several of these: it opens its dialog in the folder from PickerStartFolder and,
 * after an accepted choice, passes the path to RememberPickerFolder. The remembered folder is one
 * static string without a lock, shared by the callers of these two functions, so they belong on
 * the user-interface thread.
 */
#include "ui/views/form_support.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMenu>
#include <QPalette>
#include <QToolButton>
#include <QWheelEvent>

#include "ui/packs/language_pack.h"

namespace vz::ui {

namespace {

// An event filter that keeps wheel events from a control without the focus; other events pass
// through.
class WheelGuard : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel) return false;
        auto* control = qobject_cast<QWidget*>(watched);
        if (control == nullptr || control->hasFocus()) return false;
        event->ignore();  // the scroll area behind it gets the wheel
        // True keeps the event from the control. Qt hands it on to the parent only because it is
        // also marked as ignored.
        return true;
    }
};
QString& LastPickerFolder() {
    static QString folder;
    return folder;
}
}  // namespace

// A path to a file that does not exist yet still counts if its folder does: C:\out\new.bin gives
// C:/out when that folder exists. The result is empty when current gives no folder and nothing was
// remembered, so callers must test it.
QString PickerStartFolder(const QString& current) {
    if (!current.isEmpty()) {
        const QFileInfo info(current);
        if (info.isDir()) return info.absoluteFilePath();
        if (info.absoluteDir().exists()) return info.absolutePath();
    }
    return LastPickerFolder();
}

void RememberPickerFolder(const QString& chosenPath) {
    const QFileInfo info(chosenPath);
    LastPickerFolder() = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
}

// Dialog 329 and control 1042 give the key dialog.329.1042.
QString DialogText(int dialogId, int controlId) {
    return PackText(QStringLiteral("dialog.%1.%2").arg(dialogId).arg(controlId).toStdString());
}

// Lines count from 0 and must not be negative. For "tip\nbutton", 0 gives tip, 1 gives button and
// 2 gives an empty text.
QString TextLine(int id, int line) {
    const QStringList lines = Text(id).split(QLatin1Char('\n'));
    return line < lines.size() ? lines[line] : QString();
}

// A space in places marks a fixed character of the template, anything else a place to type.
// Template "0x__" with places "  aa", the hexadecimal set and blank "_" becomes \0\xhh;_ as the
// mask.
QString InputMaskFromPack(int dialogId, int controlId, const QString& fallback) {
    const QString key = QStringLiteral("dialog.%1.%2.mask.").arg(dialogId).arg(controlId);
    auto part = [&key](const char* name) {
        return PackText((key + QLatin1String(name)).toStdString());
    };
    const QString templ = part("template");
    const QString places = part("places");
    const QString valid = part("valid");
    const QString blank = part("blank");
    // Template and places are read by the same index, so their lengths must agree; a Qt mask has
    // room for one blank character.
    if (templ.isEmpty() || templ.size() != places.size() || blank.size() > 1) return fallback;
    QChar freePlace;
    // Qt masks know fixed character classes, so just these two sets can be expressed, and they
    // must match exactly, order included. Both mask letters allow a place to stay empty.
    if (valid == QLatin1String("0123456789ABCDEFabcdef")) {
        freePlace = QLatin1Char('h');
    } else if (valid == QLatin1String("0123456789")) {
        freePlace = QLatin1Char('0');
    } else {
        return fallback;
    }
    QString mask;
    for (qsizetype i = 0; i < templ.size(); ++i) {
        if (places[i] == QLatin1Char(' ')) {
            // The backslash keeps a fixed character such as 0 from being read as a mask code.
            mask += QLatin1Char('\\');
            mask += templ[i];
        } else {
            mask += freePlace;
        }
    }
    if (!blank.isEmpty()) mask += QLatin1Char(';') + blank;
    return mask;
}

void AttachEditMenu(QLineEdit& edit) {
    edit.setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu is built anew at each request, so its entries match the selection of that moment.
    // Naming the edit as context ends the connection with it, which keeps the captured reference
    // valid.
    QObject::connect(&edit, &QWidget::customContextMenuRequested, &edit, [&edit](QPoint at) {
        constexpr int kCut = 57635, kCopy = 57634, kPaste = 57637;
        QMenu menu(&edit);
        for (const QString& entry : PackText("menu.107.layout").split(QLatin1Char(','))) {
            // Text that is no number becomes 0 and ends up as a disabled entry through the default
            // case.
            const int command = entry.trimmed().toInt();
            QAction* action = menu.addAction(PackText("menu.107." + std::to_string(command)));
            const bool selected = edit.hasSelectedText();
            switch (command) {
                case kCut:
                    action->setEnabled(selected && !edit.isReadOnly());
                    QObject::connect(action, &QAction::triggered, &edit, &QLineEdit::cut);
                    break;
                case kCopy:
                    action->setEnabled(selected);
                    QObject::connect(action, &QAction::triggered, &edit, &QLineEdit::copy);
                    break;
                case kPaste:
                    action->setEnabled(!edit.isReadOnly());
                    QObject::connect(action, &QAction::triggered, &edit, &QLineEdit::paste);
                    break;
                default:
                    action->setEnabled(false);
                    break;
            }
        }
        menu.exec(edit.mapToGlobal(at));
    });
}

void IgnoreWheelUnlessFocused(QWidget& control) {
    // StrongFocus leaves out focus by wheel; otherwise the first turn could focus the control and
    // the filter would then let the wheel through.
    control.setFocusPolicy(Qt::StrongFocus);
    // The control owns the filter, which is deleted along with it.
    control.installEventFilter(new WheelGuard(&control));
}

void PaintFormWhite(QWidget& form) {
    QPalette palette = form.palette();
    palette.setColor(QPalette::Window, Qt::white);
    form.setPalette(palette);
    // A child widget does not paint its Window colour by itself; this makes Qt fill it.
    form.setAutoFillBackground(true);
}

BrowseEdit::BrowseEdit(Picker picker, const QString& editName, QWidget* parent)
    : QWidget(parent), picker_(std::move(picker)), edit_(new QLineEdit(this)) {
    edit_->setObjectName(editName);
    AttachEditMenu(*edit_);
    auto* button = new QToolButton(this);
    button->setObjectName(editName + QStringLiteral("Browse"));
    button->setText(QStringLiteral("..."));
    // A click on the button leaves the focus where it is; the Tab key still reaches it.
    button->setFocusPolicy(Qt::TabFocus);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(edit_, 1);
    layout->addWidget(button);
    setFocusProxy(edit_);
    connect(button, &QToolButton::clicked, this, &BrowseEdit::Browse);
}

void BrowseEdit::Browse() {
    // Without a mayBrowse function the picker may always open.
    if (picker_.mayBrowse && !picker_.mayBrowse()) return;
    QFileDialog dialog(this);
    const QString current = edit_->text();
    switch (picker_.mode) {
        case Mode::Folder:
            dialog.setFileMode(QFileDialog::Directory);
            dialog.setOption(QFileDialog::ShowDirsOnly);
            break;
        case Mode::OpenFile:
            dialog.setFileMode(QFileDialog::ExistingFile);
            dialog.setAcceptMode(QFileDialog::AcceptOpen);
            break;
        case Mode::SaveFile:
            dialog.setFileMode(QFileDialog::AnyFile);
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            break;
    }
    const QString start = PickerStartFolder(current);
    if (!start.isEmpty()) dialog.setDirectory(start);
    // Filters, suffix and proposed names apply to files alone. The text already in the edit wins
    // over propose, and propose over proposedName.
    if (picker_.mode != Mode::Folder) {
        if (!picker_.filters.isEmpty()) dialog.setNameFilters(picker_.filters);
        if (!picker_.defaultSuffix.isEmpty()) dialog.setDefaultSuffix(picker_.defaultSuffix);
        if (!current.isEmpty()) {
            dialog.selectFile(current);
        } else if (picker_.propose) {
            dialog.selectFile(picker_.propose());
        } else if (!picker_.proposedName.isEmpty()) {
            dialog.selectFile(picker_.proposedName);
        }
    }
    // Cancelling changes neither the edit nor the remembered folder.
    if (dialog.exec() != QDialog::Accepted) return;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return;
    // Remembered from the full path, because with nameOnly the edit no longer shows the folder.
    RememberPickerFolder(chosen.first());
    edit_->setText(picker_.nameOnly ? QFileInfo(chosen.first()).fileName()
                                    : QDir::toNativeSeparators(chosen.first()));
}

}  // namespace vz::ui
