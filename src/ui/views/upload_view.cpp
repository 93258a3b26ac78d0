/*
 * Runs the upload form: a checked list of boot files, a single-range read into one file, and an NV
 * backup into a folder. The checked files decide which partition names are offered, and the chosen
 * mode decides which fields Start collects into a job. The job then runs on a session thread while
 * a timer on the interface thread polls for its end and emits uploadFinished. The loaded images
 * are shared with the session, so the partition list is refreshed only while no session runs. List
 * changes made by the code itself are bracketed by filling_, which keeps them from reloading the
 * images row by row.
 */
#include "ui/views/upload_view.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

#include "common/text.h"
#include "formats/combined_image.h"
#include "formats/partition_table.h"
#include "protocol/tboot_commands.h"
#include "ui/packs/language_pack.h"
#include "ui/views/file_list_support.h"
#include "ui/views/form_support.h"
#include "ui/views/list_ctrl_ex.h"
#include "ui/views/nv_backup_dialog.h"

namespace vz::ui {

namespace {
constexpr int kSingleRadio = 1027;
constexpr int kPartitionLabel = 1070;
constexpr int kOffsetLabel = 1071;
constexpr int kOffsetEdit = 1035;
constexpr int kOffsetHint = 1074;
constexpr int kLengthLabel = 1072;
constexpr int kLengthHint = 1075;
constexpr int kSaveLabel = 1073;
constexpr int kBackupRadio = 1028;
constexpr int kFolderLabel = 1076;
constexpr int kNvItemsButton = 1066;
constexpr int kListColumnWidth = 680;
// Also bounds how long after the thread's end uploadFinished is emitted, give or take a busy event
// loop.
constexpr int kWatchIntervalMs = 50;

QLabel* Label(int control, const char* name, QWidget* parent) {
    auto* label = new QLabel(DialogText(CUploadView::kDialogId, control), parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

// Both kinds count, since a folder may be typed with either.
bool IsSeparator(QChar c) {
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}
}  // namespace

CUploadView::CUploadView(ViewContext& ctx, QWidget* parent)
    : CBootFileListView(ctx, ListFile::Upload, msg::kProtocolFilePathHeading, kListColumnWidth,
                        parent) {
    setObjectName(QStringLiteral("uploadView"));
    watch_.setInterval(kWatchIntervalMs);
    connect(&watch_, &QTimer::timeout, this, [this] {
        if (ctx_.session.threadRunning.load()) return;
        // Stopped before the signal: a slot that starts the next upload restarts this timer, and
        // stopping it afterwards would lose that upload's end.
        watch_.stop();
        emit uploadFinished(ctx_.session.LastResult().ok());
    });

    // itemChanged also fires for rows that the code inserts or checks; without the filling_ test
    // each of those would load the image files again.
    connect(files_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem*, int column) {
        if (!filling_ && column == 0) RefreshPartitionList();
    });

    QGroupBox* singleGroup = BuildSingleGroup();
    QGroupBox* backupGroup = BuildBackupGroup();

    // Each radio button is alone in its group box, so Qt does not pair them, and a click on the
    // checked one would uncheck it. SetMode runs on each click and sets both, which restores the
    // mark and clears the other.
    connect(single_, &QRadioButton::clicked, this, [this] { SetMode(UploadMode::Single); });
    connect(backup_, &QRadioButton::clicked, this, [this] { SetMode(UploadMode::NvBackup); });

    // Below the form's own size the view scrolls rather than squeeze or clip its controls.
    auto* form = new QWidget;
    form_ = form;
    form->setObjectName(QStringLiteral("uploadForm"));
    auto* formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(6, 6, 6, 6);
    formLayout->setSpacing(4);
    formLayout->addWidget(files_, 1);
    formLayout->addWidget(singleGroup);
    formLayout->addWidget(backupGroup);
    auto* scroll = new QScrollArea(this);
    scroll_ = scroll;
    scroll->setObjectName(QStringLiteral("uploadScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The form follows the viewport's size but stops at its own minimum, and from there on the
    // scroll bars appear.
    scroll->setWidgetResizable(true);
    scroll->setWidget(form);
    PaintFormWhite(*form);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    // The saved rows arrive with the item signal muted; one refresh afterwards loads the partition
    // names for the whole list.
    filling_ = true;
    LoadSavedList();
    filling_ = false;
    RefreshPartitionList();
    SetMode(UploadMode::Single);
}

// One partition range into one file.
QGroupBox* CUploadView::BuildSingleGroup() {
    auto* singleGroup = new QGroupBox(this);
    singleGroup->setObjectName(QStringLiteral("groupSingle"));
    single_ = new QRadioButton(DialogText(kDialogId, kSingleRadio), singleGroup);
    single_->setObjectName(QStringLiteral("radioSingle"));
    partition_ = new QComboBox(singleGroup);
    partition_->setObjectName(QStringLiteral("comboPartition"));
    partition_->setMinimumWidth(160);
    IgnoreWheelUnlessFocused(*partition_);
    offset_ = new QLineEdit(singleGroup);
    offset_->setObjectName(QStringLiteral("editOffset"));
    // The fixed "0X" is followed by eight optional hexadecimal places, with '_' shown for an empty
    // one. ParseOffsetText depends on that blank character, so change the two together.
    offset_->setInputMask(
        InputMaskFromPack(kDialogId, kOffsetEdit, QStringLiteral("\\0\\Xhhhhhhhh;_")));
    offset_->setText(DialogText(kDialogId, kOffsetEdit));
    length_ = new QLineEdit(singleGroup);
    length_->setObjectName(QStringLiteral("editLength"));
    AttachEditMenu(*offset_);
    AttachEditMenu(*length_);
    savePath_ =
        new BrowseEdit({BrowseEdit::Mode::SaveFile,
                        QStringLiteral("bin"),
                        {},
                        {QStringLiteral("Binary Files (*.bin)"), QStringLiteral("All Files (*)")},
                        [] {
                            // The quotes keep "Upload_" literal; unquoted, its 'd' would be
                            // replaced by the day. The digits run from year down to second, so the
                            // names sort by time.
                            return QDateTime::currentDateTime().toString(
                                QStringLiteral("'Upload_'yyyyMMddHHmmss"));
                        }},
                       QStringLiteral("editSavePath"), singleGroup);

    // Compact rows: the program's window is small and the list needs the room.
    auto* singleGrid = new QGridLayout(singleGroup);
    singleGrid->setContentsMargins(8, 4, 8, 4);
    singleGrid->setVerticalSpacing(3);
    singleGrid->addWidget(single_, 0, 0, 1, 6);
    singleGrid->addWidget(Label(kPartitionLabel, "labelPartition", singleGroup), 1, 0);
    singleGrid->addWidget(partition_, 1, 1);
    singleGrid->addWidget(Label(kOffsetLabel, "labelOffset", singleGroup), 1, 3);
    singleGrid->addWidget(offset_, 1, 4);
    singleGrid->addWidget(Label(kOffsetHint, "labelOffsetHint", singleGroup), 1, 5);
    singleGrid->addWidget(Label(kLengthLabel, "labelLength", singleGroup), 2, 0);
    singleGrid->addWidget(length_, 2, 1);
    singleGrid->addWidget(Label(kLengthHint, "labelLengthHint", singleGroup), 2, 2, 1, 4);
    singleGrid->addWidget(Label(kSaveLabel, "labelSavePath", singleGroup), 3, 0);
    singleGrid->addWidget(savePath_, 3, 1, 1, 5);
    // Column 2 is empty in the first field row and serves as a gap there; the length hint below
    // spans it.
    singleGrid->setColumnMinimumWidth(2, 12);
    singleGrid->setColumnStretch(5, 1);
    return singleGroup;
}

// The NV backup into a folder.
QGroupBox* CUploadView::BuildBackupGroup() {
    auto* backupGroup = new QGroupBox(this);
    backupGroup->setObjectName(QStringLiteral("groupNvBackup"));
    backup_ = new QRadioButton(DialogText(kDialogId, kBackupRadio), backupGroup);
    backup_->setObjectName(QStringLiteral("radioNvBackup"));
    BrowseEdit::Picker folderPicker{BrowseEdit::Mode::Folder, {}, {}, {}};
    // The lambda reads folder_, which is assigned only further down, so it must not be called
    // before the BrowseEdit exists. An empty text, an existing folder and a root are accepted;
    // other texts bring up the message.
    folderPicker.mayBrowse = [this] {
        const QString text = folder_->text();
        const QFileInfo info(text);
        if (text.isEmpty() || info.isDir() || info.isRoot()) return true;
        ctx_.reporter().ShowMessage(ToUtf8(Text(msg::kFolderMissing)), MessageIcon::Information,
                                    ToUtf8(Text(msg::kAppTitle)));
        return false;
    };
    folder_ = new BrowseEdit(folderPicker, QStringLiteral("editBackupFolder"), backupGroup);
    nvItems_ = new QPushButton(DialogText(kDialogId, kNvItemsButton), backupGroup);
    nvItems_->setObjectName(QStringLiteral("buttonNvItems"));
    connect(nvItems_, &QPushButton::clicked, this, &CUploadView::EditNvBackupList);
    auto* backupGrid = new QGridLayout(backupGroup);
    backupGrid->setContentsMargins(8, 4, 8, 4);
    backupGrid->addWidget(backup_, 0, 0);
    backupGrid->addWidget(Label(kFolderLabel, "labelBackupFolder", backupGroup), 0, 1);
    backupGrid->addWidget(folder_, 0, 2);
    backupGrid->addWidget(nvItems_, 0, 3);
    backupGrid->setColumnStretch(2, 1);
    return backupGroup;
}

void CUploadView::showEvent(QShowEvent* event) {
    CBootFileListView::showEvent(event);
    // Deferred to the next turn of the event loop, because the sizes compared there are settled
    // only once the layout has run. Passing this as the context drops the call if the view is
    // destroyed first.
    QTimer::singleShot(0, this, &CUploadView::ClaimTheFormsHeight);
}

// Takes the height the form lacks from the visible bottom docks, so that it need not scroll. With
// a form minimum of 500 and a viewport of 420, 80 is lacking; a pane of 200 with a minimum of 150
// is asked for 150, not 120. The view may have been hidden again since the call was queued, hence
// the visibility test.
void CUploadView::ClaimTheFormsHeight() {
    auto* main = qobject_cast<QMainWindow*>(window());
    if (main == nullptr || !isVisible()) return;
    const int lacking = form_->minimumSizeHint().height() - scroll_->viewport()->height();
    if (lacking <= 0) return;
    QList<QDockWidget*> panes;
    QList<int> heights;
    for (QDockWidget* pane : main->findChildren<QDockWidget*>()) {
        if (!pane->isVisible() || main->dockWidgetArea(pane) != Qt::BottomDockWidgetArea) continue;
        panes.append(pane);
        heights.append(std::max(pane->height() - lacking, pane->minimumSizeHint().height()));
    }
    if (!panes.isEmpty()) main->resizeDocks(panes, heights, Qt::Vertical);
}

bool CUploadView::MenuItemEnabled(int item) const {
    return idle() && (item == kAddItem || files_->GetSelectedCount() > 0);
}

bool CUploadView::idle() const {
    return !SessionRuns();
}

void CUploadView::OnCommand(int commandId) {
    // The bar goes at once in any case.
    if (commandId == kStopCommand) {
        Stop();
        return;
    }
    // Checked again here, so that a command arriving by another way than an enabled button, or
    // after a session has begun, does nothing.
    if (!IsCommandEnabled(commandId)) return;
    switch (commandId) {
        case kStartCommand:
            Start();
            break;
        case kAddCommand:
            AddFiles(PickFilesToAdd(this, {QStringLiteral("(*.bin;*.ini) (*.bin *.ini)")}));
            break;
        case kDeleteCommand:
            DeleteSelectedFiles();
            break;
        default:
            break;
    }
}

bool CUploadView::IsCommandEnabled(int commandId) const {
    switch (commandId) {
        case kStartCommand:
        case kAddCommand:
            return idle();
        case kDeleteCommand:
            return idle() && files_->GetSelectedCount() > 0;
        case kStopCommand:
            // Offered for this view's own job only, and no longer once a stop has been requested.
            return ctx_.session.state.taskMode.load() == task_mode::kUploadJob &&
                   !ctx_.session.Idle() && !ctx_.session.StopRequested();
        default:
            return false;
    }
}

// Empty places count as zeros where they stand: "0X1000____" becomes "10000000", which is
// 0x10000000 and not 0x1000. Lowering the case first lets one removal cover both "0x" and "0X".
std::uint32_t CUploadView::ParseOffsetText(const QString& text) {
    QString value = text.toLower();
    value.remove(QStringLiteral("0x"));
    value.replace(QLatin1Char('_'), QLatin1Char('0'));
    return ParseHexStrict(ToUtf8(value));
}

// Setting the marks here does not emit clicked, so the handlers do not call back into this method.
// A further radio button in either box would make Qt refuse to uncheck the last one. The NV items
// button stays usable in both modes.
void CUploadView::SetMode(UploadMode mode) {
    mode_ = mode;
    const bool single = mode == UploadMode::Single;
    single_->setChecked(single);
    backup_->setChecked(!single);
    for (QWidget* w : {static_cast<QWidget*>(partition_), static_cast<QWidget*>(offset_),
                       static_cast<QWidget*>(length_), static_cast<QWidget*>(savePath_)}) {
        w->setEnabled(single);
    }
    folder_->setEnabled(!single);
}

void CUploadView::Focus(UploadField field) {
    switch (field) {
        case UploadField::Partition:
            partition_->setFocus();
            break;
        case UploadField::Length:
            length_->setFocus();
            break;
        case UploadField::OutputPath:
            savePath_->setFocus();
            break;
        case UploadField::BackupFolder:
            folder_->setFocus();
            break;
        case UploadField::None:
            break;
    }
}

// Collects the fields, has the job checked and starts it; true means that the session has begun,
// not that the upload succeeded. The thread works on the job moved into its closure and does not
// touch the widgets.
bool CUploadView::Start() {
    Reporter& reporter = ctx_.reporter();
    DeviceSession& session = ctx_.session;
    // Before anything else: a running session owns the loaded images.
    if (!idle()) {
        reporter.ShowMessage(ToUtf8(Text(msg::kTaskAlreadyRunning)), MessageIcon::Information,
                             ToUtf8(Text(msg::kUploadStartFailed)));
        return false;
    }
    // Counts unchecked rows too; only the checked ones are handed to the preparation below.
    if (files_->GetItemCount() == 0) {
        reporter.ShowMessage(ToUtf8(Text(msg::kDownloadListEmpty)));
        return false;
    }

    UploadJobRequest request;
    request.mode = mode_;
    if (mode_ == UploadMode::NvBackup) {
        // The job takes the folder with one separator appended; a folder typed with one keeps
        // it, one typed with two stays as it is and is refused.
        QString folder = folder_->text();
        const bool oneSeparator = !folder.isEmpty() && IsSeparator(folder.back());
        // "D:/nv" becomes "D:/nv/", "D:/nv/" stays, and "D:/nv//" gets a third separator. The size
        // test also keeps the index valid for a lone "/". An empty folder stays empty, as an added
        // separator would turn it into a root.
        const bool twoSeparators =
            oneSeparator && folder.size() >= 3 && IsSeparator(folder[folder.size() - 2]);
        if (!folder.isEmpty() && (!oneSeparator || twoSeparators)) folder += QLatin1Char('/');
        request.backupFolder = ToUtf8(folder);
        request.items = LoadNvBackupItems(ctx_.programFolder(), request.backupFolder);
    } else {
        // Comes before the parsing, so that a text which is no number is reported as typed.
        if (RefusedLengthText()) return false;
        // displayText keeps the blanks that text() leaves out; without them the digits typed would
        // slide to lower places.
        request.read.offset = ParseOffsetText(offset_->displayText());
        request.read.partition = ToUtf8(partition_->currentText());
        request.read.length = ParseDecStrict(ToUtf8(length_->text()));
        request.read.outputPath = ToUtf8(savePath_->text());
    }
    request.read.readCommand = kReadCommand;

    PreparedUpload prepared =
        PrepareUploadJob(CheckedPaths(*files_), request, ctx_.images(), reporter, rows_.get());
    // Without a job, refused names the field to correct, and None leaves the focus where it was.
    if (!prepared.job) {
        Focus(prepared.refused);
        return false;
    }

    // The view reads the session's LastResult when the thread ends.
    auto body = [job = std::move(*prepared.job)](DeviceSession& s) { return UploadJob(s, job); };
    // On failure the watch timer is not started, so no uploadFinished follows.
    if (!StartSession(session, task_mode::kUploadJob, thread_, std::move(body))) return false;
    // The thread's end is read from the session's own flags; nothing is posted from the
    // thread that could outlive this view.
    watch_.start();
    return true;
}

// Returns true when the length was refused, with the message shown and the focus set. 4294967295
// passes; 4294967296 and "0x10" are refused.
bool CUploadView::RefusedLengthText() {
    // An empty length or no partition is the job's to refuse, in its order.
    const QString text = length_->text().trimmed();
    if (text.isEmpty() || partition_->currentText().isEmpty()) return false;
    bool number = false;
    const qulonglong value = text.toULongLong(&number, 10);
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    // The pattern is needed beside the conversion, which would also accept a sign, as in "+5". A
    // value too large even for 64 bits clears number.
    if (number && digits.match(text).hasMatch() && value <= 0xFFFFFFFFull) return false;
    ctx_.reporter().ShowMessage(
        Format(ToUtf8(Text(msg::kUploadLengthNotANumber)), ToUtf8(text).c_str()),
        MessageIcon::Information, ToUtf8(Text(msg::kInvalidParameter)));
    Focus(UploadField::Length);
    return true;
}

void CUploadView::Stop() {
    StopSession(ctx_.session, StopRequest::ForView(task_mode::kUploadJob));
}

// Adds the file as a checked row if its content kind is one the list takes; other kinds are passed
// over without a message. Only the kinds that carry partition names cause a refresh.
void CUploadView::AddFile(const QString& path) {
    const std::string file = ToUtf8(path);
    const ImageKind kind = ClassifyImageFile(file);
    filling_ = true;
    bool refresh = false;
    switch (kind) {
        case ImageKind::TLoader:
        case ImageKind::TBoot:
        case ImageKind::ProductIni:
            files_->SetCheck(files_->InsertItem(files_->GetItemCount(), path), true);
            break;
        case ImageKind::PartitionTable:
            files_->SetCheck(files_->InsertItem(files_->GetItemCount(), path), true);
            refresh = true;
            break;
        case ImageKind::Combined:
            // Placed at the top, so that the refresh, which stops at the first file with a table,
            // takes this one before those already listed.
            files_->SetCheck(files_->InsertItem(0, path), true);
            refresh = true;
            break;
        default:
            break;
    }
    filling_ = false;
    if (refresh) RefreshPartitionList();
}

void CUploadView::DeleteSelectedFiles() {
    const QList<int> rows = files_->SelectedRows();
    filling_ = true;
    // Deleted from the highest row down, which relies on SelectedRows being ascending. With rows 1
    // and 3 selected, removing 1 first would move the old row 4 into place 3.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) files_->DeleteItem(*it);
    filling_ = false;
    RefreshPartitionList();
}

// Loads the first checked partition table or combined image into the shared images and offers its
// names. If that file fails to load, later ones are not tried and the box stays empty. During a
// session it returns before clearing, so the names shown remain.
void CUploadView::RefreshPartitionList() {
    // The loaded images belong to a running session until it ends.
    if (!idle()) return;
    partition_->clear();
    names_.clear();
    Reporter& reporter = ctx_.reporter();
    LoadedImages& images = ctx_.images();
    bool loaded = false;
    for (const std::string& path : CheckedPaths(*files_)) {
        const ImageKind kind = ClassifyImageFile(path);
        if (kind == ImageKind::PartitionTable) {
            loaded = LoadPartitionFile(path, images.partitionTable, reporter).ok();
            break;
        }
        if (kind == ImageKind::Combined) {
            loaded = LoadCombinedBootImages(path, images, reporter).ok();
            break;
        }
    }
    if (!loaded) return;
    for (const std::string& name : images.partitionTable.Names()) {
        names_.append(QString::fromStdString(name));
    }
    partition_->addItems(names_);
    if (!names_.isEmpty()) partition_->setCurrentIndex(0);
}

// Modal, and nothing is carried back from the dialog here: Start loads the items itself when a
// backup begins.
void CUploadView::EditNvBackupList() {
    CDlgNvBackup dialog(ctx_, this);
    dialog.exec();
}

}  // namespace vz::ui
