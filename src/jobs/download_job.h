#pragma once

#include <string>
#include <vector>

#include "jobs/device_task.h"
#include "jobs/nv_rebuild.h"
#include "protocol/session_worker.h"

namespace vz {

// The download view's file list as the download start and the job see it. The job thread
// calls the selection and colour operations; a view carries them out on its own thread and
// returns when they are done.
class DownloadListView : public RowSelector {
  public:
    virtual int RowCount() const = 0;
    virtual bool IsRowChecked(int row) const = 0;
    virtual std::string RowPath(int row) const = 0;
    virtual void ClearRowColours() = 0;
    // Paints the row red (RGB 255, 0, 0): its image touches calibration NV data.
    virtual void MarkRow(int row) = 0;
};

// The row whose text equals path, letter case ignored; -1 when none.
int FindRowByPath(const DownloadListView& view, const std::string& path);

// A get-information command ("getvar plat") that a caller wants answered once TBoot runs,
// before anything is written. A failing query is noted and the download goes on.
struct DeviceQuery {
    std::string command;
    bool answered = false;
    std::string answer;  // the device's reply text
};

// The queries a download asks for a unit's record: the platform and the serial number.
std::vector<DeviceQuery> UnitRecordQueries();

// What the download start found in the checked rows, for the job.
struct DownloadPlan {
    // The images and combined images of the checked rows; the job adds the NV images.
    DownloadRequest download;
    ListedFiles listed;     // the boot kinds, ready images and product.ini rows
    NvMemberFiles members;  // the NV member files, sorted into their lists
    int nvroMemberCount = 0;
    int imagefsMemberCount = 0;
    std::vector<DeviceQuery>* queries = nullptr;  // none when null
};

// The download Start command up to the thread start: refuses while a session runs (221) or
// with an empty list (223), starts the plan afresh, classifies the checked rows, checks them
// (message boxes, offending rows selected) and loads the boot images. Succeeds when the job
// may start; refusals are reported.
Status PrepareDownload(DeviceSession& session, DownloadListView& view, DownloadPlan& plan);

// The download job's thread body: loader stages, the NV image rebuilds (with the device's
// partition read back when no old image is at hand), the fit check, the calibration question,
// then the download session. Succeeds when the download session did; failures are reported,
// and a No to the calibration question is Fault::Stopped.
Status DownloadJob(DeviceSession& session, const DownloadPlan& plan, DownloadListView& view);

// Marks the rows of the download's images that touch calibration NV data (partition
// nvro or nvrofs); combined: the first item is the combined image, marked when one of its
// entries does. True when any image touches it, with or without a row.
bool MarkCalibrationRows(DownloadListView& view, const std::vector<tag_downloaditem>& images,
                         bool combined, Reporter& reporter);

// A download list for the command line: every file is a checked row; selected rows are named
// in log lines, row colours are not kept.
class FileListView final : public DownloadListView {
  public:
    FileListView(std::vector<std::string> files, Reporter& reporter)
        : files_(std::move(files)), reporter_(reporter) {}
    int RowCount() const override { return static_cast<int>(files_.size()); }
    bool IsRowChecked(int) const override { return true; }
    std::string RowPath(int row) const override { return files_.at(static_cast<std::size_t>(row)); }
    void SelectRowByPath(const std::string& path) override;
    void SelectRowsOfKind(ImageKind kind) override;
    void ClearRowColours() override { marked_.clear(); }
    void MarkRow(int row) override { marked_.push_back(row); }
    const std::vector<int>& MarkedRows() const { return marked_; }

  private:
    std::vector<std::string> files_;
    Reporter& reporter_;
    std::vector<int> marked_;
};

// The whole download for a front end on a DeviceTask: PrepareDownload, then the job on the
// session thread, waited for. queries, when given, are asked before the images are written.
Status RunDownloadTask(DeviceTask& task, DownloadListView& view,
                       std::vector<DeviceQuery>* queries = nullptr);

}  // namespace vz
