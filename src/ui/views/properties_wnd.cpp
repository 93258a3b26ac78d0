/*
 * Shows the session's line and protocol settings in a grid of editors and hands them back on
 * request. Refresh fills the editors from the session and keeps their texts in shown_ as the
 * baseline. A user's edit sets modified_, which lets Apply run, and the editors whose text differs
 * from the baseline turn bold. Apply parses the texts, passes the settings to the session and, if
 * they are accepted, makes the present texts the new baseline. Editing and applying both depend on
 * MaySetSessionSettings, which is asked again at each step.
 */
#include "ui/views/properties_wnd.h"

#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QToolBar>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <algorithm>

#include "common/text.h"
#include "ui/packs/language_pack.h"
#include "ui/views/form_support.h"

namespace vz::ui {

namespace {

// The box is made without a parent; AddRow later gives it to the grid. It is not editable, so the
// user can pick from the list but not type.
QComboBox* MakeChoice(const QStringList& choices, const QString& name) {
    auto* combo = new QComboBox;
    combo->setObjectName(name);
    combo->addItems(choices);
    combo->setEditable(false);
    return combo;
}

// A value missing from the choices is shown as the placeholder of an empty selection, so
// that it is displayed and applied unchanged.
void ShowChoice(QComboBox& combo, const QString& value) {
    // findText gives -1 for a value that is not listed, and index -1 makes the box show its
    // placeholder.
    const int index = combo.findText(value);
    combo.setPlaceholderText(index < 0 ? value : QString());
    combo.setCurrentIndex(index);
}

// Counterpart of ShowChoice, to be used instead of currentText, which is empty for an unlisted
// value. A baud rate of 921600, for example, is held as the placeholder and read back from there,
// so Apply passes on 921600.
QString ChoiceText(const QComboBox& combo) {
    return combo.currentIndex() < 0 ? combo.placeholderText() : combo.currentText();
}

// Blanks around the text and one "0x" or "0X" are taken off before parsing: " 0X1000 " is parsed
// as "1000".
std::uint32_t ParseAddress(const QString& text) {
    std::string s(TrimView(ToUtf8(text)));
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'X' || s[1] == 'x')) s.erase(0, 2);
    return ParseHexStrict(s);
}

QString HexText(std::uint32_t value) {
    return QString::fromStdString(FormatHex08(value));
}

// Leaves early when the weight is already right, because UpdateBold calls this for every editor at
// each keystroke in an address.
void SetBold(QWidget& editor, bool bold) {
    QFont font = editor.font();
    if (font.bold() == bold) return;
    font.setBold(bold);
    editor.setFont(font);
}

}  // namespace

// The order matters: the grid must be filled before its editors are connected and its captions
// measured, and the actions must exist before SetEditMode and Refresh, which both update them. The
// pane starts locked.
CPropertiesWnd::CPropertiesWnd(ViewContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
    setObjectName(QStringLiteral("propertiesWnd"));
    setWindowTitle(Text(msg::kPropertiesTitle));
    setWindowIcon(GroupIcon(319));
    BuildToolBar();
    BuildGrid();
    WatchUserEdits();
    FitWidthToContents();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(toolBar_);
    layout->addWidget(grid_, 1);
    setFocusProxy(grid_);

    SetEditMode(false);
    Refresh();
}

void CPropertiesWnd::BuildToolBar() {
    toolBar_ = new QToolBar(this);
    toolBar_->setObjectName(QStringLiteral("propertiesToolBar"));
    toolBar_->setMovable(false);
    toolBar_->setFloatable(false);
    toolBar_->setIconSize(QSize(16, 16));
    auto makeAction = [this](int id, const char* name) {
        auto* action = new QAction(CommandIcon(id), TextLine(id, 1), this);
        action->setObjectName(QLatin1String(name));
        action->setToolTip(TextLine(id, 0));
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
        return action;
    };
    editModeAction_ = makeAction(kEditModeCommand, "actionEditMode");
    // A checkable action flips its own mark when clicked. That mark is not read: OnCommand turns
    // editMode_ round and UpdateActions sets the mark from it.
    editModeAction_->setCheckable(true);
    applyAction_ = makeAction(kApplyCommand, "actionApply");
    refreshAction_ = makeAction(kRefreshCommand, "actionRefresh");
    // The pack's toolbar lists the buttons in order; without one, the three in their usual order.
    std::vector<int> buttons = ToolbarButtons(kToolbarId);
    if (buttons.empty()) buttons = {kEditModeCommand, kApplyCommand, kRefreshCommand};
    for (int id : buttons) {
        // Number 0 stands for a separator, and numbers that action() does not know are skipped.
        // The three actions must be made before this loop, since action() returns the members set
        // above.
        if (id == 0) {
            toolBar_->addSeparator();
        } else if (QAction* a = action(id)) {
            toolBar_->addAction(a);
        }
    }
}

