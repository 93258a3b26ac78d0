/*
 * Builds the main window: tabbed views, each in a CViewFrame with its own toolbar, around a log
 * pane, a property pane, a status bar and menus with texts from the active pack. Menu and main
 * toolbar commands go through RunCommand; a change of view is announced by RequestViewSwitch and
 * judged in OnSubWindowActivated, which asks before a running session is left. Worker events
 * arrive in event() and, with the WatchSession timer, begin and end the tracking of a session,
 * whose result is shown in the view that owns it. CloseAllViews and ReopenForLevel remake the
 * views while the log pane stays.
 */
#include "ui/shell/main_frame.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QKeySequence>
#include <QListWidget>
#include <QMenuBar>
#include <QSettings>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTabBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <string>

#include "common/log_stamp.h"
#include "common/text.h"
#include "config/comm_env.h"
#include "config/ini_file.h"
#include "jobs/tool_runner.h"
#include "ui/packs/language_pack.h"
#include "ui/shell/output_wnd.h"
#include "ui/shell/worker_reporter.h"
#include "ui/views/help_documents.h"
#include "ui/views/properties_wnd.h"

namespace vz::ui {

namespace {

namespace menu {
// A command number is also the key of its texts: 57665 is looked up as "menu.103.57665".
// kWindowList takes its label from the string table instead.
constexpr int kExit = 57665;
constexpr int kCommPort = 32775;
constexpr int kTLoaderAddr = 32855;
constexpr int kChinese = 32846;
constexpr int kEnglish = 32848;
constexpr int kSwitchAccount = 32866;
constexpr int kStatusBar = 59393;
constexpr int kUserGuide = 32837;
constexpr int kReleaseNotes = 32838;
constexpr int kAbout = 57664;
constexpr int kPropertyPaneToggle = 32787;
constexpr int kWindowList = 104;
}  // namespace menu

// Besides naming the text for a missing file, this number tells OpenHelpDocument that the document
// is the release notes.
constexpr int kReleaseNotesMissingText = 330;

constexpr int kMainToolBar = 103;

constexpr int kPropertyPaneId = 319;
constexpr int kDetailedLogCommand = 32901;
// Toolbar actions hold their key in this property and not as a shortcut, so it cannot clash with
// the window's own route for the same key.
constexpr char kKeyProperty[] = "vzKey";
const QKeySequence kAddKey(Qt::CTRL | Qt::Key_O);
// How long a stopped session may take to end before the program goes on without it.
constexpr int kStopWaitMs = 5000;
// A session that sends no line or progress is still noticed within this time.
constexpr int kSessionWatchMs = 250;
constexpr auto kLogKeptFor = std::chrono::hours(24 * 30);

QString MenuText(int command) {
    return PackText("menu.103." + std::to_string(command));
}

QString PopupText(const char* name) {
    return PackText(std::string("menu.103.popup.") + name);
}

// Command prompts are "status-bar prompt\ntooltip", from the catalogue or else the pack.
QString PromptPart(int command, bool tooltip) {
    QString text = Text(command);
    if (text.isEmpty()) text = PackText("command." + std::to_string(command));
    // "Opens a file\nOpen" gives "Opens a file" for the status bar and "Open" for the tooltip. A
    // text without a line break is all prompt and leaves the tooltip empty.
    const qsizetype split = text.indexOf(QLatin1Char('\n'));
    if (split < 0) return tooltip ? QString() : text;
    return tooltip ? text.mid(split + 1) : text.left(split);
}

// The keyboard path to the views' toolbar commands. A frame's keys act while the focus is
// inside that frame, so the same key serves every view.
QKeySequence ToolbarShortcut(int command) {
    // A key returned here must also be listed in AddKeyRoutes, or pressing it reaches no button.
    switch (command) {
        case 32795:  // download Start
        case 32813:  // upload Start
        case 32803:  // merge Start
        case 32818:  // erase and get-information Start
        case 32842:  // split
        case 32844:  // generate
        case 32874:  // production line Start
            return QKeySequence(Qt::Key_F5);
        case 32796:
        case 32814:
        case 32804:
        case 32819:
        case 32853:
        case 32875:
            return QKeySequence(Qt::SHIFT | Qt::Key_F5);
        case 32790:  // Add
        case 32801:
            return QKeySequence(Qt::CTRL | Qt::Key_O);
        case 32791:  // Delete
        case 32802:
            return QKeySequence(Qt::CTRL | Qt::Key_Delete);
        case 32809:  // Clear
        case 32810:
            return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Delete);
        case 32808:  // Select all
        case 32811:
        case 32852:
            return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A);
        case 32825:  // Properties
        case 32839:
            return QKeySequence(Qt::ALT | Qt::Key_Return);
        default:
            return {};
    }
}

// The fixed name covers a string table without the entry.
QString ApplicationTitle() {
    const QString title = Text(msg::kAppName);
    return title.isEmpty() ? QStringLiteral("Vezodeviru") : title;
}

}  // namespace

