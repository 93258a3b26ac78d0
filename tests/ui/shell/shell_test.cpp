/*
 * Runs the application shell from start-up to shutdown and checks what its menus, output pane,
 * progress bar and message callbacks show. Tests that need the whole program start CVezodeviruApp
 * with a ShellFixture's options and then act on the main frame through numeric command ids. The
 * login and message callbacks write into the fixture, so it is declared before the app and
 * destroyed after it. Output pane tests work on a bare COutputWnd with fixed times. The threaded
 * tests call the reporter from a std::thread, and the test's own thread must run the event loop
 * before queued work shows.
 */
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialog>
#include <QFile>
#include <QListWidget>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <atomic>
#include <chrono>
#include <thread>

#include "config/comm_env.h"
#include "protocol/session_worker.h"
#include "shell_fixture.h"
#include "ui/packs/language_pack.h"
#include "ui/shell/output_wnd.h"
#include "ui/shell/single_instance.h"
#include "ui/shell/worker_reporter.h"
#include "ui/views/help_documents.h"

using namespace vz;
using namespace vz::ui;
using vz::ui::test::ShellFixture;

namespace {

// The date is fixed and arbitrary, since the log stamps compared here hold only the time of day.
// sys_days gives midnight UTC, so the result does not depend on the time zone of the machine.
std::chrono::system_clock::time_point UtcTime(int hour, int minute, int second) {
    using namespace std::chrono;
    return sys_days{year{2024} / 3 / 1} + hours{hour} + minutes{minute} + seconds{second};
}

// Answers questions on the user-interface thread and notes where it ran.
class AnsweringReporter : public CWorkerReporter {
  public:
    // Atomic because the override writes it on whichever thread the reporter picks, and that
    // choice is what the test examines.
    std::atomic<bool> askedOnUiThread{false};
    QString lastMessage;

  protected:
    void ShowModalMessage(QWidget*, const QString& text, MessageIcon, const QString&) override {
        lastMessage = text;
    }
    bool AskModalQuestion(QWidget*, const QString& text, MessageIcon, const QString&) override {
        // The application object lives in the thread that runs the user interface, so comparing
        // with its thread needs no stored id.
        askedOnUiThread = QThread::currentThread() == qApp->thread();
        // Only the exact text "yes?" is accepted; any other question is answered no, which lets
        // one reporter give both answers.
        return text == QStringLiteral("yes?");
    }
};

// Stands in for the desktop's handler of local files.
class UrlCatcher : public QObject {
    Q_OBJECT

  public:
    QList<QUrl> opened;

  public slots:
    // QDesktopServices finds this slot by the name passed to setUrlHandler, so it must stay a slot
    // called open that takes one QUrl.
    void open(const QUrl& url) { opened.push_back(url); }
};

}  // namespace

// Qt Test runs the private slots as tests in the order declared. A slot whose name ends in _data
// is not a test of its own but supplies the rows for the test it is named after.
class ShellTest : public QObject {
    Q_OBJECT

  private slots:
    void menuEnablingFollowsLevel_data();
    void menuEnablingFollowsLevel();
    void switchAccountOnlyWhileIdle();
    void openingAViewTwiceGivesOneFrame();
    void progressIsModulo100AndIgnoredBeforeBegin();
    void logLineModes_data();
    void logLineModes();
    void timeStampIsUtcPlus8();
    void controlCharactersAreShownEscaped();
    void outputPaneCommands();
    void linesFromAnotherThreadArriveInOrderAndAreFreed();
    void linesQueuedForAClosedFrameAreFreed();
    void questionFromWorkerRunsOnUiThread();
    void languageSwitchRebuildsWithoutRestart();
    void englishSystemLocaleWins();
    void missingEnglishPackEndsStartUpSilently();
    void secondInstanceIsRefused();
    void minimisedFirstInstanceIsRestoredSilently();
    void cancelledLoginEndsStartUp();
    void missingHelpDocumentsAreReported();
    void deliveredHelpDocumentsOpen();
    void mainToolBarAndWindowList();
    void folderProblemsAreSaidInTheOutputPane();
};

void ShellTest::menuEnablingFollowsLevel_data() {
    QTest::addColumn<int>("level");
    QTest::newRow("level 0") << 0;
    QTest::newRow("level 1") << 1;
    QTest::newRow("level 2") << 2;
}

