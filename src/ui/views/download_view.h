#pragma once

#include <QStringList>
#include <memory>
#include <thread>

#include "config/list_file.h"
#include "jobs/download_job.h"
#include "ui/view_context.h"

class QMenu;

namespace vz::ui {

class CListCtrlEx;
class ListCtrlRows;

// The download view: the list of image files (list "listFiles", 1003) whose checked rows the
// download job writes to the device. The list is kept in config/DownloadFilePath.ini.
class CDownloadView : public OperationView, public ListCountSource, public SessionSizeSource {
    Q_OBJECT
  public:
    static constexpr int kDialogId = 316;
    static constexpr int kContextMenuId = 322;
    static constexpr int kAdd = 32790;
    static constexpr int kDelete = 32791;
    static constexpr int kClear = 32809;
    static constexpr int kSelectAll = 32808;
    static constexpr int kProperties = 32825;
    static constexpr int kStart = 32795;
    static constexpr int kStop = 32796;
    static constexpr int kMaxAddedFiles = 64;

    // listFile: where the list is kept; the production line keeps its release the same way.
    CDownloadView(ViewContext& ctx, QWidget* parent = nullptr,
                  ListFile listFile = ListFile::Download);
    // Saves the list. A running job is not waited for; it sees an empty list from then on.
    ~CDownloadView() override;

    void OnCommand(int commandId) override;
    bool IsCommandEnabled(int commandId) const override;
    bool IsCommandChecked(int commandId) const override;

    int CheckedRowCount() const override;
    int RowCount() const override;
    // The checked files' sizes: what a download sends, its loaders included.
    std::uint64_t PlannedSessionBytes() const override;

    CListCtrlEx* list() const { return list_; }
    // The one way rows enter the list. select false: the new row is selected and focused.
    void AddDownloadRow(const QString& path, bool select, bool check);
    // What Add does with the paths chosen in its dialog.
    void AddFiles(const QStringList& paths);
    // What a drop of these files does.
    void DropFiles(const QStringList& paths);

    // The start command; true when the job was started.
    bool StartDownload();
    const DownloadPlan& plan() const { return plan_; }

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void LoadSavedList();
    void DeleteSelected();
    void ClearList();
    void ToggleAllChecks();
    void ShowProperties();
    void ShowContextMenu(const QPoint& globalPos);
    bool SessionRuns() const;
    bool Refused(const QString& path);

    ViewContext& ctx_;
    ListFile listFile_;
    CListCtrlEx* list_;
    QMenu* contextMenu_;
    std::shared_ptr<ListCtrlRows> rows_;
    DownloadPlan plan_;
    std::thread thread_;
};

}  // namespace vz::ui