// Takes over the view: view_ is set from the pointer while the unique_ptr still owns it, and the
// ownership passes to the frame's body widget further down.
CViewFrame::CViewFrame(const ViewSlot& slot, std::unique_ptr<OperationView> view, QWidget* parent)
    : QMdiSubWindow(parent), slot_(slot), toolBar_(new QToolBar), view_(view.get()) {
    setObjectName(QStringLiteral("frame%1").arg(slot.frameId));
    // No system menu: the caption offers no close, minimise or maximise button.
    setWindowFlags(Qt::SubWindow | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setSystemMenu(nullptr);
    setWindowTitle(Text(slot.titleId));

    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    toolBar_->setObjectName(QStringLiteral("toolbar%1").arg(slot.frameId));
    toolBar_->setIconSize(QSize(24, 24));
    toolBar_->setMovable(false);
    for (int button : ToolbarButtons(slot.frameId)) {
        if (button == 0) {
            toolBar_->addSeparator();
            continue;
        }
        QAction* action = toolBar_->addAction(CommandIcon(button), PromptPart(button, true));
        // UpdateToolbar reads the command number back from here to ask the view for the button's
        // state.
        action->setData(button);
        action->setStatusTip(PromptPart(button, false));
        // The main window owns the keys and hands them to the active view's button, so they
        // act wherever the focus is.
        const QKeySequence key = ToolbarShortcut(button);
        QString tip = PromptPart(button, true);
        if (!key.isEmpty()) {
            action->setProperty(kKeyProperty, key);
            tip += QStringLiteral(" (%1)").arg(key.toString(QKeySequence::NativeText));
        }
        action->setToolTip(tip);
        connect(action, &QAction::triggered, this, [this, button] {
            // The command runs first, so the refresh sees the state it left, and the signal comes
            // last so that the main window can pick up a session the command started.
            view_->OnCommand(button);
            UpdateToolbar();
            emit commandRun();
        });
    }
    // Icon-only buttons need an icon; a pack without one still shows a usable button.
    for (QAction* action : toolBar_->actions()) {
        // One missing icon switches the whole toolbar to text, since the style applies to all its
        // buttons.
        if (!action->isSeparator() && action->icon().isNull()) {
            toolBar_->setToolButtonStyle(Qt::ToolButtonTextOnly);
            break;
        }
    }
    layout->addWidget(toolBar_);
    // Views of the other kinds have no result area, so code that uses resultArea() has to test for
    // null.
    if (slot.deactivation == Deactivation::StopOwnSession) {
        result_ = new CResultArea(body);
        layout->addWidget(result_);
    }
    // From here on Qt's parent owns the view and deletes it with the frame.
    view.release()->setParent(body);
    layout->addWidget(view_, 1);
    setWidget(body);

    // Sets the buttons now, as the timer's first tick is still 250 ms away.
    UpdateToolbar();
    // The views' busy flags change while jobs run; the buttons follow them.
    updateTimer_.setInterval(250);
    connect(&updateTimer_, &QTimer::timeout, this, &CViewFrame::UpdateToolbar);
    updateTimer_.start();
}

// Skips disabled buttons, so where two buttons share a key the enabled one answers; nullptr when
// none can.
QAction* CViewFrame::ActionForKey(const QKeySequence& key) const {
    for (QAction* action : toolBar_->actions()) {
        if (action->isSeparator() || !action->isEnabled()) continue;
        const QKeySequence own = action->property(kKeyProperty).value<QKeySequence>();
        if (!own.isEmpty() && own == key) return action;
    }
    return nullptr;
}

void CViewFrame::UpdateToolbar() {
    for (QAction* action : toolBar_->actions()) {
        if (action->isSeparator()) continue;
        const int command = action->data().toInt();
        action->setEnabled(view_->IsCommandEnabled(command));
        const bool pressed = view_->IsCommandChecked(command);
        // A button becomes checkable the first time its command reports pressed and stays so,
        // which lets a later refresh release it. Commands that are never pressed remain plain
        // buttons.
        if (pressed || action->isCheckable()) {
            action->setCheckable(true);
            action->setChecked(pressed);
        }
    }
}

CMainFrame::CMainFrame(ShellHost& host, CWorkerReporter& reporter, QWidget* parent)
    : QMainWindow(parent), host_(host), reporter_(reporter), mdi_(new QMdiArea(this)) {
    setObjectName(QStringLiteral("mainFrame"));
    // Overlapped window without the maximize box.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    mdi_->setObjectName(QStringLiteral("mdiArea"));
    mdi_->setViewMode(QMdiArea::TabbedView);
    mdi_->setTabPosition(QTabWidget::North);
    mdi_->setTabShape(QTabWidget::Rounded);
    mdi_->setTabsClosable(false);
    mdi_->setTabsMovable(false);
    mdi_->setDocumentMode(true);
    mdi_->setBackground(QBrush(Qt::white));
    setCentralWidget(mdi_);
    setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks);
    connect(mdi_, &QMdiArea::subWindowActivated, this, &CMainFrame::OnSubWindowActivated);

    // The panes must exist before the menus, because the docking menu takes over their toggle
    // actions.
    BuildStatusBar();
    CreatePanes();
    BuildMenus();
    BuildMainToolBar();
    setWindowTitle(ApplicationTitle());
    setWindowIcon(GroupIcon(103));

    statusTimer_.setInterval(kStatusTimerMs);
    connect(&statusTimer_, &QTimer::timeout, this, &CMainFrame::UpdateStatusCount);
    // Set after the status bar and panes are built, since the events that may now arrive write to
    // them.
    reporter_.SetReceiver(this);

    AddKeyRoutes();
    const QString program = QString::fromStdString(host_.Context().programFolder());
    logFolder_ = CSessionLog::LogFolder(program);
    CSessionLog::RemoveOld(logFolder_, kLogKeptFor);
    // Comes after the panes and menus so that the stored choice reaches both the log pane and the
    // menu item.
    SetDetailedLog(ReadDetailedLog(host_.Context().programFolder()));
    sessionWatch_.setInterval(kSessionWatchMs);
    connect(&sessionWatch_, &QTimer::timeout, this, &CMainFrame::WatchSession);
    sessionWatch_.start();
}

CMainFrame::~CMainFrame() {
    // Lines still queued for this window are freed with it; no new ones may arrive.
    reporter_.SetReceiver(nullptr);
    statusTimer_.stop();
    // The frames go here, while the members of this window still exist, and not later with the
    // base class's children.
    for (auto& [command, frame] : frames_) delete frame.data();
}

void CMainFrame::BuildStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("statusBar"));
    panes_[0] = new QLabel(Text(msg::kIdlePrompt));
    panes_[0]->setObjectName(QStringLiteral("statusPane0"));
    panes_[0]->setMinimumWidth(200);
    panes_[1] = new QLabel(QStringLiteral(" "));
    panes_[1]->setObjectName(QStringLiteral("statusPane1"));
    panes_[1]->setMinimumWidth(250);
    progressPane_ = new QWidget;
    progressPane_->setObjectName(QStringLiteral("statusPane2"));
    // The fixed width belongs to the holder, so the status bar does not shift when the progress
    // bar inside is shown or hidden.
    progressPane_->setFixedWidth(200);
    auto* layout = new QVBoxLayout(progressPane_);
    layout->setContentsMargins(2, 2, 2, 2);
    progress_ = new QProgressBar;
    progress_->setObjectName(QStringLiteral("progressBar"));
    progress_->setRange(0, 100);
    progress_->setTextVisible(false);
    progress_->hide();
    layout->addWidget(progress_);
    // Pane 0 is an ordinary widget, which a QStatusBar message would cover. Prompts are therefore
    // written into the label itself, see event().
    bar->addWidget(panes_[0], 1);
    bar->addPermanentWidget(panes_[1], 1);
    bar->addPermanentWidget(progressPane_, 0);
}

