/*
 * Shows loader files above and the partitions of one chosen table below, and starts an erase of
 * the checked partitions. The lower list is derived: ReloadPartitions rebuilds it from the first
 * checked file that carries a table, whenever files are added, deleted or checked. The loaded
 * table lives in the session's shared images, so it isn't reloaded while a session runs. The
 * filling_ flag holds back the change handler while code inserts rows, so that one reload follows
 * instead of one for each change. Start reads both lists and hands the prepared selection to the
 * session thread.
 */
#include "ui/views/erase_view.h"

#include <QResizeEvent>

#include "catalogue/message_catalogue.h"
#include "common/text.h"
#include "formats/combined_image.h"
#include "formats/image_kind.h"
#include "formats/partition_table.h"
#include "jobs/erase_job.h"
#include "ui/packs/language_pack.h"
#include "ui/views/file_list_support.h"
#include "ui/views/form_support.h"
#include "ui/views/list_ctrl_ex.h"

namespace vz::ui {

namespace {
constexpr int kListWidth = 680;
constexpr int kPartitionNameWidth = 420;
constexpr int kPartitionNumberWidth = 130;
constexpr int kPartitionHeadingControl = 1058;

// Pads to eight digits so that the column lines up: 0x1A000 becomes "0x0001A000". The prefix is
// added after the upper-casing, so its x stays small.
QString HexCell(std::uint32_t value) {
    return QStringLiteral("0x") + QString::number(value, 16).toUpper().rightJustified(8, '0');
}
}  // namespace

CEraseView::CEraseView(ViewContext& ctx, QWidget* parent)
    : CBootFileListView(ctx, ListFile::Erase, msg::kProtocolFilePathHeading, kListWidth, parent),
      partitions_(new CListCtrlEx(this)) {
    setObjectName(QStringLiteral("eraseView"));
    partitions_->setObjectName(QStringLiteral("listPartitions"));
    QString heading = DialogText(kDialogId, kPartitionHeadingControl);
    if (heading.isEmpty()) heading = QStringLiteral("分区名");
    SetUpFileList(*partitions_, heading, kPartitionNameWidth);
    // Where each partition lies, so that the operator sees what an erase takes.
    for (const MessageId column : {msg::kPartitionAddressHeading, msg::kPartitionSizeHeading}) {
        partitions_->InsertColumn(Text(column), kPartitionNumberWidth,
                                  Qt::AlignRight | Qt::AlignVCenter);
    }
    // The file menu belongs to the upper list; under this policy Qt sends no custom menu request
    // for the partition list.
    partitions_->setContextMenuPolicy(Qt::DefaultContextMenu);

    // A click on a file's check box changes which table the partitions come from.
    connect(files_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem*, int column) {
        // The signal also fires for text changes and for rows being inserted, so only column 0
        // counts, and only outside a fill.
        if (column == 0 && !filling_) ReloadPartitions();
    });
    filling_ = true;
    LoadSavedList();
    filling_ = false;
    ReloadPartitions();
}

void CEraseView::resizeEvent(QResizeEvent* event) {
    OperationView::resizeEvent(event);
    const int width = event->size().width();
    // The lower list gets the height minus the third, not two thirds, so rounding leaves no gap:
    // 301 pixels split into 100 and 201.
    const int third = event->size().height() / 3;
    files_->setGeometry(0, 0, width, third);
    partitions_->setGeometry(0, third, width, event->size().height() - third);
}

void CEraseView::AddFile(const QString& path) {
    filling_ = true;
    const int before = files_->GetItemCount();
    CBootFileListView::AddFile(path);
    filling_ = false;
    // An unchanged row count means that the base class ignored the file, so there is nothing to
    // reload.
    if (files_->GetItemCount() == before) return;
    const ImageKind kind = ClassifyImageFile(ToUtf8(path));
    // TLoader and TBoot files carry no partition table, so adding one leaves the partitions and
    // their check marks as they are.
    if (kind == ImageKind::PartitionTable || kind == ImageKind::Combined) ReloadPartitions();
}

void CEraseView::DeleteSelectedFiles() {
    CBootFileListView::DeleteSelectedFiles();
    // The deleted rows may include the file the partitions came from, so the table is chosen
    // again.
    ReloadPartitions();
}

bool CEraseView::MenuItemEnabled(int item) const {
    if (SessionRuns()) return false;
    // Add needs no selection, Delete does.
    return item == kAddItem || !files_->SelectedRows().isEmpty();
}

