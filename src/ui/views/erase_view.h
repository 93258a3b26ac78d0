#pragma once

#include <string>
#include <vector>

#include "ui/views/boot_file_list_view.h"

namespace vz::ui {

// The erase view: the loader files ("listFiles", 1060) and the partitions of the checked
// partition table or combined image ("listPartitions", 1058); Start erases the checked
// partitions in one session. The file list is kept in config/EraseFileInfo.ini.
class CEraseView : public CBootFileListView {
    Q_OBJECT
  public:
    static constexpr int kDialogId = 320;
    static constexpr int kStart = 32818;
    static constexpr int kStop = 32853;
    static constexpr int kStopToo = 32819;
    static constexpr int kSelectAllPartitions = 32852;

    CEraseView(ViewContext& ctx, QWidget* parent = nullptr);

    void OnCommand(int commandId) override;
    bool IsCommandEnabled(int commandId) const override;
    bool IsCommandChecked(int commandId) const override;

    void AddFile(const QString& path) override;
    void DeleteSelectedFiles() override;

    CListCtrlEx* partitionList() const { return partitions_; }
    const std::vector<std::string>& listedPartitions() const { return listed_; }
    // Refills the partition list from the first checked partition table or combined image;
    // skipped while a session runs.
    void ReloadPartitions();
    // The start command; true when the session was started.
    bool Start();

  protected:
    bool MenuItemEnabled(int item) const override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void ToggleAllPartitions();

    CListCtrlEx* partitions_;
    std::vector<std::string> listed_;
    bool filling_ = false;  // rows changed by the view itself, not by a click
};

}  // namespace vz::ui
