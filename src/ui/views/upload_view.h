#pragma once

#include <QString>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

class QGroupBox;

#include "jobs/upload_job.h"
#include "ui/views/boot_file_list_view.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;

namespace vz::ui {

class BrowseEdit;
class CListCtrlEx;

// The upload view: the boot file list, single upload of one partition range into a file or
// the one-key NV backup into a folder, and the upload job on the session's thread. Controls:
// "listFiles" (1061), "radioSingle" (1027), "comboPartition" (1011), "editOffset" (1035),
// "editLength" (1012), "editSavePath" (1032), "radioNvBackup" (1028), "editBackupFolder"
// (1033), "buttonNvItems" (1066).
class CUploadView : public CBootFileListView {
    Q_OBJECT
  public:
    static constexpr int kDialogId = 318;
    static constexpr int kStartCommand = 32813;
    static constexpr int kStopCommand = 32814;
    // The boot-file list's Add (Ctrl+O) and Delete, on the toolbar as in the download view.
    static constexpr int kAddCommand = 32790;
    static constexpr int kDeleteCommand = 32791;

    CUploadView(ViewContext& ctx, QWidget* parent = nullptr);

    void OnCommand(int commandId) override;
    bool IsCommandEnabled(int commandId) const override;

    // The start command; false when a check refused or the job could not be started.
    bool Start();
    void Stop();
    // The add rule of the drop and the add dialog: the loader files, a combined image (at the
    // top) and product.ini; nothing said about others. A table refreshes the partition list.
    void AddFile(const QString& path) override;
    void DeleteSelectedFiles() override;
    void SetMode(UploadMode mode);
    UploadMode mode() const { return mode_; }
    // Opens the NV backup list editor.
    void EditNvBackupList();

    CListCtrlEx* list() const { return fileList(); }
    QStringList partitionNames() const { return names_; }
    // The job's thread has returned and no session runs.
    bool idle() const;

    // The offset edit's text as the start reads it: lower case, "0x" removed, every blank
    // place "_" read as "0", then hexadecimal (anything else gives 0).
    static std::uint32_t ParseOffsetText(const QString& text);

  signals:
    // The upload job's thread has ended; ok when the job succeeded.
    void uploadFinished(bool ok);

  protected:
    bool MenuItemEnabled(int item) const override;
    void showEvent(QShowEvent* event) override;

  private:
    QGroupBox* BuildSingleGroup();
    // A length that is no decimal number in (0, 2^32) is said to be one, at the length.
    bool RefusedLengthText();
    QGroupBox* BuildBackupGroup();
    void RefreshPartitionList();
    // Shown in a main window whose bottom panes leave the form too little height: the panes
    // give it back, down to their own minimum; below that the form scrolls.
    void ClaimTheFormsHeight();
    void Focus(UploadField field);

    QRadioButton* single_;
    QRadioButton* backup_;
    QComboBox* partition_;
    QLineEdit* offset_;
    QLineEdit* length_;
    BrowseEdit* savePath_;
    BrowseEdit* folder_;
    QPushButton* nvItems_;
    QWidget* form_;
    QScrollArea* scroll_;
    UploadMode mode_ = UploadMode::Single;
    QStringList names_;
    bool filling_ = false;
    QTimer watch_;
};

}  // namespace vz::ui
