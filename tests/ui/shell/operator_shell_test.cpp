// The desktop program as an operator meets it, against the simulated device: the result of a
// session at a glance, the questions before anything is cut short, the keys wherever the focus
// is, the session log files, and a window that comes back as it was left.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QSettings>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <memory>

#include "fault_text.h"
#include "host_fixture.h"
#include "shell_fixture.h"
#include "simulated_device.h"
#include "ui/packs/language_pack.h"
#include "ui/shell/output_wnd.h"
#include "ui/shell/session_result.h"
#include "ui/views/download_view.h"
#include "ui/views/get_info_view.h"

using namespace vz;
using namespace vz::ui;
using vz::ui::test::BoxAnswerer;
using vz::ui::test::ShellFixture;

namespace {

constexpr int kSessionMs = 30000;

template <typename View>
View* ViewOf(CMainFrame& frame, int command) {
    CViewFrame* viewFrame = frame.ViewFrame(command);
    return viewFrame ? dynamic_cast<View*>(viewFrame->view()) : nullptr;
}

// The shell on a program folder of its own, a device tree and (when asked) a simulated board.
struct OperatorBench {
    OperatorBench() {
        program = fx.dir.path().toStdString();
        e2e::WriteProgramFolder(program);
        const std::string rel = program + "/rel";
        std::filesystem::create_directories(rel);
        release = e2e::MakeRelease(rel);
        root = program + "/root";
        std::filesystem::create_directories(root);
        qputenv("VEZODEVIRU_DEVICE_ROOT", QByteArray::fromStdString(root));
    }
    ~OperatorBench() {
        if (app) {
            StopSession(app->session(), StopRequest::ForOwner());
            (void)QTest::qWaitFor([&] { return !app->session().threadRunning.load(); }, kSessionMs);
        }
        app.reset();
        if (device) device->Stop();
    }

    void StartDevice(const std::string& fault = {}) {
        sim::DeviceOptions o;
        o.deviceRoot = root;
        o.enumerationDelayMs = 20;
        o.hostCloseGraceMs = 1000;
        o.initialPartitionTable = release.table;
        o.variables["boot"] = "kt48-boot";
        if (!fault.empty()) {
            std::string error;
            QVERIFY2(sim::ParseFaultText(fault, o.faults, error), error.c_str());
        }
        device = std::make_unique<sim::SimulatedDevice>(std::move(o));
        QVERIFY2(device->Start(), device->LastError().c_str());
    }

    CMainFrame* Open(int level = 2) {
        app = fx.Start(level);
        if (!app) return nullptr;
        CMainFrame* frame = app->mainFrame();
        frame->show();
        if (!QTest::qWaitForWindowActive(frame)) return nullptr;
        return frame;
    }

    QStringList BootFiles() const {
        QStringList files;
        for (const std::string& f : release.BootFiles()) files.append(QString::fromStdString(f));
        return files;
    }

    bool WaitForSessionEnd() {
        return QTest::qWaitFor(
            [&] {
                return !app->session().threadRunning.load() &&
                       !app->mainFrame()->tracker().running();
            },
            kSessionMs);
    }

    ShellFixture fx;
    std::string program;
    std::string root;
    e2e::Release release;
    std::unique_ptr<sim::SimulatedDevice> device;
    std::unique_ptr<CVezodeviruApp> app;
};

QString ReadText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

QString LogFilePath(const QString& line) {
    const QString lead = Text(msg::kSessionLogFile).section(QStringLiteral("%s"), 0, 0);
    return QDir::fromNativeSeparators(line.mid(lead.size()));
}

}  // namespace

class OperatorShellTest : public QObject {
    Q_OBJECT

