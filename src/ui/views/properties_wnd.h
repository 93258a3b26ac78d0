#pragma once

#include <QWidget>

#include "ui/view_context.h"

class QAction;
class QComboBox;
class QLineEdit;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace vz::ui {

// Whether an account of this level may change what later sessions use: the property pane's
// values and the TLoader address. Level 0 sees them only.
bool MaySetSessionSettings(int accountLevel);

// The environment property pane: the download port's line settings and the TLoader and TBoot
// load addresses of the running process, shown in a two-group grid. Nothing is saved.
// Controls: "propertyGrid", "comboBaudRate", "comboParity", "comboDataBits", "comboStopBits",
// "editTLoaderAddress", "editTBootAddress", "comboFastReplies", "comboVerifyAfterWrite"
// (0 off, 1 on), toolbar "propertiesToolBar" with the actions
// "actionEditMode" (32816), "actionApply" (32784) and "actionRefresh" (32817).
class CPropertiesWnd : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kToolbarId = 320;
    static constexpr int kEditModeCommand = 32816;
    static constexpr int kApplyCommand = 32784;
    static constexpr int kRefreshCommand = 32817;

    CPropertiesWnd(ViewContext& ctx, QWidget* parent = nullptr);

    void OnCommand(int commandId);
    bool IsCommandEnabled(int commandId) const;
    QAction* action(int commandId) const;

    void SetEditMode(bool on);
    bool editMode() const { return editMode_ != 0; }
    bool modified() const { return modified_ != 0; }
    // Stores the shown values; refused with a message while a device session runs, since the
    // session reads them.
    bool Apply();
    void Refresh();

  private:
    void BuildToolBar();
    void BuildGrid();
    QTreeWidgetItem* AddGroup(MessageId caption);
    void AddRow(QTreeWidgetItem* group, MessageId caption, QWidget* editor);
    void WatchUserEdits();
    void FitWidthToContents();
    void MarkModified();
    void UpdateActions();
    void UpdateBold();
    QStringList ShownTexts() const;

    ViewContext& ctx_;
    QToolBar* toolBar_;
    QAction* editModeAction_;
    QAction* applyAction_;
    QAction* refreshAction_;
    QTreeWidget* grid_;
    QComboBox* baudRate_;
    QComboBox* parity_;
    QComboBox* dataBits_;
    QComboBox* stopBits_;
    QLineEdit* tloaderAddress_;
    QLineEdit* tbootAddress_;
    QComboBox* fastReplies_;
    QComboBox* verifyAfterWrite_;
    QStringList shown_;  // the texts of the last Refresh or Apply, for the bold marks
    int editMode_ = 0;
    int modified_ = 0;
};

}  // namespace vz::ui