void ShellTest::menuEnablingFollowsLevel() {
    QFETCH(int, level);
    // The lowest level of each view command; a view not built yet stays disabled.
    const std::pair<int, int> minLevels[] = {{32776, 0}, {32799, 0}, {32843, 0}, {32805, 1},
                                             {32806, 1}, {32864, 1}, {32777, 2}};
    ShellFixture fx;
    // Start returns null when InitInstance fails, so the check that follows has to come before any
    // use of the app.
    auto app = fx.Start(level);
    QVERIFY(app);
    CMainFrame* frame = app->mainFrame();
    int frames = 0;
    for (auto [command, minLevel] : minLevels) {
        const ViewSlot* slot = FindViewSlot(command);
        QVERIFY(slot);
        // Both conditions count: a slot without a factory stays disabled at any level, and one
        // with a factory needs the minimum level. At level 1 the six commands with minimum 0 or 1
        // qualify if their slots can create a view.
        const bool enabled = slot->create != nullptr && level >= minLevel;
        QAction* action = frame->CommandAction(command);
        QVERIFY2(action, qPrintable(QString::number(command)));
        QVERIFY2(action->isEnabled() == enabled, qPrintable(QString::number(command)));
        // Opened at login: every enabled view but get-information, which the menu offers.
        QCOMPARE(frame->ViewFrame(command) != nullptr, enabled && command != 32806);
        // The conditional takes in the whole && expression, so this adds 1 for an enabled view
        // other than 32806. With factories for all seven commands the sum is 3 at level 0, 5 at
        // level 1 and 6 at level 2.
        frames += enabled && command != 32806 ? 1 : 0;
    }
    QVERIFY(!frame->CommandAction(32775)->isEnabled());
    // The total also catches a frame opened for a command outside the table, which the loop would
    // miss.
    QCOMPARE(frame->OpenFrameCount(), frames);
    QVERIFY(!frame->propertyPane()->isVisible());
    QCOMPARE(frame->size(), QSize(700, 570));
}

void ShellTest::switchAccountOnlyWhileIdle() {
    ShellFixture fx;
    auto app = fx.Start(0);
    QVERIFY(app);
    CMainFrame* frame = app->mainFrame();
    const int levelZeroFrames = frame->OpenFrameCount();

    // A reset event means a protocol session is running, so this imitates one without starting any
    // thread.
    app->session().services.events.protocolProcess.Reset();
    QVERIFY(!frame->IsCommandEnabled(32866));
    // RunCommand on a disabled command must do nothing; the login count therefore stays at the 1
    // from start-up.
    frame->RunCommand(32866);
    QCOMPARE(fx.logins, 1);

    app->session().services.events.protocolProcess.Set();
    // The login callback captured level 0 in Start, and a nextLevel of 0 or more overrides it, so
    // the same callback now answers with level 1.
    fx.nextLevel = 1;
    frame->RunCommand(32866);
    QCOMPARE(fx.logins, 2);
    QCOMPARE(app->accountLevel(), 1);
    const int levelOneFrames = frame->OpenFrameCount();
    QVERIFY(levelOneFrames > levelZeroFrames);
    QVERIFY(frame->CommandAction(32864)->isEnabled());
    QVERIFY(frame->outputPane() != nullptr);
    QVERIFY(!frame->propertyPane()->isVisible());

    // The callback now returns no result. A cancelled switch has to keep the old account together
    // with its open views, hence the comparison with the level 1 values.
    fx.cancelLogin = true;
    frame->RunCommand(32866);
    QCOMPARE(app->accountLevel(), 1);
    QCOMPARE(frame->OpenFrameCount(), levelOneFrames);
}

void ShellTest::openingAViewTwiceGivesOneFrame() {
    ShellFixture fx;
    auto app = fx.Start(2);
    QVERIFY(app);
    CMainFrame* frame = app->mainFrame();
    // Level 2 has already opened views at login, so the count is compared with this starting value
    // and not with zero.
    const int before = frame->OpenFrameCount();
    CViewFrame* split = frame->OpenView(32843);
    QVERIFY(split);
    // Moves to another view first; otherwise the split view would still be active and the next
    // command would prove nothing about bringing it forward.
    frame->RunCommand(32864);
    frame->RunCommand(32843);
    QCOMPARE(frame->OpenView(32843), split);
    QCOMPARE(frame->OpenFrameCount(), before);
    QCOMPARE(frame->mdiArea()->activeSubWindow(), split);
    QCOMPARE(split->windowTitle(), Text(msg::kSplitFileTitle));
    // An id that belongs to no view gives null and must not leave an empty frame behind.
    QVERIFY(frame->OpenView(12345) == nullptr);
    QCOMPARE(frame->OpenFrameCount(), before);
}

