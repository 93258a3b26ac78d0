#include "ui/views/tloader_addr_dialog.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "common/text.h"
#include "config/comm_env.h"
#include "ui/packs/language_pack.h"
#include "ui/views/form_support.h"
#include "ui/views/properties_wnd.h"

namespace vz::ui {

namespace {
constexpr int kAddressEdit = 1035;
constexpr int kSetButton = 1067;
constexpr int kCancelButton = 2;
constexpr int kAddressLabel = 1036;
constexpr int kFixedPrefix = 2;  // "0X"

// Keeps typing out of the fixed "0X": a typed zero there would be taken as that literal and
// shift every later digit by one place. Select all selects the eight places only.
class AddressEdit final : public QLineEdit {
  public:
    using QLineEdit::QLineEdit;

    void SelectPlaces() {
        setSelection(kFixedPrefix, static_cast<int>(text().size()) - kFixedPrefix);
    }

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::SelectAll)) {
            SelectPlaces();
            return;
        }
        if (!event->text().isEmpty() && event->text().at(0).isPrint()) {
            if (hasSelectedText() && selectionStart() < kFixedPrefix) {
                const int end = selectionEnd();
                setSelection(kFixedPrefix, std::max(0, end - kFixedPrefix));
            } else if (!hasSelectedText() && cursorPosition() < kFixedPrefix) {
                setCursorPosition(kFixedPrefix);
            }
        }
        QLineEdit::keyPressEvent(event);
    }
    void focusInEvent(QFocusEvent* event) override {
        QLineEdit::focusInEvent(event);
        // Typing replaces the address at once, as the dialog opens.
        QMetaObject::invokeMethod(
            this, [this] { SelectPlaces(); }, Qt::QueuedConnection);
    }
};
}  // namespace

CTLoaderAddrDialog::CTLoaderAddrDialog(ViewContext& ctx, QWidget* parent)
    : QDialog(parent), ctx_(ctx) {
    setObjectName(QStringLiteral("tloaderAddrDialog"));
    setWindowTitle(DialogText(kDialogId, 0));
    auto* label = new QLabel(DialogText(kDialogId, kAddressLabel), this);
    label->setObjectName(QStringLiteral("labelAddress"));
    auto* edit = new AddressEdit(this);
    edit_ = edit;
    edit_->setObjectName(QStringLiteral("editAddress"));
    // Fixed "0X", eight optional hexadecimal places; an empty place shows and counts as '0'.
    edit_->setInputMask(
        InputMaskFromPack(kDialogId, kAddressEdit, QStringLiteral("\\0\\Xhhhhhhhh;0")));
    edit_->setText(QString::fromStdString(FormatHex08(ctx_.session.Settings().tloaderAddress)));
    edit->SelectPlaces();
    edit_->setFocus();
    label->setBuddy(edit_);

    auto* set = new QPushButton(DialogText(kDialogId, kSetButton), this);
    set->setObjectName(QStringLiteral("buttonSet"));
    set->setDefault(true);
    auto* cancel = new QPushButton(DialogText(kDialogId, kCancelButton), this);
    cancel->setObjectName(QStringLiteral("buttonCancel"));
    if (!MaySetSessionSettings(ctx_.accountLevel)) {
        edit_->setReadOnly(true);
        set->setEnabled(false);
        set->setDefault(false);
        cancel->setDefault(true);
    }
    connect(set, &QPushButton::clicked, this, &CTLoaderAddrDialog::Set);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(edit_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(set);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addLayout(buttons);
    // Wide enough that the caption is not cut short.
    setMinimumWidth(
        std::max(sizeHint().width(), fontMetrics().horizontalAdvance(windowTitle()) + 120));
}

QString CTLoaderAddrDialog::enteredText() const {
    return edit_->displayText().mid(2, 8);
}

void CTLoaderAddrDialog::Set() {
    if (!MaySetSessionSettings(ctx_.accountLevel)) return;
    const std::string entered = ToUtf8(enteredText());
    SessionSettings settings = ctx_.session.Settings();
    settings.tloaderAddress = ParseTLoaderDialogText(entered).address;
    // Refused while a session runs: the file keeps its address too, and the dialog stays open.
    if (!ctx_.session.ApplySettings(settings)) return;
    const TLoaderDialogResult result = WriteTLoaderAddrFromDialog(ctx_.programFolder(), entered);
    if (!result.written)
        ctx_.reporter().ShowMessage(ToUtf8(Text(msg::kFileOpenFailed)), MessageIcon::Error);
    accept();
}

}  // namespace vz::ui