  private slots:
    // F5 and Shift+F5 typed into the output pane start and stop the active view's session; the
    // view's banner, status pane 0 and the session's log file tell how it ended.
    void theResultReadsAtAGlanceAndTheLogFileKeepsEveryLine_data() {
        QTest::addColumn<QString>("device");  // "none", or the simulator's fault ("" for none)
        QTest::addColumn<QString>("headline");
        QTest::newRow("passed") << "" << Text(msg::kSessionResultPassed);
        QTest::newRow("failed with its reason")
            << "reply:getvar=FAIL NO SUCH VARIABLE" << Text(msg::kSessionResultFailed);
        QTest::newRow("stopped") << "none" << Text(msg::kSessionResultStopped);
    }
    void theResultReadsAtAGlanceAndTheLogFileKeepsEveryLine() {
        QFETCH(QString, device);
        QFETCH(QString, headline);
        OperatorBench b;
        if (device != QStringLiteral("none")) b.StartDevice(device.toStdString());
        CMainFrame* frame = b.Open();
        QVERIFY(frame);
        frame->OpenView(32806);
        auto* info = ViewOf<CGetInfoView>(*frame, 32806);
        info->DropFiles(b.BootFiles());
        CResultArea* banner = frame->ViewFrame(32806)->resultArea();
        QVERIFY(banner && !banner->isVisible());

        COutputList* pane = frame->outputPane()->list();
        pane->setFocus();
        QTest::keyClick(pane, Qt::Key_F5);
        QTRY_VERIFY_WITH_TIMEOUT(b.app->session().threadRunning.load() ||
                                     frame->tracker().state() != SessionTracker::State::Idle,
                                 5000);
        if (device == QStringLiteral("none")) {
            QTRY_VERIFY(banner->headline().startsWith(Text(msg::kSessionResultRunning)));
            QTest::keyClick(pane, Qt::Key_F5, Qt::ShiftModifier);
        }
        QVERIFY(b.WaitForSessionEnd());

        QVERIFY(banner->isVisible());
        QVERIFY2(banner->headline().startsWith(headline), qPrintable(banner->headline()));
        QVERIFY(frame->statusPane(0)->text().startsWith(headline));
        if (device.startsWith(QStringLiteral("reply"))) {
            QVERIFY2(banner->detail().contains(QStringLiteral("FAIL NO SUCH VARIABLE")),
                     qPrintable(banner->detail()));
            QVERIFY(frame->statusPane(0)->text().contains(banner->detail()));
        } else if (device.isEmpty()) {
            // The answer the operator came for stands beside the verdict.
            QTRY_VERIFY(!info->feedback().isEmpty());
            QCOMPARE(banner->detail(), info->feedback());
        } else {
            QCOMPARE(banner->detail(), QString());
        }

        const QString log = LogFilePath(banner->logLine());
        QVERIFY2(QFileInfo(log).isFile(), qPrintable(banner->logLine()));
        QCOMPARE(QFileInfo(log).absolutePath(), QDir(b.fx.dir.filePath("log")).absolutePath());
        if (device == QStringLiteral("none")) return;
        // Named by the port it used; every line is kept, the per-write ones included, which the
        // pane hides.
        const QString port =
            QFileInfo(QString::fromStdString(b.app->session().services.channel.PortName()))
                .fileName();
        QVERIFY2(QFileInfo(log).fileName().contains(port), qPrintable(log));
        const QString text = ReadText(log);
        QVERIFY(text.contains(Text(msg::kPortWriteStarting)));
        QVERIFY(pane->Lines().join('\n').contains(Text(msg::kPortWriteStarting)));
        QVERIFY(!pane->VisibleLines().join('\n').contains(Text(msg::kPortWriteStarting)));
        for (const QString& line : pane->VisibleLines())
            QVERIFY2(text.contains(line), qPrintable(line));
    }

    // A download's banner shows the file, the bytes and the speed while it writes, and the bar
    // moves before the last image is done.
    void aDownloadShowsItsProgressWhileItWrites() {
        OperatorBench b;
        b.StartDevice();
        CMainFrame* frame = b.Open();
        QVERIFY(frame);
        auto* download = ViewOf<CDownloadView>(*frame, 32776);
        QStringList files = b.BootFiles();
        files.append(QString::fromStdString(b.release.kernel));
        download->AddFiles(files);
        CResultArea* banner = frame->ViewFrame(32776)->resultArea();
        QString progressLine;
        int barValue = 0;
        QTimer sample;
        sample.setInterval(5);
        connect(&sample, &QTimer::timeout, [&] {
            if (!frame->tracker().running()) return;
            if (!banner->detail().isEmpty()) progressLine = banner->detail();
            if (frame->progressShown())
                barValue = std::max(barValue, frame->progressBar()->value());
        });
        sample.start();
        frame->outputPane()->list()->setFocus();
        QTest::keyClick(frame->outputPane()->list(), Qt::Key_F5);
        QVERIFY(b.WaitForSessionEnd());
        QVERIFY2(banner->headline().startsWith(Text(msg::kSessionResultPassed)),
                 qPrintable(banner->headline() + banner->detail()));
        const QString lead = Text(msg::kSessionWritingProgress).section(QLatin1Char('%'), 0, 0);
        QVERIFY2(progressLine.startsWith(lead), qPrintable(progressLine));
        QVERIFY(barValue > 0);
    }

