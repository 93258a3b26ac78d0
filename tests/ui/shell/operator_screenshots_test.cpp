// Screenshots for review by eye, in both languages: the download view's result after a pass and
// after a failure, and the questions before a running session is stopped and before a
// calibration partition is erased. Written to build/screenshots.
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "fault_text.h"
#include "host_fixture.h"
#include "shell_fixture.h"
#include "simulated_device.h"
#include "support/temp_dir.h"
#include "ui/views/download_view.h"
#include "ui/views/erase_view.h"
#include "ui/views/list_ctrl_ex.h"

using namespace vz;
using namespace vz::ui;
using vz::ui::test::ShellFixture;

namespace {

// Upper bound in milliseconds for one session to end; the waits return as soon as their condition
// holds.
constexpr int kSessionMs = 30000;

// Gives null both for a fault text that can't be parsed and for a device that won't start, so
// callers need a single check. An empty fault leaves the device without faults.
std::unique_ptr<sim::SimulatedDevice> StartDevice(const std::string& root, const Bytes& table,
                                                  const std::string& fault) {
    sim::DeviceOptions o;
    o.deviceRoot = root;
    o.enumerationDelayMs = 20;
    o.hostCloseGraceMs = 1000;
    o.initialPartitionTable = table;
    if (!fault.empty()) {
        std::string error;
        if (!sim::ParseFaultText(fault, o.faults, error)) return nullptr;
    }
    auto device = std::make_unique<sim::SimulatedDevice>(std::move(o));
    if (!device->Start()) return nullptr;
    return device;
}

// Saves the next message box to path and answers it No.
void GrabNextBox(const QString& path, bool& saved) {
    // Polls because the caller is about to block in the box's own event loop, where timers still
    // fire. Call this before the action that asks, and keep saved alive until the box has been
    // answered, as it is held by reference.
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, path, &saved] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        // The timer must stop before qWait, which runs events: another tick would enter this code
        // again for the same box.
        timer->stop();
        timer->deleteLater();
        QTest::qWait(100);
        saved = box->grab().save(path);
        // The picture has to be taken first, since the click ends the box and lets the blocked
        // caller go on.
        box->button(QMessageBox::No)->click();
    });
    timer->start();
}

}  // namespace

class OperatorScreenshots : public QObject {
    Q_OBJECT

  private slots:
    void resultsAndQuestions_data() {
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("tag");
        QTest::newRow("Chinese") << false << QStringLiteral("zh");
        QTest::newRow("English") << true << QStringLiteral("en");
    }
    void resultsAndQuestions() {
        QFETCH(bool, english);
        QFETCH(QString, tag);
        const QString folder =
            qEnvironmentVariable("VZ_BUILD_DIR") + QStringLiteral("/screenshots");
        QVERIFY(QDir().mkpath(folder));
        ShellFixture fx;
        const std::string program = fx.dir.path().toStdString();
        e2e::WriteProgramFolder(program, english);
        std::filesystem::create_directories(program + "/rel");
        const e2e::Release release = e2e::MakeRelease(program + "/rel");
        const std::string root = program + "/root";
        std::filesystem::create_directories(root);
        // StartDevice gets the same root, so the program and the simulated board meet in one
        // device tree.
        qputenv("VEZODEVIRU_DEVICE_ROOT", QByteArray::fromStdString(root));
        auto app = fx.Start(2);
        QVERIFY(app);
        CMainFrame* frame = app->mainFrame();
        frame->resize(760, 600);
        frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(frame));
        auto* download = dynamic_cast<CDownloadView*>(frame->ViewFrame(32776)->view());
        QStringList files;
        for (const std::string& f :
             {release.tloader, release.tboot, release.partitionTable, release.kernel}) {
            files.append(QString::fromStdString(f));
        }
        download->AddFiles(files);

        // The first pair fixes the element type for the braced one after it. The empty fault gives
        // the pass, the write refusal the failure.
        for (auto [fault, name] :
             {std::pair{"", "passed"}, {"reply:write=FAIL INVALID PARTITION", "failed"}}) {
            auto device = StartDevice(root, release.table, fault);
            QVERIFY(device);
            frame->OpenView(32776);
            QVERIFY(download->StartDownload());
            // Waits for the tracker as well as the thread, because the picture is meant to show
            // the settled result and not a session still shown as running.
            QVERIFY(QTest::qWaitFor(
                [&] { return !app->session().threadRunning.load() && !frame->tracker().running(); },
                kSessionMs));
            device->Stop();
            QTest::qWait(100);
            // With tag zh the two rounds write result_zh_passed.png and result_zh_failed.png.
            const QString path = QStringLiteral("%1/result_%2_%3.png").arg(folder, tag, name);
            QVERIFY2(frame->grab().save(path), qPrintable(path));
        }

        // No board now: the download waits, and closing asks first.
        QVERIFY(download->StartDownload());
        bool saved = false;
        GrabNextBox(QStringLiteral("%1/question_%2_stop_session.png").arg(folder, tag), saved);
        // The call returns once the timer has clicked No, which keeps the window open. Checking
        // saved as well proves that the question was really shown.
        QVERIFY(!frame->close());
        QVERIFY(saved);
        // The No left the download waiting, so it is stopped here and its thread awaited before
        // the erase view is used.
        StopSession(app->session(), StopRequest::ForView(task_mode::kDownload));
        QVERIFY(QTest::qWaitFor([&] { return !app->session().threadRunning.load(); }, kSessionMs));

        std::vector<e2e::Partition> parts = e2e::ReleasePartitions();
        // The renamed partition brings up the calibration question. The table goes to a folder of
        // its own, leaving the release's table as the download used it.
        parts[0].name = "nvrofs";
        const std::string table = program + "/rel/nv/partition.bin";
        std::filesystem::create_directories(program + "/rel/nv");
        vz::test::WriteFile(table, e2e::MakeTable(parts));
        auto* erase = dynamic_cast<CEraseView*>(frame->OpenView(32805)->view());
        erase->DropFiles({QString::fromStdString(release.tloader),
                          QString::fromStdString(release.tboot), QString::fromStdString(table)});
        erase->partitionList()->SetCheck(0, true);
        // Still true from the first question; without the reset the last check would pass even if
        // no second box came.
        saved = false;
        GrabNextBox(QStringLiteral("%1/question_%2_erase_nvrofs.png").arg(folder, tag), saved);
        QVERIFY(!erase->Start());
        QVERIFY(saved);
    }
};

QTEST_MAIN(OperatorScreenshots)
#include "operator_screenshots_test.moc"