QLabel* CMainFrame::statusPane(int index) const {
    return (index == 0 || index == 1) ? panes_[index] : nullptr;
}

// Runs at construction and again from ReopenForLevel, after CloseAllViews has deleted the property
// pane.
void CMainFrame::CreatePanes() {
    // The log outlives language and account switches; only the property pane is made anew.
    if (!output_) {
        output_ = new COutputWnd(this);
        output_->SetDetailed(detailedLog_);
        addDockWidget(Qt::BottomDockWidgetArea, output_);
    }

    properties_ = new QDockWidget(Text(msg::kPropertiesTitle), this);
    // The object name identifies the pane in the saved window state, so a changed name loses its
    // stored place.
    properties_->setObjectName(QStringLiteral("propertyPane%1").arg(kPropertyPaneId));
    properties_->setWindowIcon(GroupIcon(kPropertyPaneId));
    properties_->setWidget(new CPropertiesWnd(host_.Context(), properties_));
    addDockWidget(Qt::BottomDockWidgetArea, properties_);
    // Puts the properties beside the log in the bottom area; the two then share one height.
    splitDockWidget(output_, properties_, Qt::Horizontal);
    properties_->hide();
    // The pane's grid asks for more height than a small window can spare: give the views back
    // what they need, and leave a pane the user made taller alone otherwise.
    connect(properties_, &QDockWidget::visibilityChanged, this, [this](bool visible) {
        if (!visible) return;
        // Waits for the event loop, so that the heights are measured after the layout has made
        // room for the pane.
        QTimer::singleShot(0, this, [this] {
            QWidget* central = centralWidget();
            if (central == nullptr) return;
            // If the views need 400 pixels and have 340, 60 are lacking and a log pane of 200
            // shrinks to 140. With nothing lacking, the user's heights stay.
            const int lacking = central->minimumSizeHint().height() - central->height();
            if (lacking > 0) {
                resizeDocks({output_}, {std::max(output_->height() - lacking, 0)}, Qt::Vertical);
            }
        });
    });
}

// Enters the action in actions_, through which UpdateCommandStates enables and checks it later.
QAction* CMainFrame::AddCommand(QMenu* menu, int command) {
    QAction* action = menu->addAction(MenuText(command));
    action->setData(command);
    action->setStatusTip(PromptPart(command, false));
    connect(action, &QAction::triggered, this, [this, command] { RunCommand(command); });
    actions_[command] = action;
    return action;
}

void CMainFrame::BuildMenus() {
    QMenuBar* bar = menuBar();
    bar->clear();
    // Emptied together with the bar, so that no entry is left for an action of the earlier menus.
    actions_.clear();

    QMenu* file = bar->addMenu(PopupText("file"));
    AddCommand(file, menu::kExit);

    QMenu* settings = bar->addMenu(PopupText("settings"));
    AddCommand(settings, menu::kCommPort);
    AddCommand(settings, menu::kTLoaderAddr);
    QMenu* language = settings->addMenu(PopupText("language"));
    // The check marks of both languages are set by UpdateCommandStates from the host's choice, not
    // by the click.
    AddCommand(language, menu::kChinese)->setCheckable(true);
    AddCommand(language, menu::kEnglish)->setCheckable(true);
    AddCommand(settings, menu::kSwitchAccount);
    settings->addSeparator();
    QAction* detailed = settings->addAction(Text(msg::kMenuDetailedLog));
    detailed->setCheckable(true);
    detailed->setChecked(detailedLog_);
    // Connected after setChecked, so building the menu does not call the slot. SetDetailedLog
    // checks the item in turn, but the repeated call finds the same value and changes nothing
    // more.
    connect(detailed, &QAction::toggled, this, &CMainFrame::SetDetailedLog);
    actions_[kDetailedLogCommand] = detailed;

    QMenu* view = bar->addMenu(PopupText("view"));
    for (int command : {32776, 32777, 32805, 32806, 32799, 32843, 32864, 32870}) {
        AddCommand(view, command);
    }
    view->addSeparator();
    QMenu* docking = view->addMenu(PopupText("docking"));
    if (output_) docking->addAction(output_->toggleViewAction());
    // This action belongs to the pane, so a new property pane needs the menus built again.
    if (properties_) docking->addAction(properties_->toggleViewAction());
    QAction* statusToggle = AddCommand(view, menu::kStatusBar);
    statusToggle->setCheckable(true);
    // The window list of the tabbed views; the catalogue text is its menu label.
    view->addSeparator();
    QAction* windows = view->addAction(Text(menu::kWindowList));
    windows->setData(menu::kWindowList);
    connect(windows, &QAction::triggered, this, [this] { RunCommand(menu::kWindowList); });
    actions_[menu::kWindowList] = windows;

    QMenu* help = bar->addMenu(PopupText("help"));
    AddCommand(help, menu::kUserGuide);
    AddCommand(help, menu::kReleaseNotes);
    help->addSeparator();
    AddCommand(help, menu::kAbout);

    for (QMenu* menu : {file, settings, language, view, docking, help}) {
        // Session, account level and visibility can change while a menu is closed, so the states
        // are worked out again each time one opens.
        connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandStates);
    }
    UpdateCommandStates();
}

