#pragma once

#include <QString>
#include <QStringList>
#include <string>

#include "formats/loaded_images.h"
#include "ui/view_context.h"

class QCheckBox;
class QLineEdit;

namespace vz::ui {

class BrowseEdit;
class CListCtrlEx;

// The merge view: the image list with its add rules, the output path and the calibration NV
// check box; Start runs the combined image writer on this thread, keeping the window painted
// while it writes. Controls: "listMergeFiles" (1003), "editOutput" (1032), "checkCalibrationNv"
// (1077), hidden "editInternalVersion" (1040) and "editExternalVersion" (1042).
class CMergeView : public OperationView {
    Q_OBJECT
  public:
    static constexpr int kDialogId = 319;
    static constexpr int kAddCommand = 32801;
    static constexpr int kDeleteCommand = 32802;
    static constexpr int kClearCommand = 32810;
    static constexpr int kSelectAllCommand = 32811;
    static constexpr int kPropertiesCommand = 32839;
    static constexpr int kStartCommand = 32803;
    static constexpr int kStopCommand = 32804;
    static constexpr int kContextMenu = 324;
    static constexpr int kMaxAddedFiles = 64;

    CMergeView(ViewContext& ctx, QWidget* parent = nullptr);
    // Saves CombineFileInfo.ini.
    ~CMergeView() override;

    void OnCommand(int commandId) override;
    bool IsCommandEnabled(int commandId) const override;
    // Select all shows pressed while every row is ticked.
    bool IsCommandChecked(int commandId) const override;

    // The add rule of the add dialog, the drop and the list file.
    void AddMergeFile(const QString& path, bool leaveUnselected, bool ticked);
    void AddFiles(const QStringList& paths, bool limited);
    // The start command; true when the combined image was written.
    bool Start();
    void DeleteSelectedRows();
    void ClearRows();
    void ToggleAllChecks();

    CListCtrlEx* list() const { return list_; }
    int busy() const { return busy_; }
    bool calibrationNv() const { return calibrationNv_ != 0; }

  signals:
    void mergeFinished(bool written);

  protected:
    // While the writer runs, closing the window would delete this view under it.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void AddWithDialog();
    void ShowContextMenu(const QPoint& at);
    void LoadListFile();
    void SaveListFile() const;
    bool AllChecked() const;
    bool CalibrationRow(int row) const;
    // 102 while the box is clear, else the 101 question; true when the row may go in.
    bool CalibrationRowAllowed(int row);
    // A calibration row the operator ticked stays ticked only when it may go in.
    void VetTickedRow(int row);
    // Start's refusal of a ticked calibration row while the box is clear; the row is selected.
    bool RefusedCalibrationRow();

    ViewContext& ctx_;
    CListCtrlEx* list_;
    BrowseEdit* output_;
    QCheckBox* calibrationBox_;
    QLineEdit* internalVersion_;
    QLineEdit* externalVersion_;
    int calibrationNv_ = 0;
    int busy_ = 0;
    bool loading_ = false;  // the saved list is being read back
    bool vetting_ = false;  // check boxes set by the view itself
    // The boot files a merge loads: its own, so that a merge never replaces what a running
    // device session has loaded.
    LoadedImages images_;
};

}  // namespace vz::ui
