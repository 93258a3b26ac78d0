/*
 * Lets the operator put together an ordered, checkable list of image files and starts or stops the
 * job that writes the checked ones. Toolbar and context menu commands go through OnCommand, which
 * asks IsCommandEnabled first, while the Insert and Delete keys come in through eventFilter. The
 * list widget itself holds the data: counts, planned bytes and the download plan are taken from
 * its rows when they are needed. The job gets copies of the plan and of the shared row access, so
 * it doesn't depend on this view staying alive. The list is loaded in the constructor and saved in
 * the destructor.
 */
#include "ui/views/download_view.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QVBoxLayout>

#include "catalogue/message_catalogue.h"
#include "formats/combined_image.h"
#include "ui/packs/language_pack.h"
#include "ui/views/file_list_support.h"
#include "ui/views/file_property_dialog.h"
#include "ui/views/form_support.h"
#include "ui/views/list_ctrl_ex.h"

namespace vz::ui {

namespace {
constexpr int kListColumnWidth = 680;

// Compares what follows the last dot, ignoring case, so "a.b.IMG" passes. Without a dot the whole
// path is compared, which means that a bare "bin" passes too.
bool HasListedExtension(const QString& path) {
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? path : path.mid(dot + 1);
    for (const char* known : {"bin", "img", "iso", "ini"}) {
        if (ext.compare(QLatin1String(known), Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}
QStringList AddFilters() {
    return {QStringLiteral("(*.bin;*.img;*.iso;*.ini) (*.bin *.img *.iso *.ini)"),
            QStringLiteral("All Files (*.*) (*)")};
}
}  // namespace

CDownloadView::CDownloadView(ViewContext& ctx, QWidget* parent, ListFile listFile)
    : OperationView(parent),
      ctx_(ctx),
      listFile_(listFile),
      list_(new CListCtrlEx(this)),
      contextMenu_(new QMenu(this)) {
    setObjectName(QStringLiteral("downloadView"));
    PaintFormWhite(*this);
    list_->setObjectName(QStringLiteral("listFiles"));
    SetUpFileList(*list_, Text(msg::kImageFilePath), kListColumnWidth);
    // The rows' order is the write order; a combined image stays first, as it is added.
    list_->SetReorderable(
        true, [this](int row) { return IsCombinedImage(ToUtf8(list_->GetItemText(row, 0))); });
    // The list has the keyboard focus, so its key presses must be caught here before it handles
    // them itself.
    list_->installEventFilter(this);
    rows_ = std::make_shared<ListCtrlRows>(list_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list_);

    contextMenu_->setObjectName(QStringLiteral("menu%1").arg(kContextMenuId));
    contextMenu_->setTitle(PackText("menu.322.popup.main"));
    // The 0 stands for a separator and must be sorted out before a text is looked up for it.
    for (int command : {kAdd, kDelete, kClear, kSelectAll, 0, kProperties}) {
        if (command == 0) {
            contextMenu_->addSeparator();
            continue;
        }
        QAction* action = contextMenu_->addAction(PackText("menu.322." + std::to_string(command)));
        action->setData(command);
        connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
    }
    // The menu uses the same rules as the toolbar, read again at each opening because session and
    // selection change.
    connect(contextMenu_, &QMenu::aboutToShow, this, [this] {
        for (QAction* action : contextMenu_->actions()) {
            if (!action->isSeparator())
                action->setEnabled(IsCommandEnabled(action->data().toInt()));
        }
    });
    connect(list_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint&) { ShowContextMenu(QCursor::pos()); });
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (!list_->SelectedRows().isEmpty()) ShowProperties();
    });
    setAcceptDrops(true);
    LoadSavedList();
}

CDownloadView::~CDownloadView() {
    SaveListFile(ctx_.programFolder(), listFile_, ListRows(*list_));
    // A joinable std::thread must not be destroyed, as that ends the program; it is either
    // detached or joined.
    if (!thread_.joinable()) return;
    // Joining could wait on a question the job asks through this very thread.
    if (ctx_.session.threadRunning.load()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void CDownloadView::LoadSavedList() {
    list_->DeleteAllItems();
    const std::string& folder = ctx_.programFolder();
    // A missing list file is reported and leaves the list empty; the destructor writes the file in
    // any case.
    if (!ListFileExists(folder, listFile_)) {
        ctx_.reporter().ShowMessage(ListFilePath(folder, listFile_) + Msg(msg::kConfigFileMissing));
        return;
    }
    for (const ListRow& row : LoadListFile(folder, listFile_)) {
        // Passing true for select brings the saved rows in without selecting them, and each keeps
        // its saved check mark.
        AddDownloadRow(QString::fromStdString(row.filename), true, row.checked);
    }
}

// True means that the path must be skipped; the message has been shown by then. Only the extension
// is looked at, not whether the file exists.
bool CDownloadView::Refused(const QString& path) {
    if (HasListedExtension(path)) return false;
    ctx_.reporter().ShowMessage(ToUtf8(path) + Msg(msg::kInvalidFileName));
    return true;
}

void CDownloadView::AddDownloadRow(const QString& path, bool select, bool check) {
    if (Refused(path)) return;
    const int existing = FindRowByPath(*list_, path);
    // A path already listed gets no second row. Its row is checked, selected and focused instead,
    // whatever select and check say.
    if (existing >= 0) {
        list_->SetCheck(existing, true);
        list_->SetItemSelected(existing, true);
        list_->SetItemFocused(existing);
        return;
    }
    const bool combined = IsCombinedImage(ToUtf8(path));
    // A combined image goes to the top because row order is write order: added to rows A and B it
    // gives image, A, B. Other files go to the end.
    const int row = list_->InsertItem(combined ? 0 : list_->GetItemCount(), path);
    list_->SetCheck(row, check);
    if (!select) {
        list_->SetItemSelected(row, true);
        list_->SetItemFocused(row);
    }
}

void CDownloadView::AddFiles(const QStringList& paths) {
    for (const QString& path : LimitChosenFiles(paths, ctx_.reporter(), kMaxAddedFiles)) {
        AddDownloadRow(path, false, true);
    }
}

void CDownloadView::DropFiles(const QStringList& paths) {
    for (const QString& dropped : paths) {
        // The path is cut to 260 characters first, so the extension test, the duplicate search and
        // the new row all work on the same text.
        const QString path = dropped.left(260);
        if (Refused(path)) continue;
        int row = FindRowByPath(*list_, path);
        if (row < 0) {
            const bool combined = IsCombinedImage(ToUtf8(path));
            row = list_->InsertItem(combined ? 0 : list_->GetItemCount(), path);
        }
        // New and already listed files are treated alike from here: each ends up checked and
        // selected, and the last one dropped has the focus.
        list_->SetCheck(row, true);
        list_->SetItemSelected(row, true);
        list_->SetItemFocused(row);
    }
}

// A session asked to stop counts as over here, while its thread may still be ending; the Start
// command's own test waits for that end.
bool CDownloadView::SessionRuns() const {
    return !ctx_.session.Idle() && !ctx_.session.StopRequested();
}

bool CDownloadView::IsCommandEnabled(int commandId) const {
    const bool idle = !SessionRuns();
    const bool hasRows = list_->GetItemCount() > 0;
    const bool hasSelection = !list_->SelectedRows().isEmpty();
    switch (commandId) {
        case kAdd:
            return idle;
        case kDelete:
        case kProperties:
            return idle && hasSelection;
        case kClear:
            return hasRows;
        case kSelectAll:
        case kStart:
            return idle && hasRows;
        case kStop:
            // The session is shared by the whole program, so the task mode is compared too; Stop
            // stays disabled while another view's task runs.
            return ctx_.session.state.taskMode.load() == task_mode::kDownload && SessionRuns();
        default:
            return false;
    }
}

bool CDownloadView::IsCommandChecked(int commandId) const {
    // In an empty list 0 checked of 0 rows would count as all checked, hence the test for rows.
    return commandId == kSelectAll && list_->GetItemCount() > 0 &&
           CheckedRowCount() == list_->GetItemCount();
}

void CDownloadView::OnCommand(int commandId) {
    // The state may have changed since the button or menu item was drawn, so a command that is no
    // longer allowed is dropped here.
    if (!IsCommandEnabled(commandId)) return;
    switch (commandId) {
        case kAdd:
            AddFiles(PickFilesToAdd(this, AddFilters()));
            break;
        case kDelete:
            DeleteSelected();
            break;
        case kClear:
            ClearList();
            break;
        case kSelectAll:
            ToggleAllChecks();
            break;
        case kProperties:
            ShowProperties();
            break;
        case kStart:
            StartDownload();
            break;
        case kStop:
            StopSession(ctx_.session, StopRequest::ForView(task_mode::kDownload));
            break;
        default:
            break;
    }
}

int CDownloadView::CheckedRowCount() const {
    int checked = 0;
    for (int row = 0; row < list_->GetItemCount(); ++row) checked += list_->GetCheck(row) ? 1 : 0;
    return checked;
}

int CDownloadView::RowCount() const {
    return list_->GetItemCount();
}

void CDownloadView::DeleteSelected() {
    const QList<int> selected = list_->SelectedRows();
    if (selected.isEmpty()) return;
    // Going from the bottom up keeps the row numbers still to be deleted valid.
    for (qsizetype i = selected.size() - 1; i >= 0; --i) list_->DeleteItem(selected[i]);
    int next = selected.last();
    // The selection moves to the row now at the last deleted position, or to the new last row.
    // With 5 rows and 1 and 3 selected, 3 rows remain, so 3 becomes 2. An emptied list gives -1
    // and selects nothing.
    if (next >= list_->GetItemCount()) next = list_->GetItemCount() - 1;
    if (next < 0) return;
    list_->SetItemSelected(next, true);
    list_->SetItemFocused(next);
}

void CDownloadView::ClearList() {
    if (ctx_.reporter().AskYesNo(Msg(msg::kAskDeleteFiles), MessageIcon::Information,
                                 "Vezodeviru")) {
        list_->DeleteAllItems();
    }
}

void CDownloadView::ToggleAllChecks() {
    // Unchecks only when every row is checked; with 2 of 5 checked, the first call checks all 5
    // and the next one clears them.
    const bool all = CheckedRowCount() == list_->GetItemCount();
    for (int row = 0; row < list_->GetItemCount(); ++row) list_->SetCheck(row, !all);
}

void CDownloadView::ShowProperties() {
    CFileProperty dialog(ctx_.reporter(), list_, CFileProperty::Source::Download, this);
    dialog.exec();
}

void CDownloadView::ShowContextMenu(const QPoint& globalPos) {
    // The position is that of the mouse pointer, which may lie outside the list when the menu is
    // asked for by keyboard; no menu opens then.
    if (!list_->rect().contains(list_->mapFromGlobal(globalPos))) return;
    list_->setFocus();
    contextMenu_->popup(globalPos);
}

std::uint64_t CDownloadView::PlannedSessionBytes() const {
    std::uint64_t total = 0;
    for (int row = 0; row < list_->GetItemCount(); ++row) {
        if (!list_->GetCheck(row)) continue;
        const QFileInfo file(list_->GetItemText(row, 0));
        // A checked path that is missing or is a folder adds nothing, so the total covers just the
        // files found at this moment.
        if (file.isFile()) total += static_cast<std::uint64_t>(file.size());
    }
    return total;
}

bool CDownloadView::StartDownload() {
    // The plan is filled from the rows before any thread starts; if that fails, no session begins.
    if (!PrepareDownload(ctx_.session, *rows_, plan_).ok()) return false;
    // The job holds its own plan and a share of the row access, not a pointer to the view. The
    // destructor may detach a running thread, and a later start may refill plan_, so capturing
    // this would leave the job with data that changes or is gone.
    std::shared_ptr<ListCtrlRows> rows = rows_;
    auto body = [plan = plan_, rows](DeviceSession& session) {
        return DownloadJob(session, plan, *rows);
    };
    return StartSession(ctx_.session, task_mode::kDownload, thread_, std::move(body));
}

void CDownloadView::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CDownloadView::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CDownloadView::dropEvent(QDropEvent* event) {
    DropFiles(DroppedPaths(event->mimeData()));
    event->acceptProposedAction();
}

bool CDownloadView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The two keys act whatever the enable rules say.
        if (key->key() == Qt::Key_Insert) {
            AddFiles(PickFilesToAdd(this, AddFilters()));
            // Returning true keeps the key from the list widget, which would otherwise handle it
            // as well.
            return true;
        }
        if (key->key() == Qt::Key_Delete) {
            DeleteSelected();
            return true;
        }
    }
    return OperationView::eventFilter(watched, event);
}

}  // namespace vz::ui