void CMainFrame::BuildMainToolBar() {
    // The toolbar itself is made once and keeps its place and object name; a rebuild replaces just
    // the buttons.
    if (mainToolBar_ == nullptr) {
        mainToolBar_ = addToolBar(QString());
        mainToolBar_->setObjectName(QStringLiteral("toolbar%1").arg(kMainToolBar));
        mainToolBar_->setIconSize(QSize(16, 16));
        mainToolBar_->setMovable(false);
    }
    mainToolBar_->clear();
    for (int button : ToolbarButtons(kMainToolBar)) {
        if (button == 0) {
            mainToolBar_->addSeparator();
            continue;
        }
        QString prompt = Text(button);
        if (prompt.isEmpty()) prompt = PackText("command." + std::to_string(button));
        const qsizetype split = prompt.indexOf(QLatin1Char('\n'));
        // Without a line break the whole prompt serves as button text and as status tip, unlike
        // PromptPart, which would leave the text empty.
        QAction* action = mainToolBar_->addAction(CommandIcon(button),
                                                  split < 0 ? prompt : prompt.mid(split + 1));
        action->setData(button);
        action->setStatusTip(split < 0 ? prompt : prompt.left(split));
        connect(action, &QAction::triggered, this, [this, button] { RunCommand(button); });
    }
}

void CMainFrame::ShowWindowList() {
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("windowListDialog"));
    QString title = Text(menu::kWindowList);
    // "Windows(&W)..." becomes "Windows". The bracketed mnemonic goes first, because removing the
    // '&' before it would leave "(W)" behind.
    title.remove(QStringLiteral("(&W)"));
    title.remove(QStringLiteral("..."));
    title.remove(QLatin1Char('&'));
    dialog.setWindowTitle(title.trimmed());
    auto* list = new QListWidget(&dialog);
    list->setObjectName(QStringLiteral("listWindows"));
    // The rows follow the order of this copy, so the chosen row indexes straight back into it.
    const QList<QMdiSubWindow*> windows = mdi_->subWindowList();
    for (QMdiSubWindow* window : windows) list->addItem(window->windowTitle());
    // Without an active window indexOf gives -1 and no row is selected; the test after the dialog
    // then ends the method.
    list->setCurrentRow(static_cast<int>(windows.indexOf(mdi_->activeSubWindow())));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    connect(list, &QListWidget::itemActivated, &dialog, &QDialog::accept);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(list);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted) return;
    const int row = list->currentRow();
    if (row < 0 || row >= windows.size() || windows[row] == mdi_->activeSubWindow()) return;
    // The flag marks the activation below as the user's choice. It is lowered afterwards in case
    // no activation came to use it up.
    RequestViewSwitch();
    mdi_->setActiveSubWindow(windows[row]);
    switchRequested_ = false;
}

// Renews what the window itself shows. The view frames and the property pane take their texts when
// they are made, so they follow by being remade.
void CMainFrame::RebuildFromPack() {
    UpdateTitle();
    setWindowIcon(GroupIcon(103));
    panes_[0]->setText(IdlePrompt());
    if (output_) output_->setWindowTitle(Text(msg::kOutputTitle));
    BuildMenus();
    BuildMainToolBar();
}

// Decides for the menu states and for RunCommand alike, so a main toolbar button cannot run what
// the menu shows disabled.
bool CMainFrame::IsCommandEnabled(int command) const {
    ViewContext& ctx = host_.Context();
    if (const ViewSlot* slot = FindViewSlot(command)) {
        // A slot without a create function has no view to open. With minLevel 1, an account of
        // level 0 is refused and one of level 1 or 2 passes.
        return slot->create != nullptr && ctx.accountLevel >= slot->minLevel;
    }
    switch (command) {
        case menu::kCommPort:
            return false;
        case menu::kSwitchAccount:
            // A session already told to stop does not block the switch; RunCommand still asks and
            // waits if its thread is running.
            return ctx.session.Idle() || ctx.session.StopRequested();
        case menu::kTLoaderAddr:
            return FindDialogRunner(command) != nullptr && MaySetSessionSettings(ctx.accountLevel);
        case menu::kAbout:
            return FindDialogRunner(command) != nullptr;
        default:
            return true;
    }
}

void CMainFrame::UpdateCommandStates() {
    for (auto& [command, action] : actions_) action->setEnabled(IsCommandEnabled(command));
    const Language language = host_.LanguageChoice();
    if (QAction* a = CommandAction(menu::kChinese)) a->setChecked(language == Language::Chinese);
    if (QAction* a = CommandAction(menu::kEnglish)) a->setChecked(language == Language::English);
    // isHidden tells whether the bar was hidden itself; isVisible would also be false while the
    // main window is not shown yet.
    if (QAction* a = CommandAction(menu::kStatusBar)) a->setChecked(!statusBar()->isHidden());
    if (QAction* a = CommandAction(kDetailedLogCommand)) a->setChecked(detailedLog_);
}

QAction* CMainFrame::CommandAction(int command) const {
    auto found = actions_.find(command);
    return found == actions_.end() ? nullptr : found->second;
}

// Tries the views first, then the registered dialogs, then the commands handled here. A number
// known to none of them does nothing.
void CMainFrame::RunCommand(int command) {
    if (!IsCommandEnabled(command)) return;
    if (FindViewSlot(command) != nullptr) {
        OpenView(command);
        return;
    }
    if (DialogRunner run = FindDialogRunner(command)) {
        run(host_.Context(), this);
        // The dialog may have set a new TLoader address; the pane must not show the old one,
        // or a later Apply would put it back.
        if (properties_) {
            if (auto* pane = qobject_cast<CPropertiesWnd*>(properties_->widget())) pane->Refresh();
        }
        return;
    }
    switch (command) {
        case menu::kExit:
            close();
            break;
        case menu::kChinese:
        case menu::kEnglish: {
            const Language language =
                command == menu::kChinese ? Language::Chinese : Language::English;
            // Choosing the current language skips the question, as nothing has to stop for it. A
            // "No" to the question leaves the language as it is.
            if (language != host_.LanguageChoice() && !ConfirmStopRunningSession(false)) break;
            host_.SwitchLanguage(language);
            break;
        }
        case menu::kSwitchAccount:
            if (ConfirmStopRunningSession(false)) host_.SwitchAccount();
            break;
        case kDetailedLogCommand:
            SetDetailedLog(!detailedLog_);
            break;
        case menu::kStatusBar:
            // Shows the bar if it was hidden and hides it otherwise.
            statusBar()->setVisible(statusBar()->isHidden());
            break;
        case menu::kPropertyPaneToggle:
            if (properties_) properties_->setVisible(properties_->isHidden());
            break;
        case menu::kWindowList:
            ShowWindowList();
            break;
        case menu::kUserGuide:
            OpenHelpDocument("User Guide.pdf", 329);
            break;
        case menu::kReleaseNotes:
            OpenHelpDocument("ReleaseNote.md", kReleaseNotesMissingText);
            break;
        default:
            break;
    }
}