void ShellTest::progressIsModulo100AndIgnoredBeforeBegin() {
    ShellFixture fx;
    auto app = fx.Start(2);
    QVERIFY(app);
    CMainFrame* frame = app->mainFrame();
    CWorkerReporter& reporter = app->reporter();
    QProgressBar* bar = frame->progressBar();

    // Called on the user-interface thread, the reporter acts at once, so the bar can be checked
    // without running the event loop. With no ProgressBegin so far, the 40 is dropped and the bar
    // stays hidden.
    reporter.Progress(40);
    QVERIFY(!frame->progressShown());
    QVERIFY(bar->isHidden());
    reporter.ProgressBegin();
    QVERIFY(frame->progressShown());
    QVERIFY(!bar->isHidden());
    QCOMPARE(bar->value(), 0);
    // The value shown is the remainder by 100: 150 gives 50, while 100 and 200 give 0, so a full
    // hundred looks like a fresh start.
    for (auto [sent, shown] : {std::pair{37, 37}, {150, 50}, {100, 0}, {99, 99}, {200, 0}}) {
        reporter.Progress(sent);
        QCOMPARE(bar->value(), shown);
    }
    reporter.ProgressEnd();
    QVERIFY(bar->isHidden());
    // Progress after the end is ignored just as before the beginning; the bar stays at 0 and does
    // not take the 20.
    reporter.Progress(20);
    QCOMPARE(bar->value(), 0);
}

// The mode numbers are applied in order to the texts a, b, c. Each expected line starts with
// 09:00:00, which is the 01:00 UTC used by the test moved to UTC+8.
void ShellTest::logLineModes_data() {
    QTest::addColumn<QList<int>>("modes");
    QTest::addColumn<QStringList>("expected");
    const QString t = QStringLiteral("09:00:00:    ");
    QTest::newRow("new lines") << QList<int>{0, 0} << QStringList{t + "a", t + "b"};
    QTest::newRow("append to empty") << QList<int>{1} << QStringList{t + "a"};
    // Appending joins the complete second line, stamp included, to the last row: "09:00:00:
    // a09:00:00:    b".
    QTest::newRow("append joins") << QList<int>{0, 1} << QStringList{t + "a" + t + "b"};
    // The first replace finds no row and adds "a"; the second overwrites that row with "b",
    // leaving one line.
    QTest::newRow("replace on empty, then again") << QList<int>{2, 2} << QStringList{t + "b"};
    // Only the last row is overwritten: a and b are added, then c takes the place of b.
    QTest::newRow("replace the last of several")
        << QList<int>{0, 0, 2} << QStringList{t + "a", t + "c"};
    QTest::newRow("unknown mode is new") << QList<int>{0, 7} << QStringList{t + "a", t + "b"};
}

void ShellTest::logLineModes() {
    QFETCH(QList<int>, modes);
    QFETCH(QStringList, expected);
    COutputWnd pane;
    char text = 'a';
    for (int mode : modes) {
        // The letter advances after each use, so the text tells which call produced a row.
        pane.AddLogLine(QString(QLatin1Char(text++)), LineModeFromInt(mode), UtcTime(1, 0, 0));
    }
    QCOMPARE(pane.list()->Lines(), expected);
}

void ShellTest::timeStampIsUtcPlus8() {
    COutputWnd pane;
    // 17:30 plus 8 hours is 25:30, which wraps to 01:30 of the next day. The second time,
    // 15:59:59, becomes 23:59:59, the last second before that wrap.
    pane.AddLogLine(QStringLiteral("x"), LineMode::New, UtcTime(17, 30, 0));
    pane.AddLogLine(QStringLiteral("y"), LineMode::New, UtcTime(15, 59, 59));
    QCOMPARE(pane.list()->Lines(),
             (QStringList{QStringLiteral("01:30:00:    x"), QStringLiteral("23:59:59:    y")}));
}