    // Every command of the View menu has a mnemonic, in both languages.
    void everyViewCommandHasAMnemonic() {
        OperatorBench b;
        CMainFrame* frame = b.Open();
        QVERIFY(frame);
        for (int round = 0; round < 2; ++round) {
            for (int command : {32776, 32777, 32805, 32806, 32799, 32843, 32864}) {
                const QString text = frame->CommandAction(command)->text();
                QVERIFY2(text.contains(QLatin1Char('&')), qPrintable(text));
            }
            frame->RunCommand(32848);
        }
    }

    // The progress line counts the bytes as the session's lines report them: the port's writes
    // for a download, the read's own count for an upload; nothing for a session without a plan.
    void theProgressLineCountsWhatTheSessionReports_data() {
        QTest::addColumn<quint64>("planned");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("percent");
        QTest::addColumn<QString>("lineLead");
        const QString written = QString::fromStdString(MsgF(msg::kPortBytesWritten, 1024));
        const QString start = QString::fromStdString(MsgF(msg::kFileNDownloadStarting, 1));
        QTest::newRow("download") << quint64(4096)
                                  << QStringList{start, QStringLiteral("/rel/ap_kernel.bin"),
                                                 written, written}
                                  << 50 << Text(msg::kSessionWritingProgress).section('%', 0, 0);
        QTest::newRow("upload") << quint64(0)
                                << QStringList{QString::fromStdString(
                                       MsgF(msg::kUploadProgress, 3072, 4096, 1024))}
                                << 75 << Text(msg::kSessionReadingProgress).section('%', 0, 0);
        QTest::newRow("erase: commands only") << quint64(0) << QStringList{written} << -1 << "";
    }
    void theProgressLineCountsWhatTheSessionReports() {
        QFETCH(quint64, planned);
        QFETCH(QStringList, lines);
        QFETCH(int, percent);
        QFETCH(QString, lineLead);
        SessionTracker tracker;
        tracker.Begin(planned);
        for (const QString& line : lines) tracker.OnLine(line);
        QCOMPARE(tracker.Percent(), percent);
        const QString progress =
            tracker.ProgressLine(SessionTracker::Clock::now() + std::chrono::seconds(2));
        if (lineLead.isEmpty()) {
            QCOMPARE(progress, QString());
        } else {
            QVERIFY2(progress.startsWith(lineLead), qPrintable(progress));
            QVERIFY2(!progress.contains(QStringLiteral("%s")), qPrintable(progress));
        }
        if (planned > 0) QCOMPARE(tracker.currentFile(), QStringLiteral("ap_kernel.bin"));
        tracker.End(Fail(Fault::Stopped));
        QCOMPARE(tracker.Headline(), Text(msg::kSessionResultStopped));
    }

    // Closing the window while a download waits for its board: No keeps both; Yes stops the
    // download and closes once it has ended.
    void closingDuringADownloadAsksFirst() {
        OperatorBench b;  // no board: the download waits until it is stopped
        CMainFrame* frame = b.Open();
        QVERIFY(frame);
        auto* download = ViewOf<CDownloadView>(*frame, 32776);
        download->AddFiles(b.BootFiles());
        QVERIFY(download->StartDownload());
        {
            BoxAnswerer no(QMessageBox::No);
            QVERIFY(!frame->close());
            QCOMPARE(no.texts(), QStringList{Text(msg::kAskStopRunningSession)});
            QVERIFY(frame->isVisible());
            QVERIFY(b.app->session().threadRunning.load());
        }
        BoxAnswerer yes(QMessageBox::Yes);
        QVERIFY(frame->close());
        QCOMPARE(yes.texts().size(), 1);
        QVERIFY(!b.app->session().threadRunning.load());
    }