void CMainFrame::OpenHelpDocument(const char* fileName, int missingTextId) {
    const QString path =
        QString::fromStdString(host_.Context().programFolder()) + QLatin1Char('/') + fileName;
    // A missing file is reported together with the full path where it was looked for.
    if (!QFileInfo(path).isFile()) {
        host_.Inform(Text(missingTextId) + QLatin1Char('\n') + QDir::toNativeSeparators(path));
        return;
    }
    // The release notes are text: shown here, whatever handler the desktop has for them.
    if (missingTextId == kReleaseNotesMissingText) {
        ShowReleaseNotes(path);
        return;
    }
    Reporter& reporter = host_.Context().reporter();
    OpenHelpDocumentFile(
        path, {[](const QUrl& url) { return QDesktopServices::openUrl(url); },
               [this](const QString& text) { host_.Inform(text); },
               [&reporter](const QString& text) { return reporter.AskYesNo(text.toStdString()); }});
}

void CMainFrame::ShowReleaseNotes(const QString& path) {
    // One window at a time: a second request brings the open one to the front.
    if (releaseNotes_) {
        releaseNotes_->raise();
        releaseNotes_->activateWindow();
        return;
    }
    auto* dialog = new CReleaseNotesDialog(path, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    releaseNotes_ = dialog;
    dialog->show();
}

CViewFrame* CMainFrame::ViewFrame(int command) const {
    auto found = frames_.find(command);
    return found == frames_.end() ? nullptr : found->second.data();
}

int CMainFrame::OpenFrameCount() const {
    return static_cast<int>(mdi_->subWindowList().size());
}

// Activates the view's frame or makes it first. The account level is not checked here, so callers
// have to do it, as RunCommand and ReopenForLevel do.
CViewFrame* CMainFrame::OpenView(int command) {
    const ViewSlot* slot = FindViewSlot(command);
    if (slot == nullptr || slot->create == nullptr) return nullptr;
    if (CViewFrame* frame = ViewFrame(command)) {
        // The flag is raised just for a real change of view; activating the current one is no
        // switch.
        if (mdi_->activeSubWindow() != frame) RequestViewSwitch();
        mdi_->setActiveSubWindow(frame);
        switchRequested_ = false;
        return frame;
    }
    auto* frame = new CViewFrame(*slot, slot->create(host_.Context(), nullptr), nullptr);
    frames_[command] = frame;
    connect(frame, &CViewFrame::commandRun, this, [this] {
        // A command given while nothing is tracked takes the last result out of the idle prompt.
        // WatchSession then picks up a session the command has started without waiting for the
        // timer.
        if (!tracker_.running()) showResult_ = false;
        WatchSession();
    });
    // Adding and showing the frame can already activate it, so the request has to be raised
    // before.
    RequestViewSwitch();
    mdi_->addSubWindow(frame);
    frame->showMaximized();
    // Tabs carry no icons; the area takes the frame's, which falls back to the program's.
    if (auto* tabs = mdi_->findChild<QTabBar*>()) {
        tabs->setExpanding(false);
        // The same tab bar is found again for each new view; the property keeps the click from
        // being connected twice.
        if (!tabs->property("vzWatched").toBool()) {
            tabs->setProperty("vzWatched", true);
            // A click on a tab is the user's choice of view; it comes before the activation.
            connect(tabs, &QTabBar::tabBarClicked, this, [this, tabs](int index) {
                if (index >= 0 && index != tabs->currentIndex()) RequestViewSwitch();
            });
        }
        for (int i = 0; i < tabs->count(); ++i) tabs->setTabIcon(i, QIcon());
    }
    // An activation during showMaximized has used up the first request, so a still needed switch
    // gets another.
    if (mdi_->activeSubWindow() != frame) RequestViewSwitch();
    mdi_->setActiveSubWindow(frame);
    switchRequested_ = false;
    return frame;
}

// lastActive_ is the view that counts as current. An activation is either sent back, held for a
// question, or accepted; lastActive_ changes in the last case alone.
void CMainFrame::OnSubWindowActivated(QMdiSubWindow* window) {
    // A null window means the whole program lost focus, which is no switch of views.
    if (window == nullptr || window == lastActive_) return;
    // A request is good for one activation, so it is taken and lowered at once.
    const bool chosen = switchRequested_;
    switchRequested_ = false;
    CViewFrame* previous = lastActive_.data();
    if (previous != nullptr && !chosen) {
        // The focus wandered into another view (a pane disabled its focused control, say);
        // only the user's choice of a tab or a view command switches views.
        QMetaObject::invokeMethod(
            this,
            [this, back = QPointer<CViewFrame>(previous)] {
                // Runs later from the event loop, when the view may be gone or active again
                // already.
                if (back && mdi_->activeSubWindow() != back) mdi_->setActiveSubWindow(back);
            },
            Qt::QueuedConnection);
        // lastActive_ still names the old view, so its reactivation ends at the first test of this
        // method.
        return;
    }
    // stopConfirmed_ is set when AskBeforeLeaving repeats the activation after a "Yes", so the
    // question is not put twice.
    if (previous != nullptr && !stopConfirmed_ && SessionBelongsTo(*previous)) {
        AskBeforeLeaving(previous, window);
        return;
    }
    // The view being left is stopped and told before lastActive_ moves on. At the first activation
    // there is none to leave.
    if (previous != nullptr) ApplyDeactivation(*previous);
    lastActive_ = qobject_cast<CViewFrame*>(window);
    UpdateTitle();
}

// Must come before the activation it stands for; without it OnSubWindowActivated takes the change
// for wandering focus and goes back to the old view.
void CMainFrame::RequestViewSwitch() {
    switchRequested_ = true;
}

void CMainFrame::UpdateTitle() {
    const QString title = ApplicationTitle();
    CViewFrame* active = lastActive_.data();
    setWindowTitle(active ? title + QStringLiteral(" - ") + active->windowTitle() : title);
}

void CMainFrame::ApplyDeactivation(CViewFrame& frame) {
    const ViewSlot& slot = frame.slot();
    // The stop request carries the task mode of the slot. OnDeactivated is called for views of
    // every kind, after the request.
    if (slot.deactivation == Deactivation::StopOwnSession)
        StopSession(host_.Context().session, StopRequest::ForView(slot.taskMode));
    frame.view()->OnDeactivated();
}

void CMainFrame::CloseAllViews() {
    statusTimer_.stop();
    // Cleared before the title is made, because UpdateTitle appends the name of the last active
    // view.
    lastActive_ = nullptr;
    UpdateTitle();
    for (auto& [command, frame] : frames_) {
        if (frame) {
            frame->close();
            // Deleted at once, so that no old view is left when new ones are made.
            delete frame.data();
        }
    }
    frames_.clear();
    // The property pane goes with the views, and ReopenForLevel makes another. The log pane is
    // left alone and keeps its lines.
    if (properties_) {
        removeDockWidget(properties_);
        delete properties_.data();
    }
}

void CMainFrame::ReopenForLevel() {
    const int level = host_.Context().accountLevel;
    for (const ViewSlot& slot : ViewSlots()) {
        // Opens the views marked for login that the level allows: a slot with minLevel 2 stays
        // closed at level 1.
        if (slot.atLogin && level >= slot.minLevel) OpenView(slot.command);
    }
    // The pane comes before the menus, which take its toggle action. The timer was stopped by
    // CloseAllViews and has to be started again.
    if (!properties_) CreatePanes();
    BuildMenus();
    StartStatusTimer();
    ActivateDefaultView();
    // Puts the last result into the remade view. During a session WatchSession does this on its
    // next tick.
    if (!tracker_.running()) ShowSessionResult();
}

void CMainFrame::StartStatusTimer() {
    statusTimer_.start();
}

void CMainFrame::UpdateStatusCount() {
    CViewFrame* frame = ViewFrame(32776);
    if (frame == nullptr) return;
    // The count comes from view 32776 whichever view is active; without that view, or if it is no
    // ListCountSource, the pane keeps its text.
    const auto* source = dynamic_cast<const ListCountSource*>(frame->view());
    if (source == nullptr) return;
    const std::string text = Format(Text(msg::kCheckedOfListed).toStdString(),
                                    source->CheckedRowCount(), source->RowCount());
    panes_[1]->setText(QString::fromStdString(text));
}

bool CMainFrame::event(QEvent* event) {
    reporter_.ReceiveDelivered();
    // Switches on int so that Qt's event types and the worker_event numbers can stand side by
    // side.
    switch (static_cast<int>(event->type())) {
        case QEvent::StatusTip: {
            // Menu and toolbar prompts go to pane 0; leaving the item brings the idle prompt back.
            const QString tip = static_cast<QStatusTipEvent*>(event)->tip().trimmed();
            panes_[0]->setText(tip.isEmpty() ? IdlePrompt() : tip);
            // Not passed on, because QMainWindow would show the tip as a status bar message over
            // pane 0.
            return true;
        }
        case worker_event::kLogLine: {
            const auto* line = static_cast<const LogLineEvent*>(event);
            OnLogLine(line->text(), line->mode());
            return true;
        }
        case worker_event::kProgressPos:
            if (progressShown_) {
                // Keeps the position within 0 to 99: 250 becomes 50 and 100 becomes 0, while -30
                // stays -30 after the remainder and becomes 70.
                const int value = static_cast<const ProgressPosEvent*>(event)->value() % 100;
                progress_->setValue(value < 0 ? value + 100 : value);
            }
            return true;
        case worker_event::kProgressBegin:
            // The progress bar can be the first sign of a session, ahead of its first line and of
            // the watch timer.
            if (!tracker_.running() && host_.Context().session.threadRunning.load()) {
                BeginTracking();
            }
            progress_->setRange(0, 100);
            progress_->setValue(0);
            progress_->show();
            // Positions count between begin and end; outside that span they are dropped.
            progressShown_ = true;
            return true;
        case worker_event::kProgressEnd:
            progress_->hide();
            progressShown_ = false;
            return true;
        default:
            return QMainWindow::event(event);
    }
}

bool CMainFrame::AnyViewBusy() const {
    for (const auto& [command, frame] : frames_) {
        if (frame && frame->view()->IsBusy()) return true;
    }
    return false;
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // A second close while a stopped session is awaited waits with the first.
    if (closing_) {
        event->ignore();
        return;
    }
    closing_ = true;
    // A running line has units on many boards: its own question says so.
    const MessageId question =
        AnyViewBusy() ? msg::kLineAskStopAndClose : msg::kAskStopRunningSession;
    if (!ConfirmStopRunningSession(true, question)) {
        // Lowered on a "No", so that the next close asks again.
        closing_ = false;
        event->ignore();
        return;
    }
    // Saved while the views are open, because CloseAllViews clears lastActive_, from which the
    // stored view is taken.
    SaveLayout();
    ViewContext& ctx = host_.Context();
    // Sent here as well because ConfirmStopRunningSession returns early, without a request, when
    // nothing is running.
    StopSession(ctx.session, StopRequest::ForOwner());
    ctx.events().appExit.Set();
    CloseAllViews();
    event->accept();
}

void CMainFrame::AddKeyRoutes() {
    // These are the keys that ToolbarShortcut hands out; a key added there needs an entry here.
    const QKeySequence keys[] = {
        QKeySequence(Qt::Key_F5),
        QKeySequence(Qt::SHIFT | Qt::Key_F5),
        // Insert and Delete stay the lists' own keys, which act whatever the buttons say.
        kAddKey,
        QKeySequence(Qt::CTRL | Qt::Key_Delete),
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Delete),
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A),
        QKeySequence(Qt::ALT | Qt::Key_Return),
    };
    for (const QKeySequence& key : keys) {
        auto* route = new QAction(this);
        route->setShortcut(key);
        // Acts wherever the focus is inside the main window, so the log pane does not swallow the
        // views' keys.
        route->setShortcutContext(Qt::WindowShortcut);
        connect(route, &QAction::triggered, this, [this, key] { RouteKey(key); });
        addAction(route);
    }
    // Qt matches the Ctrl+Shift+Backtab of an X server to Ctrl+Shift+Tab itself; a second
    // sequence for it would make the key ambiguous, and neither would act.
    for (const auto& [key, step] :
         {std::pair{QKeySequence(Qt::CTRL | Qt::Key_Tab), 1},
          std::pair{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), -1}}) {
        auto* route = new QAction(this);
        route->setShortcut(key);
        route->setShortcutContext(Qt::WindowShortcut);
        connect(route, &QAction::triggered, this, [this, step = step] { SwitchViewBy(step); });
        addAction(route);
    }
}