void ShellTest::controlCharactersAreShownEscaped() {
    COutputWnd pane;
    // ESC and BEL are the control characters here. Each comes out as a backslash, x and two
    // upper-case hex digits, while the printable characters between them stay as they are.
    pane.AddLogLine(QStringLiteral("OKAY \x1b]0;x\x07"), LineMode::New, UtcTime(0, 0, 0));
    QCOMPARE(pane.list()->Lines(),
             (QStringList{QStringLiteral("08:00:00:    OKAY \\x1B]0;x\\x07")}));
}

void ShellTest::outputPaneCommands() {
    COutputWnd pane;
    QVERIFY(!pane.IsCommandEnabled(COutputWnd::kCopy));
    for (const char* line : {"one", "two", "three"}) {
        pane.AddLogLine(QString::fromLatin1(line), LineMode::New, UtcTime(0, 0, 0));
    }
    QVERIFY(pane.IsCommandEnabled(COutputWnd::kCopy));

    // Known text goes on the clipboard first so the next check can tell a copy that did nothing
    // from one that ran with no row selected: the latter leaves the clipboard empty.
    QGuiApplication::clipboard()->setText(QStringLiteral("old"));
    pane.RunCommand(COutputWnd::kCopy);
    QCOMPARE(QGuiApplication::clipboard()->text(), QString());

    // Leaving out the middle row shows that copying takes selected rows only. They come in list
    // order, stamps included, each ended by CR LF, the last one too.
    pane.list()->item(0)->setSelected(true);
    pane.list()->item(2)->setSelected(true);
    pane.RunCommand(COutputWnd::kCopy);
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QStringLiteral("08:00:00:    one\r\n08:00:00:    three\r\n"));

    pane.RunCommand(COutputWnd::kSelectAll);
    QCOMPARE(pane.list()->selectedItems().size(), 3);

    // Created without a parent, the menu belongs to the caller, so the unique_ptr deletes it.
    std::unique_ptr<QMenu> menu(pane.CreateContextMenu(nullptr));
    QCOMPARE(menu->actions().size(), 4);
    QVERIFY(menu->actions().at(3)->isChecked());
    // Auto-scroll is on at first, so running its command once must leave it off.
    pane.RunCommand(COutputWnd::kAutoScroll);
    QVERIFY(!pane.list()->autoScroll());

    pane.RunCommand(COutputWnd::kClear);
    QCOMPARE(pane.list()->count(), 0);
    QVERIFY(!pane.IsCommandEnabled(COutputWnd::kCopy));
}

void ShellTest::linesFromAnotherThreadArriveInOrderAndAreFreed() {
    ShellFixture fx;
    auto app = fx.Start(2);
    QVERIFY(app);
    COutputWnd* pane = app->mainFrame()->outputPane();
    // Removes the lines logged during start-up, so that row i is the worker's line i.
    pane->RunCommand(COutputWnd::kClear);
    // Events left over from earlier work may still be alive, so the final count is compared with
    // this baseline and not with zero.
    const int before = LogLineEvent::LiveCount();
    constexpr int kLines = 2000;
    std::thread worker([&reporter = app->reporter()] {
        reporter.ProgressBegin();
        for (int i = 0; i < kLines; ++i) {
            reporter.Log(std::to_string(i));
            reporter.Progress(i);
        }
        // An empty text must add no row; the list is expected to hold exactly the 2000 numbered
        // lines.
        reporter.Log("");
    });
    // Joining before the event loop runs is possible only because Log and Progress do not wait for
    // the user-interface thread. If they did, worker and test would block each other.
    worker.join();
    QTRY_COMPARE(pane->list()->count(), kLines);
    const QStringList lines = pane->list()->Lines();
    // The colon and four spaces are part of the compared ending, so a row reading 15 cannot pass
    // for 5.
    for (int i = 0; i < kLines; ++i) QVERIFY(lines[i].endsWith(":    " + QString::number(i)));
    // The last value sent is 1999, which the bar shows as 99.
    QCOMPARE(app->mainFrame()->progressBar()->value(), (kLines - 1) % 100);
    QCOMPARE(LogLineEvent::LiveCount(), before);
}