void CEraseView::ReloadPartitions() {
    // The loaded table belongs to a running session until it ends.
    if (SessionRuns()) return;
    partitions_->DeleteAllItems();
    LoadedImages& images = ctx_.images();
    bool loaded = false;
    // The first checked table or combined image decides, and the search ends there even if loading
    // fails. With a TLoader, table A and table B all checked, the TLoader is passed over, A is
    // loaded and B isn't opened.
    for (int row = 0; row < files_->GetItemCount(); ++row) {
        if (!files_->GetCheck(row)) continue;
        const std::string path = ToUtf8(files_->GetItemText(row, 0));
        const ImageKind kind = ClassifyImageFile(path);
        if (kind == ImageKind::PartitionTable) {
            loaded = LoadPartitionFile(path, images.partitionTable, ctx_.reporter()).ok();
        } else if (kind == ImageKind::Combined) {
            loaded = LoadCombinedBootImages(path, images, ctx_.reporter()).ok();
        } else {
            continue;
        }
        break;
    }
    // The partition list was emptied above, so without a loaded table it stays empty and offers
    // nothing to erase.
    if (!loaded) return;
    listed_.clear();
    for (const PartitionEntry& entry : images.partitionTable.Entries()) {
        // Partitions that may not be erased never become rows, and so can't be offered or chosen
        // in Start.
        if (!IsErasablePartition(entry.name)) continue;
        listed_.push_back(entry.name);
        const int row = partitions_->InsertItem(partitions_->GetItemCount(),
                                                QString::fromStdString(entry.name));
        partitions_->SetItemText(row, 1, HexCell(entry.addr));
        partitions_->SetItemText(row, 2, HexCell(entry.size));
    }
}

bool CEraseView::IsCommandEnabled(int commandId) const {
    switch (commandId) {
        case kStart:
            return !SessionRuns();
        case kStop:
        case kStopToo:
            return ctx_.session.state.taskMode.load() == task_mode::kErase &&
                   !ctx_.session.Idle() && !ctx_.session.StopRequested();
        case kSelectAllPartitions:
            return !SessionRuns() && partitions_->GetItemCount() > 0;
        default:
            return false;
    }
}

bool CEraseView::IsCommandChecked(int commandId) const {
    // An empty list counts as not checked; otherwise the loop would find no unchecked row and
    // report true.
    if (commandId != kSelectAllPartitions || partitions_->GetItemCount() == 0) return false;
    for (int row = 0; row < partitions_->GetItemCount(); ++row) {
        if (!partitions_->GetCheck(row)) return false;
    }
    return true;
}

void CEraseView::OnCommand(int commandId) {
    if (!IsCommandEnabled(commandId)) return;
    switch (commandId) {
        case kStart:
            Start();
            break;
        case kStop:
        case kStopToo:
            StopSession(ctx_.session, StopRequest::ForView(task_mode::kErase));
            break;
        case kSelectAllPartitions:
            ToggleAllPartitions();
            break;
        default:
            break;
    }
}

void CEraseView::ToggleAllPartitions() {
    // The button's pressed state decides the direction: all checked means uncheck all, anything
    // less means check all.
    const bool all = IsCommandChecked(kSelectAllPartitions);
    for (int row = 0; row < partitions_->GetItemCount(); ++row) partitions_->SetCheck(row, !all);
}

bool CEraseView::Start() {
    if (RefusedWhileSessionRuns()) return false;
    // The partitions offered are the rows, which ReloadPartitions filled from the table.
    EraseChoice choice{std::vector<std::string>{}, std::vector<std::string>{}};
    for (int row = 0; row < partitions_->GetItemCount(); ++row) {
        const std::string name = ToUtf8(partitions_->GetItemText(row, 0));
        choice.offered->push_back(name);
        // Offered takes every row and wanted the checked ones: rows a, b, c with b checked give
        // {a, b, c} and {b}.
        if (partitions_->GetCheck(row)) choice.wanted->push_back(name);
    }
    Result<EraseSelection> selection =
        PrepareErase(CheckedPaths(*files_), choice, ctx_.images(), ctx_.reporter(), rows_.get());
    // A failed preparation ends here, before a thread exists; on success the selection is moved
    // into the session and isn't usable here afterwards.
    if (!selection) return false;
    return StartSession(ctx_.session, std::move(*selection), thread_);
}

}  // namespace vz::ui