// Sends the key to the active view's button. Without an active view or a matching enabled button,
// nothing happens.
void CMainFrame::RouteKey(const QKeySequence& key) {
    auto* frame = qobject_cast<CViewFrame*>(mdi_->activeSubWindow());
    if (frame == nullptr) return;
    // The button states can be up to 250 ms old, so they are refreshed before the key is matched.
    frame->UpdateToolbar();
    if (QAction* action = frame->ActionForKey(key)) action->trigger();
}

void CMainFrame::SwitchViewBy(int step) {
    // Creation order is fixed, so repeated steps go through all views; an order by last use would
    // change with each step.
    const QList<QMdiSubWindow*> windows = mdi_->subWindowList(QMdiArea::CreationOrder);
    if (windows.size() < 2) return;
    const qsizetype at = windows.indexOf(mdi_->activeSubWindow());
    const qsizetype count = windows.size();
    // Wraps at both ends: of three views, index 2 with step 1 gives 6 % 3 = 0, and index 0 with
    // step -1 gives 2 % 3 = 2. Adding count keeps the left side from going negative.
    QMdiSubWindow* next = windows[((at < 0 ? 0 : at) + step + count) % count];
    RequestViewSwitch();
    mdi_->setActiveSubWindow(next);
    switchRequested_ = false;
}

