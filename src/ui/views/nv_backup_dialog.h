#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "config/nv_backup_list.h"
#include "ui/view_context.h"

class QLineEdit;

namespace vz::ui {

class BrowseEdit;
class CListCtrlEx;

// The list entry editor: one NVBackup.ini entry's file name ("editFileName", a plain name
// inside the backup folder), partition ("editPartition"), start offset ("editOffset", masked
// "0X" and eight hexadecimal places) and length ("editLength", hexadecimal), with the buttons
// "buttonOk" and "buttonCancel". OK refuses a file name that would leave the backup folder,
// a length that is not hexadecimal or is 0, and a partition that the loaded table does not
// have (tablePartitions; empty when no table is loaded), with a message, and stays open with
// the field in question focused.
class CDlgListEntry : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kDialogId = 356;

    CDlgListEntry(const NvBackupEntry& entry, Reporter& reporter,
                  std::vector<std::string> tablePartitions = {}, QWidget* parent = nullptr);

    // The edited entry (its check unchanged); meaningful after the dialog was accepted.
    const NvBackupEntry& entry() const { return entry_; }
    // OK: true when the texts were taken.
    bool Accept();

  private:
    bool Refuse(const std::string& message, QWidget* field);

    NvBackupEntry entry_;
    Reporter& reporter_;
    std::vector<std::string> tablePartitions_;
    BrowseEdit* fileName_;
    QLineEdit* partition_;
    QLineEdit* offset_;
    QLineEdit* length_;
};

// The NV backup list editor: the entries of NVBackup.ini in "listNvBackup" (check, file name,
// partition, address, length). A changed check is written at once; a double click (or Enter)
// edits the row in the list entry editor and writes the entry at once. Entries are neither
// added nor removed. Closed with its close box or Escape.
class CDlgNvBackup : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kDialogId = 355;

    CDlgNvBackup(ViewContext& ctx, QWidget* parent = nullptr);

    CListCtrlEx* list() const { return list_; }
    // Opens the list entry editor on the row; true when the entry was changed and written.
    bool EditRow(int row);
    // Takes the entry for the row as the editor would: the row shows it and NVBackup.ini
    // holds it. False (with a message) when the file could not be written.
    bool ApplyEntry(int row, const NvBackupEntry& entry);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void ShowEntry(int row, const NvBackupEntry& entry);

    ViewContext& ctx_;
    CListCtrlEx* list_;
    std::vector<NvBackupEntry> entries_;
    bool filling_ = false;
};

}  // namespace vz::ui