    // Ctrl+Tab and Ctrl+Shift+Tab walk the tabs from anywhere; leaving a running session's
    // view is a view switch and asks.
    void ctrlTabChangesViewsAndAsksWhileASessionRuns() {
        OperatorBench b;
        CMainFrame* frame = b.Open();
        QVERIFY(frame);
        frame->OpenView(32776);
        const QList<QMdiSubWindow*> tabs = frame->mdiArea()->subWindowList();
        QWidget* pane = frame->outputPane()->list();
        pane->setFocus();
        QTest::keyClick(pane, Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(frame->mdiArea()->activeSubWindow(), tabs[1]);
        QTest::keyClick(pane, Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(frame->mdiArea()->activeSubWindow(), tabs[0]);

        auto* download = ViewOf<CDownloadView>(*frame, 32776);
        download->AddFiles(b.BootFiles());
        QVERIFY(download->StartDownload());
        {
            BoxAnswerer no(QMessageBox::No);
            QTest::keyClick(pane, Qt::Key_Tab, Qt::ControlModifier);
            QTRY_COMPARE_WITH_TIMEOUT(no.texts().size(), 1, 5000);
            QTRY_COMPARE(frame->mdiArea()->activeSubWindow(), tabs[0]);
            QVERIFY(b.app->session().threadRunning.load());
        }
        // The window manager hands activation back when the box closes; offscreen, we do.
        frame->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(frame));
        BoxAnswerer yes(QMessageBox::Yes);
        QTest::keyClick(pane, Qt::Key_Tab, Qt::ControlModifier);
        QTRY_COMPARE_WITH_TIMEOUT(yes.texts().size(), 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(frame->mdiArea()->activeSubWindow(), tabs[1], 10000);
        QVERIFY(!b.app->session().threadRunning.load());
        QVERIFY(frame->tracker().state() == SessionTracker::State::Stopped);
    }

    // Size, position, dock sizes and the active view come back at the next start; without a
    // saved layout the download view is the active one.
    void theWindowComesBackAsItWasLeft() {
        OperatorBench b;
        CMainFrame* frame = b.Open();
        QVERIFY(frame);
        QCOMPARE(frame->mdiArea()->activeSubWindow(), frame->ViewFrame(32776));
        frame->OpenView(32805);
        frame->resize(900, 640);
        frame->move(40, 30);
        frame->resizeDocks({frame->outputPane()}, {210}, Qt::Vertical);
        QTest::qWait(50);
        const QRect geometry = frame->geometry();
        const int paneHeight = frame->outputPane()->height();
        QVERIFY(frame->close());
        b.app.reset();

        frame = b.Open();
        QVERIFY(frame);
        QCOMPARE(frame->geometry().size(), geometry.size());
        QCOMPARE(frame->geometry().topLeft(), geometry.topLeft());
        QCOMPARE(frame->outputPane()->height(), paneHeight);
        QCOMPARE(frame->mdiArea()->activeSubWindow(), frame->ViewFrame(32805));
    }

    // Session logs older than 30 days go at the start; younger ones and other files stay.
    void oldSessionLogsAreRemovedAtTheStart() {
        OperatorBench b;
        QDir().mkpath(b.fx.dir.filePath("log"));
        const QDateTime now = QDateTime::currentDateTime();
        const std::pair<const char*, int> files[] = {
            {"session_20200101-000000-000_ttyACM0.log", 31},
            {"session_20200102-000000-000_ttyACM0.log", 29},
            {"notes.txt", 400},
        };
        for (const auto& [name, age] : files) {
            QFile file(b.fx.dir.filePath(QStringLiteral("log/") + name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("x");
            QVERIFY(file.flush());  // a write at close would make the file new again
            QVERIFY(file.setFileTime(now.addDays(-age), QFileDevice::FileModificationTime));
        }
        QVERIFY(b.Open());
        QVERIFY(!QFileInfo::exists(b.fx.dir.filePath("log/") + files[0].first));
        QVERIFY(QFileInfo::exists(b.fx.dir.filePath("log/") + files[1].first));
        QVERIFY(QFileInfo::exists(b.fx.dir.filePath("log/") + files[2].first));
    }

    // The log stays through a language switch; the detailed-log setting shows the per-write
    // lines again and is kept in CommEnv.ini.
    void theLogSurvivesASwitchAndTheDetailedSettingShowsEveryLine() {
        OperatorBench b;
        CMainFrame* frame = b.Open();
        QVERIFY(frame);
        COutputWnd* pane = frame->outputPane();
        pane->AddLogLine(QStringLiteral("unit 0042"), LineMode::New);
        pane->AddLogLine(Text(msg::kPortWriteStarting), LineMode::New);
        QCOMPARE(pane->list()->VisibleLines().size(), 1);
        frame->RunCommand(32848);  // English
        QCOMPARE(frame->outputPane(), pane);
        QCOMPARE(pane->list()->Lines().size(), 2);
        QVERIFY(pane->list()->Lines().first().endsWith(QStringLiteral("unit 0042")));

        frame->SetDetailedLog(true);
        QCOMPARE(pane->list()->VisibleLines().size(), 2);
        QCOMPARE(QSettings(b.fx.dir.filePath("config/CommEnv.ini"), QSettings::IniFormat)
                     .value(QStringLiteral("ENVIRONMENT/DetailedLog"))
                     .toString(),
                 QStringLiteral("1"));
    }
};

QTEST_MAIN(OperatorShellTest)
#include "operator_shell_test.moc"