// A busy view owns its work whatever the session does. Otherwise the session thread must run and
// the view must be one that stops its session when left.
bool CMainFrame::SessionBelongsTo(const CViewFrame& frame) const {
    if (frame.view()->IsBusy()) return true;
    const DeviceSession& session = host_.Context().session;
    if (!session.threadRunning.load()) return false;
    if (frame.slot().deactivation != Deactivation::StopOwnSession) return false;
    // The task mode also matches a session that has just started and for which owner_ is not set
    // yet.
    return owner_ == &frame || frame.slot().taskMode == session.state.taskMode.load();
}

void CMainFrame::AskBeforeLeaving(CViewFrame* previous, QMdiSubWindow* target) {
    // The tab has changed already; the view stays where it was until the operator agrees.
    QMetaObject::invokeMethod(
        this,
        [this, back = QPointer<CViewFrame>(previous), to = QPointer<QMdiSubWindow>(target)] {
            if (!back) return;
            // Brings the old view back before asking, so the question appears over the view it is
            // about.
            if (mdi_->activeSubWindow() != back) mdi_->setActiveSubWindow(back);
            // Either window may have been deleted before this ran, hence the guarded pointers.
            if (!to || !ConfirmStopRunningSession(false)) return;
            // Both flags are needed for the repeated activation: one marks it as chosen, the other
            // skips the question. They are lowered afterwards so that the next switch is judged
            // anew.
            stopConfirmed_ = true;
            RequestViewSwitch();
            mdi_->setActiveSubWindow(to);
            switchRequested_ = false;
            stopConfirmed_ = false;
        },
        Qt::QueuedConnection);
}

// True when nothing runs or the operator agreed, false on a "No". True is no promise that the
// session has ended, since the wait stops after kStopWaitMs.
bool CMainFrame::ConfirmStopRunningSession(bool forOwner, MessageId question) {
    DeviceSession& session = host_.Context().session;
    if (!session.threadRunning.load() && !AnyViewBusy()) return true;
    if (!reporter_.AskYesNo(Msg(question), MessageIcon::Warning)) return false;
    StopSession(session, forOwner ? StopRequest::ForOwner()
                                  : StopRequest::ForView(session.state.taskMode.load()));
    // Views with work of their own are told separately; the request above goes to the shared
    // session.
    for (const auto& [command, frame] : frames_) {
        if (frame && frame->view()->IsBusy()) frame->view()->StopWork();
    }
    // The session's calls to this thread (its lines, a row colour) must still run while we
    // wait, or it could not get to its end; the operator's input waits.
    QEventLoop wait;
    QTimer poll;
    poll.setInterval(20);
    // The running flag and the busy states are polled every 20 ms, and the loop ends once both are
    // clear.
    connect(&poll, &QTimer::timeout, &wait, [&] {
        if (!session.threadRunning.load() && !AnyViewBusy()) wait.quit();
    });
    // Ends the wait after 5 seconds even if the session is still running.
    QTimer::singleShot(kStopWaitMs, &wait, &QEventLoop::quit);
    poll.start();
    if (session.threadRunning.load() || AnyViewBusy())
        wait.exec(QEventLoop::ExcludeUserInputEvents);
    // Records the end now, before the caller goes on to close or remake the views.
    WatchSession();
    return true;
}

// A running session comes first, then the result of the last one, then the plain idle text.
QString CMainFrame::IdlePrompt() const {
    if (tracker_.running()) return tracker_.Headline();
    return showResult_ ? ResultPrompt() : Text(msg::kIdlePrompt);
}

QString CMainFrame::ResultPrompt() const {
    QString prompt = tracker_.Headline();
    // The failure line is added when there is one; the elapsed time follows in either case.
    if (!tracker_.failureLine().isEmpty()) prompt += QStringLiteral("  ") + tracker_.failureLine();
    return prompt + QStringLiteral("  ") +
           QString::fromStdString(MsgF(msg::kSessionElapsed,
                                       FormatDuration(tracker_.Elapsed()).toStdString().c_str()));
}

QString CMainFrame::LogFileLine() const {
    const std::string path = QDir::toNativeSeparators(sessionLog_.path()).toStdString();
    // A problem with the log file is shown even during the session, the plain path once it has
    // ended.
    if (!sessionLog_.problem().isEmpty()) {
        return QString::fromStdString(MsgF(msg::kSessionLogFileFailed, path.c_str(),
                                           sessionLog_.problem().toStdString().c_str()));
    }
    return tracker_.running() ? QString()
                              : QString::fromStdString(MsgF(msg::kSessionLogFile, path.c_str()));
}

