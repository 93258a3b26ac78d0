#pragma once

#include <QStringList>
#include <memory>
#include <thread>

#include "config/list_file.h"
#include "ui/view_context.h"

class QMenu;

namespace vz::ui {

class CListCtrlEx;
class ListCtrlRows;

// What the erase and get-information views share: a file list of the device's loader files
// (TLoader, TBoot and partition table, or one combined image), its Add/Delete context menu,
// dropped files, the saved list, and the session thread they start.
class CBootFileListView : public OperationView {
    Q_OBJECT
  public:
    static constexpr int kAddItem = 1125;
    static constexpr int kDeleteItem = 1126;
    static constexpr int kMaxAddedFiles = 64;

    ~CBootFileListView() override;

    CListCtrlEx* fileList() const { return files_; }
    // A TLoader, TBoot or partition table file joins at the end, a combined image at the top,
    // checked; other files are ignored. No duplicate check.
    virtual void AddFile(const QString& path);
    // What Add does with the paths chosen in its dialog.
    void AddFiles(const QStringList& paths);
    void DropFiles(const QStringList& paths);
    // Removes the selected rows of the file list.
    virtual void DeleteSelectedFiles();

  protected:
    CBootFileListView(ViewContext& ctx, ListFile listFile, MessageId heading, int width,
                      QWidget* parent);
    // The rows saved last time, then the view's own reaction to them.
    void LoadSavedList();
    bool SessionRuns() const;
    // 221 with the caption 243 when a session runs.
    bool RefusedWhileSessionRuns();
    // Whether the context menu's items are available.
    virtual bool MenuItemEnabled(int item) const;
    void ShowFileMenu(const QPoint& globalPos);

    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

    ViewContext& ctx_;
    CListCtrlEx* files_;
    std::shared_ptr<ListCtrlRows> rows_;
    std::thread thread_;

  private:
    ListFile listFile_;
    QMenu* fileMenu_;
};

}  // namespace vz::ui