void CPropertiesWnd::BuildGrid() {
    grid_ = new QTreeWidget(this);
    grid_->setObjectName(QStringLiteral("propertyGrid"));
    grid_->setColumnCount(2);
    grid_->setHeaderHidden(true);
    grid_->setRootIsDecorated(true);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    grid_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    grid_->header()->setStretchLastSection(true);

    // The choices are the plain decimal texts of the values, because Refresh looks them up by
    // QString::number and Apply parses them again. A worded choice would break both.
    baudRate_ = MakeChoice({"300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "43000",
                            "56000", "57600", "115200"},
                           QStringLiteral("comboBaudRate"));
    parity_ = MakeChoice({"0", "1", "2", "3", "4"}, QStringLiteral("comboParity"));
    dataBits_ = MakeChoice({"6", "7", "8"}, QStringLiteral("comboDataBits"));
    stopBits_ = MakeChoice({"0", "1", "2"}, QStringLiteral("comboStopBits"));
    tloaderAddress_ = new QLineEdit;
    tloaderAddress_->setObjectName(QStringLiteral("editTLoaderAddress"));
    tbootAddress_ = new QLineEdit;
    tbootAddress_->setObjectName(QStringLiteral("editTBootAddress"));
    fastReplies_ = MakeChoice({"0", "1"}, QStringLiteral("comboFastReplies"));
    verifyAfterWrite_ = MakeChoice({"0", "1"}, QStringLiteral("comboVerifyAfterWrite"));
    // A fixed text, not a setting: it has no member, and neither Refresh nor Apply touches it.
    auto* syncMode = new QLabel(Text(msg::kSyncModeValue));
    syncMode->setObjectName(QStringLiteral("labelSyncMode"));
    syncMode->setEnabled(false);

    QTreeWidgetItem* port = AddGroup(msg::kPortGroupCaption);
    AddRow(port, msg::kSyncModeCaption, syncMode);
    AddRow(port, msg::kBaudRateCaption, baudRate_);
    AddRow(port, msg::kParityCaption, parity_);
    AddRow(port, msg::kDataBitsCaption, dataBits_);
    AddRow(port, msg::kStopBitsCaption, stopBits_);
    QTreeWidgetItem* protocol = AddGroup(msg::kProtocolGroupCaption);
    AddRow(protocol, msg::kTLoaderAddressCaption, tloaderAddress_);
    AddRow(protocol, msg::kTBootAddressCaption, tbootAddress_);
    AddRow(protocol, msg::kFastRepliesOption, fastReplies_);
    AddRow(protocol, msg::kVerifyAfterWriteOption, verifyAfterWrite_);
    grid_->expandAll();
}

// The group is created inside the grid because spanning and expanding have no effect on an item
// outside a tree. Without the selectable flag its caption cannot be picked like a row.
QTreeWidgetItem* CPropertiesWnd::AddGroup(MessageId caption) {
    auto* group = new QTreeWidgetItem(grid_, {Text(caption)});
    group->setFirstColumnSpanned(true);
    group->setFlags(Qt::ItemIsEnabled);
    QFont font = group->font(0);
    font.setBold(true);
    group->setFont(0, font);
    group->setExpanded(true);
    return group;
}

// setItemWidget makes the grid the owner of the editor, so the editors made without a parent are
// deleted with it.
void CPropertiesWnd::AddRow(QTreeWidgetItem* group, MessageId caption, QWidget* editor) {
    auto* item = new QTreeWidgetItem(group, {Text(caption)});
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    grid_->setItemWidget(item, 1, editor);
}