void CMainFrame::OnLogLine(const QString& text, LineMode mode) {
    // The first line may arrive before the watch timer has seen the session; tracking starts here
    // so that this line is recorded too.
    if (!tracker_.running() && host_.Context().session.threadRunning.load()) BeginTracking();
    const auto now = std::chrono::system_clock::now();
    // Lines outside a session are shown as well, but go no further. The same time serves pane and
    // file, so their stamps agree.
    if (output_) output_->AddLogLine(text, mode, now);
    if (!tracker_.running()) return;
    sessionLog_.Write(QString::fromStdString(LogTimeStamp(now)) + text);
    tracker_.OnLine(text);
    // The bar follows the bytes sent, so it moves inside a large image as well.
    const int percent = tracker_.Percent();
    // The bar just moves forward and stops at 99: with the bar at 60, 55 percent is ignored and
    // 100 percent sets 99. Its end is the progress end event, which hides it.
    if (progressShown_ && percent > progress_->value()) progress_->setValue(std::min(percent, 99));
}

// Brings the tracker in line with the session's thread flag. Besides the timer, view commands and
// the wait for a stop call it, so a call without a change must do no harm.
void CMainFrame::WatchSession() {
    const bool running = host_.Context().session.threadRunning.load();
    if (running && !tracker_.running()) {
        BeginTracking();
    } else if (!running && tracker_.running()) {
        // Everything the session posted before its thread ended belongs to it.
        QCoreApplication::sendPostedEvents(this);
        EndTracking();
    } else if (running) {
        // Refreshes the result area on each tick of a running session.
        ShowSessionResult();
    }
}

void CMainFrame::BeginTracking() {
    const DeviceSession& session = host_.Context().session;
    const TaskMode task = session.state.taskMode.load();
    owner_ = nullptr;
    // The owner is found by task mode among the frames with a result area; if several match, the
    // last in the order of frames_ is taken. With no match owner_ stays null.
    for (const auto& [command, frame] : frames_) {
        if (frame && frame->resultArea() != nullptr && frame->slot().taskMode == task)
            owner_ = frame;
    }
    // Stays 0 when there is no owner or its view gives no planned size.
    std::uint64_t planned = 0;
    if (owner_) {
        if (const auto* source = dynamic_cast<const SessionSizeSource*>(owner_->view())) {
            planned = source->PlannedSessionBytes();
        }
    }
    tracker_.Begin(planned);
    // The number outlasts the frame: when the view is remade, ShowSessionResult finds the new
    // frame by it. 0 stands for no owner.
    ownerCommand_ = owner_ ? owner_->slot().command : 0;
    showResult_ = false;
    // After tracker_.Begin, because IdlePrompt gives the headline only while the tracker runs.
    panes_[0]->setText(IdlePrompt());
    sessionLog_.Open(logFolder_, QDateTime::currentDateTime());
    ShowSessionResult();
}

void CMainFrame::EndTracking() {
    DeviceSession& session = host_.Context().session;
    // The tracker ends first, because the prompt and the log file line below depend on it no
    // longer running.
    tracker_.End(session.LastResult());
    sessionLog_.Close(QString::fromStdString(session.services.channel.PortName()));
    // Keeps the result in pane 0 until the next session or view command.
    showResult_ = true;
    panes_[0]->setText(IdlePrompt());
    ShowSessionResult();
}

void CMainFrame::ShowSessionResult() {
    // The views are made anew by a language or account switch; the result stays with its view.
    if (!owner_ && ownerCommand_ != 0 && tracker_.state() != SessionTracker::State::Idle) {
        owner_ = ViewFrame(ownerCommand_);
    }
    if (!owner_ || owner_->resultArea() == nullptr) return;
    // Stays empty for a view that is no SessionAnswerSource.
    QString answer;
    if (const auto* source = dynamic_cast<const SessionAnswerSource*>(owner_->view())) {
        answer = source->SessionAnswer();
    }
    owner_->resultArea()->Show(tracker_, LogFileLine(), answer);
}

void CMainFrame::SetDetailedLog(bool on) {
    // Written just on a change. The member is set before the menu item is checked, so the toggle
    // signal that follows finds both equal.
    if (on != detailedLog_) WriteDetailedLog(host_.Context().programFolder(), on);
    detailedLog_ = on;
    if (output_) output_->SetDetailed(on);
    if (QAction* a = CommandAction(kDetailedLogCommand)) a->setChecked(on);
}

QString CMainFrame::LayoutFile() const {
    return QString::fromStdString(ConfigFilePath(host_.Context().programFolder(), "Window.ini"));
}

void CMainFrame::SaveLayout() const {
    QSettings settings(LayoutFile(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("window/geometry"), saveGeometry());
    // saveState knows panes and toolbars by their object names, so those names must stay the same
    // between runs.
    settings.setValue(QStringLiteral("window/state"), saveState());
    // Without an active view the entry from an earlier run is kept.
    if (lastActive_) settings.setValue(QStringLiteral("window/view"), lastActive_->slot().command);
}

bool CMainFrame::RestoreLayout() {
    const QSettings settings(LayoutFile(), QSettings::IniFormat);
    const QByteArray geometry = settings.value(QStringLiteral("window/geometry")).toByteArray();
    // With no stored geometry, or one Qt refuses, the stored state is not applied either and the
    // default view comes up.
    if (geometry.isEmpty() || !restoreGeometry(geometry)) {
        ActivateDefaultView();
        return false;
    }
    restoreState(settings.value(QStringLiteral("window/state")).toByteArray());
    const int view = settings.value(QStringLiteral("window/view"), 0).toInt();
    // The stored view has to be open already and allowed for the present account, which may differ
    // from the one that saved it.
    if (ViewFrame(view) != nullptr && IsCommandEnabled(view)) {
        OpenView(view);
    } else {
        ActivateDefaultView();
    }
    return true;
}

void CMainFrame::ActivateDefaultView() {
    // Activates the view if it is open and does not create it.
    if (ViewFrame(32776) != nullptr) OpenView(32776);
}

}  // namespace vz::ui