void ShellTest::linesQueuedForAClosedFrameAreFreed() {
    const int before = LogLineEvent::LiveCount();
    {
        ShellFixture fx;
        auto app = fx.Start(2);
        QVERIFY(app);
        std::thread worker([&reporter = app->reporter()] {
            for (int i = 0; i < 50; ++i) reporter.Log("pending");
        });
        worker.join();
        // Nothing has run the event loop since the worker logged, so its 50 events are still
        // alive. The comparison is "at least" because start-up may have queued lines of its own.
        QVERIFY(LogLineEvent::LiveCount() >= before + 50);
        app->mainFrame()->close();
        QCoreApplication::processEvents();
    }
    QCOMPARE(LogLineEvent::LiveCount(), before);
}

void ShellTest::questionFromWorkerRunsOnUiThread() {
    AnsweringReporter reporter;
    std::atomic<int> answers{0};
    std::atomic<bool> finished{false};
    // The worker blocks in AskYesNo until the question is answered on the user-interface thread.
    // The test must therefore wait in QTRY_VERIFY, which runs events, and join only afterwards;
    // joining first would hang both threads.
    std::thread worker([&] {
        if (reporter.AskYesNo("yes?")) answers += 1;
        // Each right answer adds its own amount, 1 for yes and 10 for no, so the total 11 proves
        // both and a wrong total tells which one failed.
        if (!reporter.AskYesNo("no?")) answers += 10;
        reporter.ShowMessage("done");
        finished = true;
    });
    QTRY_VERIFY(finished.load());
    worker.join();
    QCOMPARE(answers.load(), 11);
    QVERIFY(reporter.askedOnUiThread.load());
    QCOMPARE(reporter.lastMessage, QStringLiteral("done"));

    // A closed reporter answers no without asking: even "yes?", which the override would accept,
    // comes back false.
    reporter.Close();
    QVERIFY(!reporter.AskYesNo("yes?"));
}

void ShellTest::languageSwitchRebuildsWithoutRestart() {
    // VERSIONINFO=1 selects English at start-up although the fixture reports a zh_CN system.
    ShellFixture fx(1);
    auto app = fx.Start(2);
    QVERIFY(app);
    CMainFrame* frame = app->mainFrame();
    const int frames = frame->OpenFrameCount();
    QCOMPARE(app->LanguageChoice(), Language::English);
    // Text follows the active language, so the English strings are stored now for comparison after
    // the switches.
    const QString english221 = Text(msg::kTaskAlreadyRunning);
    QVERIFY(english221.startsWith(QStringLiteral("The protocol")));
    const QString englishMenu = frame->CommandAction(32843)->text();
    QVERIFY(frame->CommandAction(32848)->isChecked());

    // Choosing the language already in use only tells the user so.
    frame->RunCommand(32848);
    QCOMPARE(fx.messages, QStringList{QStringLiteral("English Version now")});

    frame->RunCommand(32846);
    QCOMPARE(app->LanguageChoice(), Language::Chinese);
    const QString chinese221 = Text(msg::kTaskAlreadyRunning);
    // Three ways to the same message must agree: the interface text, the message table asked for
    // Chinese, and the table asked for no language, which has to follow the switch.
    QCOMPARE(chinese221, QString::fromStdString(Msg(msg::kTaskAlreadyRunning, Language::Chinese)));
    QCOMPARE(QString::fromStdString(Msg(msg::kTaskAlreadyRunning)), chinese221);
    QVERIFY(frame->CommandAction(32846)->isChecked());
    QVERIFY(frame->CommandAction(32843)->text() != englishMenu);
    // Views that were open keep their frames, and their titles are translated in place.
    QCOMPARE(frame->ViewFrame(32843)->windowTitle(), Text(msg::kSplitFileTitle));
    QCOMPARE(frame->OpenFrameCount(), frames);
    QCOMPARE(frame->outputPane()->windowTitle(), Text(msg::kOutputTitle));

    frame->RunCommand(32848);
    QCOMPARE(Text(msg::kTaskAlreadyRunning), english221);

    app->ExitInstance();
    QCOMPARE(ReadLanguage(fx.dir.path().toStdString()), Language::English);
}

void ShellTest::englishSystemLocaleWins() {
    ShellFixture fx(2);
    // The options are copied into a local variable so the locale can be changed before the app is
    // built from them. The fixture's VERSIONINFO=2 would not select English by itself.
    AppOptions options = fx.Options(2);
    options.systemLocale = QStringLiteral("en_US");
    CVezodeviruApp app(options);
    QVERIFY(app.InitInstance());
    QCOMPARE(ActivePackLanguage(), Language::English);
    // On an English system the Chinese command has no effect: neither the loaded pack nor the
    // choice changes.
    app.mainFrame()->RunCommand(32846);
    QCOMPARE(ActivePackLanguage(), Language::English);
    QCOMPARE(app.LanguageChoice(), Language::English);
}

