/*
 * Lets the views and the job threads work on the same file list, whose first column holds the
 * paths. Free functions find, select and read rows directly on the control. ListCtrlRows offers
 * jobs the same operations, sending each call through RunOnUiThread and testing there whether the
 * list still exists. The remaining functions turn dropped or picked files into native paths and
 * cap their number.
 */
#include "ui/views/file_list_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>
#include <QThread>
#include <QUrl>
#include <memory>

#include "catalogue/message_catalogue.h"
#include "formats/image_kind.h"
#include "ui/packs/language_pack.h"
#include "ui/views/form_support.h"
#include "ui/views/ui_thread.h"

namespace vz::ui {

void RunOnUiThread(const std::function<void()>& f) {
    // The application object lives in the user-interface thread and so stands for it here.
    RunOnThreadOf(QCoreApplication::instance(), f);
}

// Scans from the top, so of duplicate paths the first row is returned.
int FindRowByPath(const CListCtrlEx& list, const QString& path) {
    for (int row = 0; row < list.GetItemCount(); ++row) {
        if (list.GetItemText(row, 0).compare(path, Qt::CaseInsensitive) == 0) return row;
    }
    return -1;
}

void SelectRowByPath(CListCtrlEx& list, const QString& path) {
    list.setFocus();
    list.clearSelection();
    // The old selection is already gone here, so an unknown path leaves no row selected.
    const int row = FindRowByPath(list, path);
    if (row < 0) return;
    list.SetItemSelected(row, true);
    list.SetItemFocused(row);
}

void SelectRowsOfKind(CListCtrlEx& list, ImageKind kind) {
    list.setFocus();
    list.clearSelection();
    for (int row = 0; row < list.GetItemCount(); ++row) {
        if (ClassifyImageFile(ToUtf8(list.GetItemText(row, 0))) != kind) continue;
        list.SetItemSelected(row, true);
        // The focus moves along with each hit and ends on the last matching row.
        list.SetItemFocused(row);
    }
}

std::vector<std::string> CheckedPaths(const CListCtrlEx& list) {
    std::vector<std::string> paths;
    for (int row = 0; row < list.GetItemCount(); ++row) {
        if (list.GetCheck(row)) paths.push_back(ToUtf8(list.GetItemText(row, 0)));
    }
    return paths;
}

void SetUpFileList(CListCtrlEx& list, const QString& heading, int width) {
    list.InsertColumn(heading, width);
    list.SetCheckBoxes(true);
    list.SetGridLines(true);
    list.SetLabelEdit(false);
    // The control now just emits customContextMenuRequested; a menu appears only if the owner
    // connects that signal.
    list.setContextMenuPolicy(Qt::CustomContextMenu);
}

// Keeps unchecked rows too, with their state, unlike CheckedPaths.
std::vector<ListRow> ListRows(const CListCtrlEx& list) {
    std::vector<ListRow> rows;
    for (int row = 0; row < list.GetItemCount(); ++row) {
        rows.push_back({ToUtf8(list.GetItemText(row, 0)), list.GetCheck(row)});
    }
    return rows;
}

int ListCtrlRows::RowCount() const {
    int count = 0;
    // The test belongs inside the lambda: on the list's own thread it cannot be destroyed between
    // test and use. Writing to the local by reference works because the caller waits for the
    // lambda.
    RunOnUiThread([&] { count = list_ ? list_->GetItemCount() : 0; });
    return count;
}

bool ListCtrlRows::IsRowChecked(int row) const {
    bool checked = false;
    RunOnUiThread([&] { checked = list_ && list_->GetCheck(row); });
    return checked;
}

std::string ListCtrlRows::RowPath(int row) const {
    std::string path;
    RunOnUiThread([&] {
        if (list_) path = ToUtf8(list_->GetItemText(row, 0));
    });
    return path;
}

void ListCtrlRows::SelectRowByPath(const std::string& path) {
    RunOnUiThread([&] {
        // The ui:: prefix reaches the free function, which this method's own name would otherwise
        // hide.
        if (list_) ui::SelectRowByPath(*list_, QString::fromStdString(path));
    });
}

void ListCtrlRows::SelectRowsOfKind(ImageKind kind) {
    RunOnUiThread([&] {
        if (list_) ui::SelectRowsOfKind(*list_, kind);
    });
}

void ListCtrlRows::ClearRowColours() {
    RunOnUiThread([&] {
        if (!list_) return;
        list_->ClearRowColours();
        list_->viewport()->update();
    });
}

void ListCtrlRows::MarkRow(int row) {
    RunOnUiThread([&] {
        if (list_) list_->MarkRow(row);
    });
}

QStringList DroppedPaths(const QMimeData* data) {
    QStringList paths;
    if (data == nullptr) return paths;
    for (const QUrl& url : data->urls()) {
        // Native separators, here and in PickFilesToAdd, give one file one spelling; FindRowByPath
        // compares plain text.
        if (url.isLocalFile()) paths.append(QDir::toNativeSeparators(url.toLocalFile()));
    }
    return paths;
}

// Exactly limit paths pass without a message. With the default of 64, 70 chosen paths bring the
// message and the first 64 are returned.
QStringList LimitChosenFiles(const QStringList& chosen, Reporter& reporter, int limit) {
    if (chosen.size() <= limit) return chosen;
    reporter.ShowMessage(MsgF(msg::kTooManyFilesAtOnce, limit));
    return chosen.mid(0, limit);
}

QStringList PickFilesToAdd(QWidget* parent, const QStringList& filters) {
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setNameFilters(filters);
    const QString start = PickerStartFolder({});
    if (!start.isEmpty()) dialog.setDirectory(start);
    if (dialog.exec() != QDialog::Accepted) return {};
    QStringList chosen;
    for (const QString& path : dialog.selectedFiles())
        chosen.append(QDir::toNativeSeparators(path));
    // A cancelled dialog has returned above, so it leaves the remembered folder as it was.
    if (!chosen.isEmpty()) RememberPickerFolder(chosen.first());
    return chosen;
}

}  // namespace vz::ui
