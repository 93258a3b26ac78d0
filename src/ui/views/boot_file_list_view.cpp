/*
 * Keeps a list of loader files with its context menu and drag and drop, and saves it when the view
 * goes away. Menu, dialog and drop all end in the virtual AddFile, which classifies a file by
 * ClassifyImageFile and picks its row, so a derived view can react to each addition by overriding
 * one method. The constructor doesn't fill the list: a derived class calls LoadSavedList once its
 * own widgets exist. The destructor writes the list back first and then deals with the session
 * thread.
 */
#include "ui/views/boot_file_list_view.h"

#include <QCursor>
#include <QDragEnterEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>

#include "catalogue/message_catalogue.h"
#include "formats/image_kind.h"
#include "jobs/device_task.h"
#include "ui/packs/language_pack.h"
#include "ui/views/file_list_support.h"
#include "ui/views/form_support.h"
#include "ui/views/list_ctrl_ex.h"

namespace vz::ui {

namespace {}  // namespace

CBootFileListView::CBootFileListView(ViewContext& ctx, ListFile listFile, MessageId heading,
                                     int width, QWidget* parent)
    : OperationView(parent),
      ctx_(ctx),
      files_(new CListCtrlEx(this)),
      listFile_(listFile),
      fileMenu_(new QMenu(this)) {
    PaintFormWhite(*this);
    files_->setObjectName(QStringLiteral("listFiles"));
    SetUpFileList(*files_, Text(heading), width);
    rows_ = std::make_shared<ListCtrlRows>(files_);
    // Four rows stay in sight when the docked panes take their share of the window's height.
    const int row = files_->fontMetrics().height() + 4;
    files_->setMinimumHeight(files_->header()->sizeHint().height() + 4 * row +
                             files_->horizontalScrollBar()->sizeHint().height() +
                             2 * files_->frameWidth());

    fileMenu_->setObjectName(QStringLiteral("menuFiles"));
    // The handler runs long after this loop, so it holds its own copy of the item number.
    for (const auto& [item, textId] :
         {std::pair{kAddItem, msg::kAddMenuItem}, {kDeleteItem, msg::kDeleteMenuItem}}) {
        QAction* action = fileMenu_->addAction(Text(textId));
        action->setData(item);
        connect(action, &QAction::triggered, this, [this, item = item] {
            if (item == kAddItem) {
                AddFiles(PickFilesToAdd(this, {QStringLiteral("(*.bin;*.ini) (*.bin *.ini)")}));
            } else {
                DeleteSelectedFiles();
            }
        });
    }
    // Enabling is worked out anew each time the menu opens, because the selection and the session
    // change in between; the call is virtual, so the derived view's rule applies.
    connect(fileMenu_, &QMenu::aboutToShow, this, [this] {
        for (QAction* action : fileMenu_->actions()) {
            action->setEnabled(MenuItemEnabled(action->data().toInt()));
        }
    });
    connect(files_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint&) { ShowFileMenu(QCursor::pos()); });
    setAcceptDrops(true);
}

CBootFileListView::~CBootFileListView() {
    SaveListFile(ctx_.programFolder(), listFile_, ListRows(*files_));
    // Destroying a std::thread that is still joinable ends the program, so it must be detached or
    // joined here. It is joined only once the session no longer reports a running thread, which
    // keeps the wait short.
    if (!thread_.joinable()) return;
    if (ctx_.session.threadRunning.load()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

// Rows go in directly and not through AddFile, so they keep their saved order and check marks and
// aren't classified again.
void CBootFileListView::LoadSavedList() {
    for (const ListRow& row : LoadListFile(ctx_.programFolder(), listFile_)) {
        const int at =
            files_->InsertItem(files_->GetItemCount(), QString::fromStdString(row.filename));
        files_->SetCheck(at, row.checked);
    }
}

void CBootFileListView::AddFile(const QString& path) {
    int row = -1;
    switch (ClassifyImageFile(ToUtf8(path))) {
        case ImageKind::TLoader:
        case ImageKind::TBoot:
        case ImageKind::PartitionTable:
            row = files_->InsertItem(files_->GetItemCount(), path);
            break;
        case ImageKind::Combined:
            // Inserting at 0 moves the present rows down, and a second combined image lands above
            // the first.
            row = files_->InsertItem(0, path);
            break;
        default:
            return;
    }
    files_->SetCheck(row, true);
}

void CBootFileListView::AddFiles(const QStringList& paths) {
    for (const QString& path : LimitChosenFiles(paths, ctx_.reporter(), kMaxAddedFiles)) {
        AddFile(path);
    }
}

void CBootFileListView::DropFiles(const QStringList& paths) {
    for (const QString& path : paths) AddFile(path);
}

void CBootFileListView::DeleteSelectedFiles() {
    const QList<int> selected = files_->SelectedRows();
    // Deleting from the highest row down keeps the remaining numbers valid: with rows 1 and 3
    // selected, removing 1 first would turn 3 into 2. This relies on SelectedRows being in
    // ascending order.
    for (qsizetype i = selected.size() - 1; i >= 0; --i) files_->DeleteItem(selected[i]);
}

bool CBootFileListView::SessionRuns() const {
    return !ctx_.session.Idle();
}

bool CBootFileListView::RefusedWhileSessionRuns() {
    // Returns true when the caller must give up; the user has then already been told why.
    if (!SessionRuns()) return false;
    ctx_.reporter().ShowMessage(Msg(msg::kTaskAlreadyRunning), MessageIcon::Information,
                                Msg(msg::kStartFailedCaption));
    return true;
}

bool CBootFileListView::MenuItemEnabled(int) const {
    return true;
}

void CBootFileListView::ShowFileMenu(const QPoint& globalPos) {
    fileMenu_->popup(globalPos);
}

void CBootFileListView::dragEnterEvent(QDragEnterEvent* event) {
    // Qt delivers a drop only if the drag was accepted before, so both drag handlers accept
    // anything that carries URLs; the files are sorted out at the drop.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CBootFileListView::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CBootFileListView::dropEvent(QDropEvent* event) {
    DropFiles(DroppedPaths(event->mimeData()));
    event->acceptProposedAction();
}

}  // namespace vz::ui