void ShellTest::missingEnglishPackEndsStartUpSilently() {
    ShellFixture fx(1);
    // The fixture has set the working directory to the built program, where the English pack lies.
    // Moving to the temporary folder makes the pack impossible to find. Start-up must then stop
    // before the login, hence zero logins.
    QDir::setCurrent(fx.dir.path());
    CVezodeviruApp app(fx.Options(2));
    QVERIFY(!app.InitInstance());
    QVERIFY(app.mainFrame() == nullptr);
    QCOMPARE(fx.logins, 0);
    QVERIFY(fx.messages.isEmpty());
}

void ShellTest::secondInstanceIsRefused() {
    ShellFixture fx;
    auto first = fx.Start(2);
    QVERIFY(first);
    // Both sets of options carry the same instance name, which the first app already holds. The
    // second is turned away before its login, so the count stays at 1.
    CVezodeviruApp second(fx.Options(2));
    QVERIFY(!second.InitInstance());
    QCOMPARE(fx.logins, 1);
    QTRY_COMPARE(fx.messages, QStringList{QStringLiteral("Already Running!")});

    // A name of its own is a different program.
    CSingleInstance other;
    QCOMPARE(other.Acquire(fx.instanceName + QStringLiteral("-other")),
             CSingleInstance::Outcome::First);
}

void ShellTest::minimisedFirstInstanceIsRestoredSilently() {
    ShellFixture fx;
    auto first = fx.Start(2);
    QVERIFY(first);
    // The window's state decides the reaction to a second start: a minimised one is restored
    // without a word, while a normal one reports "Already Running!".
    first->mainFrame()->showMinimized();
    QVERIFY(first->mainFrame()->isMinimized());
    CSingleInstance second;
    QCOMPARE(second.Acquire(fx.instanceName), CSingleInstance::Outcome::OtherNotified);
    // The notice reaches the first instance through the event loop, so the restore has to be
    // waited for.
    QTRY_VERIFY(!first->mainFrame()->isMinimized());
    QVERIFY(fx.messages.isEmpty());
}

void ShellTest::cancelledLoginEndsStartUp() {
    ShellFixture fx;
    fx.cancelLogin = true;
    CVezodeviruApp app(fx.Options(2));
    QVERIFY(!app.InitInstance());
    QVERIFY(app.mainFrame() == nullptr);
}

void ShellTest::missingHelpDocumentsAreReported() {
    ShellFixture fx;
    auto app = fx.Start(0);
    QVERIFY(app);
    app->mainFrame()->RunCommand(32837);
    app->mainFrame()->RunCommand(32838);
    // Each names the file it looked for.
    const QString folder = QDir::toNativeSeparators(fx.dir.path()) + QDir::separator();
    // The message is the translated text, a line break and the full path in the platform's
    // separators, in the order the commands ran.
    QCOMPARE(fx.messages,
             (QStringList{Text(msg::kUserGuideNotFound) + "\n" + folder + "User Guide.pdf",
                          Text(msg::kReleaseNotesNotFound) + "\n" + folder + "ReleaseNote.md"}));
}

