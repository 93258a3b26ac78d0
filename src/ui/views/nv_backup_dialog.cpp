/*
 * Edits the entries of NVBackup.ini through a list dialog and an editor for a single row. The list
 * dialog reads the entries into entries_, where the index of an entry is also its row number, and
 * hands a copy of one to the editor. The editor vets its texts in Accept and changes its copy once
 * they all pass; EditRow then gives that copy to ApplyEntry. ApplyEntry writes the file before it
 * changes entries_ or the row, so a failed write leaves both as they were. While filling_ is set,
 * the handler for changed checks ignores what the code does to the rows.
 */
#include "ui/views/nv_backup_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <algorithm>

#include "common/text.h"
#include "formats/combined_image.h"
#include "jobs/upload_job.h"
#include "ui/packs/language_pack.h"
#include "ui/views/form_support.h"
#include "ui/views/list_ctrl_ex.h"

namespace vz::ui {

namespace {
// Control numbers under which DialogText and InputMaskFromPack look up their texts. kList belongs
// to the list dialog, the others to the entry editor.
constexpr int kFileNameLabel = 1083;
constexpr int kPartitionLabel = 1085;
constexpr int kOffsetLabel = 1036;
constexpr int kOffsetEdit = 1035;
constexpr int kLengthLabel = 1087;
constexpr int kOkButton = 1;
constexpr int kCancelButton = 2;
constexpr int kList = 1063;
// Widths in pixels for file name, partition, address and length: 230 + 90 + 80 + 60 = 460, which
// fits the 500 the dialog is resized to.
constexpr int kColumnWidths[] = {230, 90, 80, 60};

// The caption comes from the entry editor's dialog number, so this helper does not serve
// CDlgNvBackup.
QLabel* Label(int control, const char* name, QWidget* parent) {
    auto* label = new QLabel(DialogText(CDlgListEntry::kDialogId, control), parent);
    label->setObjectName(QLatin1String(name));
    return label;
}
}  // namespace

CDlgListEntry::CDlgListEntry(const NvBackupEntry& entry, Reporter& reporter,
                             std::vector<std::string> tablePartitions, QWidget* parent)
    : QDialog(parent),
      entry_(entry),
      reporter_(reporter),
      tablePartitions_(std::move(tablePartitions)) {
    setObjectName(QStringLiteral("listEntryDialog"));
    setWindowTitle(DialogText(kDialogId, 0));
    // Whatever the picker leaves in the field, Accept checks the name again, so the rule does not
    // rest on nameOnly.
    BrowseEdit::Picker picker{BrowseEdit::Mode::OpenFile, {}, {}, {}};
    picker.nameOnly = true;
    fileName_ = new BrowseEdit(picker, QStringLiteral("editFileName"), this);
    fileName_->setText(QString::fromStdString(entry.filename));
    partition_ = new QLineEdit(QString::fromStdString(entry.partitionName), this);
    partition_->setObjectName(QStringLiteral("editPartition"));
    offset_ = new QLineEdit(this);
    offset_->setObjectName(QStringLiteral("editOffset"));
    // The mask goes in before the text, so that setText fits the address into its places. In the
    // fallback, the backslashes make 0 and X fixed characters, since both are mask codes
    // otherwise; h takes an optional hexadecimal digit, and ";0" shows an empty place as 0.
    offset_->setInputMask(
        InputMaskFromPack(kDialogId, kOffsetEdit, QStringLiteral("\\0\\Xhhhhhhhh;0")));
    offset_->setText(QString::fromStdString(FormatHex08(ParseNvHexText(entry.offsetAddr))));
    length_ = new QLineEdit(QString::fromStdString(entry.length), this);
    length_->setObjectName(QStringLiteral("editLength"));

    auto* ok = new QPushButton(DialogText(kDialogId, kOkButton), this);
    ok->setObjectName(QStringLiteral("buttonOk"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(DialogText(kDialogId, kCancelButton), this);
    cancel->setObjectName(QStringLiteral("buttonCancel"));
    // Accept checks and takes the texts; QDialog's accept closes the dialog. The two differ only
    // in case, and the second must not run when the first refuses.
    connect(ok, &QPushButton::clicked, this, [this] {
        if (Accept()) accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* grid = new QGridLayout;
    grid->addWidget(Label(kFileNameLabel, "labelFileName", this), 0, 0);
    grid->addWidget(fileName_, 0, 1);
    grid->addWidget(Label(kPartitionLabel, "labelPartition", this), 1, 0);
    grid->addWidget(partition_, 1, 1);
    grid->addWidget(Label(kOffsetLabel, "labelOffset", this), 2, 0);
    grid->addWidget(offset_, 2, 1);
    grid->addWidget(Label(kLengthLabel, "labelLength", this), 3, 0);
    grid->addWidget(length_, 3, 1);
    grid->setColumnMinimumWidth(1, 260);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
}

// The result is false in every case, so that Accept can report a problem and leave in one
// statement.
bool CDlgListEntry::Refuse(const std::string& message, QWidget* field) {
    reporter_.ShowMessage(message, MessageIcon::Error);
    field->setFocus();
    return false;
}

// Checks name, partition and length in that order and stops at the first refusal. entry_ is
// written after the last check, so a refused OK leaves it untouched.
bool CDlgListEntry::Accept() {
    // The job cuts the entry into this name inside the backup folder: it must stay a name.
    const std::string name = ToUtf8(fileName_->text().trimmed());
    if (!IsSafeEntryFileName(name)) {
        return Refuse(Format(ToUtf8(Text(msg::kUnusableName)), name.c_str()), fileName_);
    }
    const std::string partition = ToUtf8(partition_->text().trimmed());
    // With no partition names to compare against, any text passes, even an empty one. A match does
    // not replace the text: the entry keeps the operator's spelling.
    const bool known =
        tablePartitions_.empty() ||
        std::any_of(tablePartitions_.begin(), tablePartitions_.end(),
                    [&](const std::string& listed) { return IEquals(listed, partition); });
    if (!known) {
        std::string names;
        for (const std::string& listed : tablePartitions_)
            names += (names.empty() ? "" : ", ") + listed;
        return Refuse(
            Format(ToUtf8(Text(msg::kNvEntryPartitionUnknown)), partition.c_str(), names.c_str()),
            partition_);
    }
    const QString length = length_->text().trimmed();
    // At least one digit is needed, so an empty field and a bare "0x" are refused, while "1F" and
    // "0x1F" pass.
    static const QRegularExpression hex(QStringLiteral("^(0[xX])?[0-9A-Fa-f]+$"));
    if (!hex.match(length).hasMatch()) {
        return Refuse(Format(ToUtf8(Text(msg::kLengthNotHex)), ToUtf8(length).c_str()), length_);
    }
    // Zero is recognised from the text, without parsing: "0", "000" and "0x0" match, "0x10" does
    // not.
    static const QRegularExpression zero(QStringLiteral("^(0[xX])?0+$"));
    if (zero.match(length).hasMatch())
        return Refuse(ToUtf8(Text(msg::kNvEntryLengthZero)), length_);
    entry_.filename = name;
    entry_.partitionName = partition;
    // displayText is needed because text() leaves out the mask's blank characters. With 0 as the
    // blank it would lose real zeros: "0X00001A00" would come back as "0X1A". Here mid skips the
    // two prefix characters and the result is "0x00001a00".
    entry_.offsetAddr = "0x" + ToUtf8(offset_->displayText().mid(2, 8).toLower());
    entry_.length = ToUtf8(length);
    return true;
}

CDlgNvBackup::CDlgNvBackup(ViewContext& ctx, QWidget* parent) : QDialog(parent), ctx_(ctx) {
    setObjectName(QStringLiteral("nvBackupDialog"));
    setWindowTitle(DialogText(kDialogId, 0));
    list_ = new CListCtrlEx(this);
    list_->setObjectName(QStringLiteral("listNvBackup"));
    // One caption holds all the headings, separated by tabs. value(i) gives an empty heading when
    // the caption has fewer than four parts.
    const QStringList headings = DialogText(kDialogId, kList).split(QLatin1Char('\t'));
    for (int i = 0; i < 4; ++i) list_->InsertColumn(headings.value(i), kColumnWidths[i]);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->SetCheckBoxes(true);
    list_->SetGridLines(true);
    list_->installEventFilter(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list_);
    resize(500, 260);

    filling_ = true;
    entries_ = LoadNvBackupEntries(ctx_.programFolder());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        // Row and index into entries_ must stay equal, because the handlers below use the row as
        // the index. Sorting or moving rows would make them write the wrong entry.
        const int row = list_->InsertItem(static_cast<int>(i), {});
        ShowEntry(row, entries_[i]);
        list_->SetCheck(row, entries_[i].checked);
    }
    filling_ = false;

    // itemChanged reports text changes as well as checks. The check box is in column 0, and
    // comparing it with the stored check drops reports where only the file name changed.
    connect(list_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        if (filling_ || column != 0) return;
        const int row = list_->indexOfTopLevelItem(item);
        if (row < 0 || static_cast<std::size_t>(row) >= entries_.size()) return;
        const bool checked = list_->GetCheck(row);
        if (checked == entries_[row].checked) return;
        entries_[row].checked = checked;
        if (!SaveNvBackupCheck(ctx_.programFolder(), static_cast<std::size_t>(row), checked)) {
            ctx_.reporter().ShowMessage(Format(ToUtf8(Text(msg::kCouldNotWrite)),
                                               NvBackupPath(ctx_.programFolder()).c_str()),
                                        MessageIcon::Error);
        }
    });
    connect(list_, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item, int) { EditRow(list_->indexOfTopLevelItem(item)); });
}

// Leaves the check box alone. Setting these texts raises itemChanged, so a caller sets filling_
// around it.
void CDlgNvBackup::ShowEntry(int row, const NvBackupEntry& entry) {
    list_->SetItemText(row, 0, QString::fromStdString(entry.filename));
    list_->SetItemText(row, 1, QString::fromStdString(entry.partitionName));
    list_->SetItemText(row, 2, QString::fromStdString(entry.offsetAddr));
    list_->SetItemText(row, 3, QString::fromStdString(entry.length));
}

// The partition names are fetched at each opening, so the editor checks against the table loaded
// at that moment. Cancelling changes nothing.
bool CDlgNvBackup::EditRow(int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= entries_.size()) return false;
    CDlgListEntry editor(entries_[row], ctx_.reporter(), ctx_.images().partitionTable.Names(),
                         this);
    if (editor.exec() != QDialog::Accepted) return false;
    return ApplyEntry(row, editor.entry());
}

// Takes the texts as given; the checks of CDlgListEntry::Accept are not repeated here.
bool CDlgNvBackup::ApplyEntry(int row, const NvBackupEntry& entry) {
    if (row < 0 || static_cast<std::size_t>(row) >= entries_.size()) return false;
    std::vector<NvBackupEntry> changed = entries_;
    changed[row] = entry;
    // The check belongs to the list, so the row's present state wins over the one in the entry
    // passed in.
    changed[row].checked = entries_[row].checked;
    if (!SaveNvBackupEntries(ctx_.programFolder(), changed)) {
        ctx_.reporter().ShowMessage(
            Format(ToUtf8(Text(msg::kCouldNotWrite)), NvBackupPath(ctx_.programFolder()).c_str()),
            MessageIcon::Error);
        return false;
    }
    entries_ = std::move(changed);
    filling_ = true;
    ShowEntry(row, entries_[row]);
    filling_ = false;
    return true;
}

bool CDlgNvBackup::eventFilter(QObject* watched, QEvent* event) {
    // The list swallows Escape; here no label edit can be running, so Escape closes.
    if (watched == list_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        reject();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace vz::ui
