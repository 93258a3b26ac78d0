#pragma once

#include <QDockWidget>
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QToolBar>
#include <map>
#include <memory>

#include "catalogue/message_catalogue.h"
#include "ui/shell/output_wnd.h"
#include "ui/shell/session_result.h"
#include "ui/shell/view_table.h"
#include "ui/view_context.h"

namespace vz::ui {

class CWorkerReporter;

// What the main frame needs from the application object.
class ShellHost {
  public:
    virtual ~ShellHost() = default;
    virtual ViewContext& Context() = 0;
    virtual Language LanguageChoice() const = 0;
    virtual void SwitchLanguage(Language language) = 0;
    virtual void SwitchAccount() = 0;
    // An information box with the caption "Vezodeviru".
    virtual void Inform(const QString& text) = 0;
};

// One operation view's MDI child: its toolbar on top, the view below.
class CViewFrame : public QMdiSubWindow {
    Q_OBJECT

  public:
    CViewFrame(const ViewSlot& slot, std::unique_ptr<OperationView> view, QWidget* parent);

    const ViewSlot& slot() const { return slot_; }
    OperationView* view() const { return view_; }
    QToolBar* toolBar() const { return toolBar_; }
    // Null for a view without a device session.
    CResultArea* resultArea() const { return result_; }
    // Enables the buttons as the view says.
    void UpdateToolbar();
    // The toolbar button the main window's key stands for; null when none is enabled.
    QAction* ActionForKey(const QKeySequence& key) const;

  signals:
    void commandRun();

  private:
    const ViewSlot& slot_;
    QToolBar* toolBar_;
    CResultArea* result_ = nullptr;
    OperationView* view_;
    QTimer updateTimer_;
};

// The program's MDI main window: menus, the view frames as tabs, the output and property
// panes, the status bar with its progress bar, and the receiver of the worker messages.
class CMainFrame : public QMainWindow {
    Q_OBJECT

  public:
    static constexpr int kStatusTimerMs = 1000;

    explicit CMainFrame(ShellHost& host, CWorkerReporter& reporter, QWidget* parent = nullptr);
    ~CMainFrame() override;

    // Opens the view of the command or brings its frame to the top; null when the view is not
    // part of the build.
    CViewFrame* OpenView(int command);
    CViewFrame* ViewFrame(int command) const;
    int OpenFrameCount() const;
    // Closes every view frame and both panes, and stops the one-second timer.
    void CloseAllViews();
    // The views of the account level, the two panes (property pane hidden), the timer.
    void ReopenForLevel();
    // Menus, captions and icons from the active resource set.
    void RebuildFromPack();

    bool IsCommandEnabled(int command) const;
    void RunCommand(int command);
    // The menu item of a command of the main menu; null when it has none.
    QAction* CommandAction(int command) const;

    QMdiArea* mdiArea() const { return mdi_; }
    COutputWnd* outputPane() const { return output_; }
    QDockWidget* propertyPane() const { return properties_; }
    QProgressBar* progressBar() const { return progress_; }
    bool progressShown() const { return progressShown_; }
    QLabel* statusPane(int index) const;
    QToolBar* mainToolBar() const { return mainToolBar_; }
    void StartStatusTimer();
    void UpdateStatusCount();
    // The next activation of another view is the user's choice (a tab, a view command); any
    // other activation, such as the focus moving into another view, is undone.
    void RequestViewSwitch();
    // Ctrl+Tab and Ctrl+Shift+Tab: the next or previous tab, as a click on it would.
    void SwitchViewBy(int step);

    // While a device session runs: asks whether to stop it, and on Yes stops it and waits
    // (bounded) for its thread to end. True when nothing runs any more or it was never running.
    bool ConfirmStopRunningSession(bool forOwner,
                                   MessageId question = msg::kAskStopRunningSession);
    const SessionTracker& tracker() const { return tracker_; }
    // Status pane 0 between actions: the last session's result, else the idle prompt.
    QString IdlePrompt() const;

    // Window size, position, dock sizes and the active view, in config/Window.ini.
    void SaveLayout() const;
    // False when nothing was saved; the active view then is the download view.
    bool RestoreLayout();
    void ActivateDefaultView();
    void SetDetailedLog(bool on);

  protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void BuildMenus();
    void BuildStatusBar();
    void BuildMainToolBar();
    void ShowWindowList();
    void CreatePanes();
    void UpdateCommandStates();
    void OnSubWindowActivated(QMdiSubWindow* window);
    void ApplyDeactivation(CViewFrame& frame);
    void UpdateTitle();
    void OpenHelpDocument(const char* fileName, int missingTextId);
    void ShowReleaseNotes(const QString& path);
    QAction* AddCommand(QMenu* menu, int command);
    void AddKeyRoutes();
    void RouteKey(const QKeySequence& key);
    bool SessionBelongsTo(const CViewFrame& frame) const;
    void AskBeforeLeaving(CViewFrame* previous, QMdiSubWindow* target);
    void WatchSession();
    void BeginTracking();
    void EndTracking();
    void ShowSessionResult();
    void OnLogLine(const QString& text, LineMode mode);
    QString LayoutFile() const;
    QString ResultPrompt() const;
    QString LogFileLine() const;
    // True while a view runs work of its own that a close would cut short (a production line).
    bool AnyViewBusy() const;

    ShellHost& host_;
    CWorkerReporter& reporter_;
    QMdiArea* mdi_;
    std::map<int, QPointer<CViewFrame>> frames_;
    QPointer<CViewFrame> lastActive_;
    QPointer<COutputWnd> output_;
    QPointer<QDockWidget> properties_;
    QPointer<QDialog> releaseNotes_;
    std::map<int, QAction*> actions_;
    QLabel* panes_[2] = {nullptr, nullptr};
    QWidget* progressPane_ = nullptr;
    QProgressBar* progress_ = nullptr;
    bool progressShown_ = false;
    QTimer statusTimer_;
    QToolBar* mainToolBar_ = nullptr;
    bool switchRequested_ = false;
    bool stopConfirmed_ = false;
    bool closing_ = false;
    QTimer sessionWatch_;
    SessionTracker tracker_;
    CSessionLog sessionLog_;
    QString logFolder_;
    bool showResult_ = false;  // status pane 0 tells the last result until the next action
    QPointer<CViewFrame> owner_;
    int ownerCommand_ = 0;
    bool detailedLog_ = false;
};

}  // namespace vz::ui