// Only the user's own changes count: activated and textEdited do not fire on Refresh.
void CPropertiesWnd::WatchUserEdits() {
    for (QComboBox* combo :
         {baudRate_, parity_, dataBits_, stopBits_, fastReplies_, verifyAfterWrite_}) {
        connect(combo, &QComboBox::activated, this, &CPropertiesWnd::MarkModified);
    }
    for (QLineEdit* edit : {tloaderAddress_, tbootAddress_}) {
        connect(edit, &QLineEdit::textEdited, this, &CPropertiesWnd::MarkModified);
    }
}

// Wide enough for a whole address: the dock opens at the pane's minimum width.
void CPropertiesWnd::FitWidthToContents() {
    // The widest expected address text plus 24 pixels of room.
    const int valueWidth = fontMetrics().horizontalAdvance(QStringLiteral("0X00000000")) + 24;
    for (QLineEdit* edit : {tloaderAddress_, tbootAddress_}) edit->setMinimumWidth(valueWidth);
    int captionWidth = 0;
    for (QTreeWidgetItemIterator it(grid_); *it; ++it) {
        captionWidth = std::max(captionWidth, fontMetrics().horizontalAdvance((*it)->text(0)));
    }
    // Three indentation steps are added for the tree's own margin. With captions of 120, a value
    // width of 100 and an indentation of 20, the minimum is 120 + 100 + 60 = 280.
    setMinimumWidth(captionWidth + valueWidth + 3 * grid_->indentation());
}

// Null for any other number; BuildToolBar relies on that to pass over foreign buttons.
QAction* CPropertiesWnd::action(int commandId) const {
    switch (commandId) {
        case kEditModeCommand:
            return editModeAction_;
        case kApplyCommand:
            return applyAction_;
        case kRefreshCommand:
            return refreshAction_;
        default:
            return nullptr;
    }
}

// Asks IsCommandEnabled itself, so a command that arrives by another way than an enabled button is
// dropped too.
void CPropertiesWnd::OnCommand(int commandId) {
    if (!IsCommandEnabled(commandId)) return;
    switch (commandId) {
        case kEditModeCommand:
            SetEditMode(editMode_ == 0);
            break;
        case kApplyCommand:
            Apply();
            break;
        case kRefreshCommand:
            Refresh();
            break;
        default:
            break;
    }
}

// Apply does not look at editMode_: changes made before editing was switched off can still be
// applied. Refresh is open to every account level.
bool CPropertiesWnd::IsCommandEnabled(int commandId) const {
    switch (commandId) {
        case kEditModeCommand:
            return MaySetSessionSettings(ctx_.accountLevel);
        case kRefreshCommand:
            return true;
        case kApplyCommand:
            return modified_ != 0 && MaySetSessionSettings(ctx_.accountLevel);
        default:
            return false;
    }
}

// Switching on is a request that the account level may turn down, so "on" is set again from the
// outcome before the editors are enabled or locked.
void CPropertiesWnd::SetEditMode(bool on) {
    editMode_ = on && MaySetSessionSettings(ctx_.accountLevel) ? 1 : 0;
    on = editMode_ != 0;
    // The list names its element type because combo boxes and line edits have no common pointer
    // type to deduce.
    for (QWidget* editor :
         std::initializer_list<QWidget*>{baudRate_, parity_, dataBits_, stopBits_, tloaderAddress_,
                                         tbootAddress_, fastReplies_, verifyAfterWrite_}) {
        editor->setEnabled(on);
    }
    UpdateActions();
}

// Replaces whatever stands in the editors, including changes not yet applied. shown_ is taken
// after the last editor is filled and before UpdateBold, which compares against it.
void CPropertiesWnd::Refresh() {
    const SessionSettings settings = ctx_.session.Settings();
    const LineSettings& line = settings.lineSettings;
    ShowChoice(*baudRate_, QString::number(line.baudRate));
    ShowChoice(*parity_, QString::number(line.parity));
    ShowChoice(*dataBits_, QString::number(line.dataBits));
    ShowChoice(*stopBits_, QString::number(line.stopBits));
    tloaderAddress_->setText(HexText(settings.tloaderAddress));
    tbootAddress_->setText(HexText(settings.tbootLoadAddress));
    ShowChoice(*fastReplies_, settings.replyMode.fast ? "1" : "0");
    ShowChoice(*verifyAfterWrite_, settings.verifyAfterWrite ? "1" : "0");
    shown_ = ShownTexts();
    UpdateBold();
    UpdateActions();
}