void ShellTest::deliveredHelpDocumentsOpen() {
    ShellFixture fx;
    const QString built = qEnvironmentVariable("VZ_PROGRAM_DIR");
    for (const QString& name :
         {QStringLiteral("User Guide.pdf"), QStringLiteral("ReleaseNote.md")}) {
        QVERIFY(QFile::copy(built + QLatin1Char('/') + name, fx.dir.filePath(name)));
    }
    UrlCatcher catcher;
    // The handler is registered for the whole process, so it is removed right after the two
    // commands to keep later file links from reaching this local object.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    auto app = fx.Start(0);
    QVERIFY(app);
    app->mainFrame()->RunCommand(32837);
    app->mainFrame()->RunCommand(32838);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QVERIFY(fx.messages.isEmpty());
    // The guide goes to the desktop's handler; the release notes are shown in the program.
    QCOMPARE(catcher.opened,
             (QList<QUrl>{QUrl::fromLocalFile(fx.dir.filePath(QStringLiteral("User Guide.pdf")))}));
    auto* notes = app->mainFrame()->findChild<vz::ui::CReleaseNotesDialog*>();
    QVERIFY(notes);
    QVERIFY(notes->isVisible());
    QVERIFY(notes->loaded());
    QFile file(fx.dir.filePath(QStringLiteral("ReleaseNote.md")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The dialog shows rendered text, so the Markdown heading marks are stripped before comparing:
    // "# Title" is looked up as "Title".
    const QString firstLine = QString::fromUtf8(file.readLine()).remove(QLatin1Char('#')).trimmed();
    QVERIFY2(notes->text().contains(firstLine), qPrintable(firstLine));
    // Asked again, the one dialog comes to the front.
    app->mainFrame()->RunCommand(32838);
    QCOMPARE(app->mainFrame()->findChildren<vz::ui::CReleaseNotesDialog*>().size(), 1);
}

// Toolbar 103 toggles the property pane and opens the about box; command 104 lists the open
// views and brings the chosen one to the top.
void ShellTest::mainToolBarAndWindowList() {
    ShellFixture fx;
    auto app = fx.Start(2);
    QVERIFY(app);
    CMainFrame* frame = app->mainFrame();
    QToolBar* bar = frame->mainToolBar();
    QVERIFY(bar);
    QList<int> buttons;
    // Separators are recorded as 0, so one list comparison covers both the commands and their
    // grouping.
    for (QAction* a : bar->actions()) buttons.append(a->isSeparator() ? 0 : a->data().toInt());
    QCOMPARE(buttons, (QList<int>{32787, 0, 57664}));
    QVERIFY(frame->propertyPane()->isHidden());
    bar->actions().first()->trigger();
    QVERIFY(!frame->propertyPane()->isHidden());
    // The docked panes never squeeze the active view below the size it needs.
    QWidget* central = frame->centralWidget();
    QTRY_VERIFY(central->height() >= central->minimumSizeHint().height());
    bar->actions().first()->trigger();
    QVERIFY(frame->propertyPane()->isHidden());

    QAction* windows = frame->CommandAction(104);
    QVERIFY(windows);
    QCOMPARE(windows->text(), Text(msg::kWindowList));
    CViewFrame* split = frame->ViewFrame(32843);
    // The split view must not be active yet, or the last check would pass without the dialog doing
    // anything.
    QVERIFY(frame->mdiArea()->activeSubWindow() != split);
    // Queued before the trigger because the window list runs modally inside it. The timer fires in
    // the dialog's own event loop, picks the split view and accepts, and only then does trigger
    // return.
    QTimer::singleShot(0, frame, [frame] {
        auto* dialog = frame->findChild<QDialog*>(QStringLiteral("windowListDialog"));
        QVERIFY(dialog);
        auto* list = dialog->findChild<QListWidget*>(QStringLiteral("listWindows"));
        QCOMPARE(list->count(), frame->OpenFrameCount());
        const auto found = list->findItems(Text(msg::kSplitFileTitle), Qt::MatchExactly);
        QCOMPARE(found.size(), 1);
        list->setCurrentItem(found.first());
        dialog->accept();
    });
    windows->trigger();
    QCOMPARE(frame->mdiArea()->activeSubWindow(), split);
}

void ShellTest::folderProblemsAreSaidInTheOutputPane() {
    ShellFixture fx;
    AppOptions options = fx.Options();
    // Each problem is a message id with its arguments, here a path and a reason. The expected text
    // formats that message first and then puts it inside the per-user message.
    options.folderProblems = {{vz::msg::kProgramFolderFailed, {"/users/op/tools", "denied"}}};
    CVezodeviruApp app(std::move(options));
    QVERIFY(app.InitInstance());
    const QString expected = QString::fromStdString(
        vz::MsgF(vz::msg::kDoctorPerUserProblem,
                 vz::MsgF(vz::msg::kProgramFolderFailed, "/users/op/tools", "denied").c_str()));
    // A substring search over the joined rows passes over the time stamp and the other start-up
    // lines.
    QTRY_VERIFY(app.mainFrame()->outputPane()->list()->Lines().join('\n').contains(expected));
}

// Supplies main with a QApplication, which the widgets need. The moc output is included after it
// because classes with Q_OBJECT are defined in this source file.
QTEST_MAIN(ShellTest)
#include "shell_test.moc"
