#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "config/list_file.h"
#include "jobs/download_job.h"
#include "ui/views/list_ctrl_ex.h"

class QMimeData;
class QWidget;

namespace vz::ui {

// Runs f on the user-interface thread: at once when called there, else queued while the
// calling worker waits. The user-interface thread never waits for a worker, so this cannot
// deadlock.
void RunOnUiThread(const std::function<void()>& f);

// The row whose first-column text equals path, letter case ignored; -1 when none.
int FindRowByPath(const CListCtrlEx& list, const QString& path);
// Focus to the list, every row deselected, then the row of path selected, focused and shown.
void SelectRowByPath(CListCtrlEx& list, const QString& path);
// Focus to the list, every row deselected, then every row of that kind selected and focused.
void SelectRowsOfKind(CListCtrlEx& list, ImageKind kind);
// The first-column texts of the checked rows, top to bottom.
std::vector<std::string> CheckedPaths(const CListCtrlEx& list);

// The one-column file list of the views: check boxes, grid lines, full-row selection.
void SetUpFileList(CListCtrlEx& list, const QString& heading, int width);

std::vector<ListRow> ListRows(const CListCtrlEx& list);

// A view's file list as the jobs see it. It may outlive the list (a job that still runs when
// its view closes): then it has no rows and selects nothing. Every call may come from a
// worker thread; it is carried out on the user-interface thread.
class ListCtrlRows final : public DownloadListView {
  public:
    explicit ListCtrlRows(CListCtrlEx* list) : list_(list) {}
    int RowCount() const override;
    bool IsRowChecked(int row) const override;
    std::string RowPath(int row) const override;
    void SelectRowByPath(const std::string& path) override;
    void SelectRowsOfKind(ImageKind kind) override;
    void ClearRowColours() override;
    void MarkRow(int row) override;

  private:
    QPointer<CListCtrlEx> list_;
};

// The local paths of dropped files, in drop order.
QStringList DroppedPaths(const QMimeData* data);

// A multi-selection open-file dialog (Qt's "Name (*.ext)" filters) that starts in the folder
// last used; the chosen paths in order.
QStringList PickFilesToAdd(QWidget* parent, const QStringList& filters);
// At most limit of the chosen paths; when more were chosen, message 349 says so.
QStringList LimitChosenFiles(const QStringList& chosen, Reporter& reporter, int limit = 64);

}  // namespace vz::ui