// Level 0 can look and refresh; editing and applying start at level 1.
bool MaySetSessionSettings(int accountLevel) {
    return accountLevel >= 1;
}

bool CPropertiesWnd::Apply() {
    if (!MaySetSessionSettings(ctx_.accountLevel)) return false;
    auto decimal = [](const QComboBox& combo) { return ParseDecStrict(ToUtf8(ChoiceText(combo))); };
    // Starts from the session's current settings, so that anything this pane does not show is
    // passed back unchanged.
    SessionSettings settings = ctx_.session.Settings();
    LineSettings& line = settings.lineSettings;
    line.baudRate = decimal(*baudRate_);
    // Keeps the low byte, as the field holds no more: 8 stays 8, while 260 would become 4.
    line.parity = static_cast<std::uint8_t>(decimal(*parity_) & 0xFF);
    line.dataBits = static_cast<std::uint8_t>(decimal(*dataBits_) & 0xFF);
    line.stopBits = static_cast<std::uint8_t>(decimal(*stopBits_) & 0xFF);
    settings.tloaderAddress = ParseAddress(tloaderAddress_->text());
    settings.tbootLoadAddress = ParseAddress(tbootAddress_->text());
    settings.replyMode.fast = decimal(*fastReplies_) == 1;
    settings.verifyAfterWrite = decimal(*verifyAfterWrite_) == 1;
    // When the session refuses, modified_, the baseline and the bold marks stay, so the user can
    // correct a value and apply again.
    if (!ctx_.session.ApplySettings(settings)) return false;
    modified_ = 0;
    // The baseline comes from the editors and not from the session, so an address keeps the
    // spelling the user typed until the next Refresh.
    shown_ = ShownTexts();
    UpdateBold();
    UpdateActions();
    return true;
}

// modified_ records that the user touched an editor, not that a value differs. Picking the same
// choice again, or typing an old address back, leaves it set with nothing in bold.
void CPropertiesWnd::MarkModified() {
    modified_ = 1;
    UpdateBold();
    UpdateActions();
}

// The order must match the editors list in UpdateBold, which pairs the two by index. A new setting
// needs its place in both.
QStringList CPropertiesWnd::ShownTexts() const {
    return {ChoiceText(*baudRate_),    ChoiceText(*parity_),          ChoiceText(*dataBits_),
            ChoiceText(*stopBits_),    tloaderAddress_->text(),       tbootAddress_->text(),
            ChoiceText(*fastReplies_), ChoiceText(*verifyAfterWrite_)};
}

void CPropertiesWnd::UpdateBold() {
    const QStringList now = ShownTexts();
    const QList<QWidget*> editors = {baudRate_,    parity_,          dataBits_,
                                     stopBits_,    tloaderAddress_,  tbootAddress_,
                                     fastReplies_, verifyAfterWrite_};
    for (qsizetype i = 0; i < editors.size(); ++i) {
        // The size check keeps editors plain while there is no baseline yet. Texts are compared,
        // not numbers, so another spelling of the same address shows in bold.
        SetBold(*editors[i], i < shown_.size() && now[i] != shown_[i]);
    }
}

// SetEditMode calls this function in turn, but editMode_ is 0 by then, so the nesting ends after
// one step.
void CPropertiesWnd::UpdateActions() {
    // The level may have changed since the pane was made.
    if (editMode_ != 0 && !MaySetSessionSettings(ctx_.accountLevel)) SetEditMode(false);
    editModeAction_->setEnabled(IsCommandEnabled(kEditModeCommand));
    editModeAction_->setChecked(editMode_ != 0);
    applyAction_->setEnabled(IsCommandEnabled(kApplyCommand));
    refreshAction_->setEnabled(true);
}

}  // namespace vz::ui
