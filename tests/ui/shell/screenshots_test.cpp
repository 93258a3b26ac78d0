/*
 * Fills the shell with sample data and saves pictures of its window, views, View menu and NV
 * backup editor under VZ_BUILD_DIR/screenshots, once for each language row. No device is started:
 * log lines, progress and board states are handed straight to the reporter and the views, so the
 * pictures don't depend on a session. Each test starts its own shell in a temporary folder, makes
 * a release there, fills the views and then grabs the window. The images are not compared with
 * anything; a test fails when a window or view doesn't come up or a picture can't be saved.
 */
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTest>

#include "host_fixture.h"
#include "shell_fixture.h"
#include "support/temp_dir.h"
#include "ui/shell/output_wnd.h"
#include "ui/shell/worker_reporter.h"
#include "ui/views/download_view.h"
#include "ui/views/erase_view.h"
#include "ui/views/get_info_view.h"
#include "ui/views/line_view.h"
#include "ui/views/list_ctrl_ex.h"
#include "ui/views/merge_view.h"
#include "ui/views/nv_backup_dialog.h"
#include "ui/views/upload_view.h"

using namespace vz;
using namespace vz::ui;
using vz::ui::test::ShellFixture;

namespace {

// A production line in the middle of a run (running) or after it: n boards at hub ports, some
// writing or verifying, passed, failed or given up, as the station's display would tell it.
void FeedLine(CLineView& view, int n, bool running) {
    // The run began 95 seconds ago, which keeps every end time below in the past: of 16 boards the
    // latest to end is i = 14, at 42 + 42 = 84 seconds after the start.
    const auto start = std::chrono::system_clock::now() - std::chrono::seconds(95);
    std::vector<UnitStatus> active;
    for (int i = 0; i < n; ++i) {
        UnitStatus unit;
        // Four ports to a hub: i = 0 gives 1-1.1, i = 5 gives 1-2.2 and i = 15 gives 1-4.4.
        unit.port = Format("1-%d.%d", 1 + i / 4, 1 + i % 4);
        unit.serial = Format("KT48A%06d", 2300 + i);
        unit.start = start + std::chrono::seconds(3 * i);
        unit.end = unit.start + std::chrono::seconds(38 + i % 5);
        unit.logFile = "/tmp/" + unit.port + ".log";
        // The state repeats every eight boards. While running, kinds 0 to 3 are active and the
        // rest have ended, so 4 boards are all active and 16 split into 8 active and 8 ended.
        const int kind = i % 8;
        if (running && kind < 4) {
            unit.state = kind == 3   ? UnitState::Verifying
                         : kind == 0 ? UnitState::Loading
                                     : UnitState::Writing;
            unit.partition = kind == 3 ? "kernel" : "rootfs";
            // Kinds 0 to 3 stand at 20, 43, 66 and 89 percent, so the bars differ in the picture.
            unit.percent = 20 + 23 * kind;
            // A board that is still loading is shown without a serial number.
            if (kind == 0) unit.serial.clear();
            active.push_back(unit);
            // An active board goes to the view only through ApplyActive below, never as an ended
            // one too.
            continue;
        }
        // Once the run is over, kinds 0 to 5 have all passed, so 4 boards alone would show no
        // failure.
        unit.state = kind == 6            ? UnitState::Failed
                     : kind == 7 && n > 4 ? UnitState::GivenUp
                                          : UnitState::Passed;
        unit.percent = unit.state == UnitState::Passed ? 100 : 64;
        if (unit.state == UnitState::Failed)
            unit.failure = Msg(msg::kLineStateFailed) + ": FAIL FLASH WRITE";
        if (unit.state == UnitState::GivenUp) {
            unit.failure = MsgF(msg::kNoPortWithin, 60);
            unit.serial.clear();
        }
        view.ApplyEnded(unit);
    }
    // The active boards go over as one list, which is empty when the run is finished.
    view.ApplyActive(active);
    // Adds the failure that the small finished line lacks. Port and serial are those of board i =
    // 2, which has already been reported as passed, so the view gets two ended records for it. The
    // long text shows how the view copes with a wordy reason.
    if (n == 4 && !running) {
        UnitStatus failed;
        failed.port = "1-1.3";
        failed.state = UnitState::Failed;
        failed.serial = "KT48A002302";
        failed.start = start;
        failed.end = start + std::chrono::seconds(21);
        failed.failure = "compat_write [partition] [offset] [size] failed, unknown reply";
        view.ApplyEnded(failed);
    }
}

}  // namespace

// Writes the main window with its panes and each view, in both languages, for review by eye.
class ShellScreenshots : public QObject {
    Q_OBJECT

  private slots:
    void mainWindow_data();
    void mainWindow();
    // Borrows the rows of mainWindow, so both tests run in the same two languages.
    void uploadViewAtTheDefaultAndTheMinimumSize_data() { mainWindow_data(); }
    void uploadViewAtTheDefaultAndTheMinimumSize();
};

// versionInfo goes to the ShellFixture constructor and picks the language; tag only goes into the
// picture names.
void ShellScreenshots::mainWindow_data() {
    QTest::addColumn<int>("versionInfo");
    QTest::addColumn<QString>("tag");
    QTest::newRow("Chinese") << 2 << QStringLiteral("zh");
    QTest::newRow("English") << 1 << QStringLiteral("en");
}

void ShellScreenshots::mainWindow() {
    QFETCH(int, versionInfo);
    QFETCH(QString, tag);
    const QString folder = qEnvironmentVariable("VZ_BUILD_DIR") + QStringLiteral("/screenshots");
    QVERIFY(QDir().mkpath(folder));

    ShellFixture fx(versionInfo);
    // Written before the shell starts, so the entries are there whenever the program reads them.
    // Opening a file doesn't create folders, so this relies on the fixture having made config.
    QFile nvBackup(fx.dir.filePath(QStringLiteral("config/NVBackup.ini")));
    QVERIFY(nvBackup.open(QIODevice::WriteOnly | QIODevice::Truncate));
    nvBackup.write(
        "[GeneralSetting]\nfilecount=3\n"
        "[FileIndex0]\nfilename=rf_calibration.bin\npartition_name=nvrofs\n"
        "offset_addr=0x00001000\nlength=0x400\ncheck=1\n"
        "[FileIndex1]\nfilename=gps_calibration.bin\npartition_name=nvrofs\n"
        "offset_addr=0x00001400\nlength=0x200\ncheck=0\n"
        "[FileIndex2]\nfilename=wifi_mac.bin\npartition_name=nvrofs\n"
        "offset_addr=0x00000100\nlength=0x6\ncheck=1\n");
    nvBackup.close();
    auto app = fx.Start(2);
    QVERIFY(app);
    CMainFrame* frame = app->mainFrame();
    QVERIFY(QTest::qWaitForWindowExposed(frame));
    frame->propertyPane()->show();
    CWorkerReporter& reporter = app->reporter();
    reporter.Log("Vezodeviru");
    reporter.Log(Msg(msg::kTaskAlreadyRunning));
    // Left open until ProgressEnd at the end of the test, so that the pictures of the views show a
    // task at 42 percent.
    reporter.ProgressBegin();
    reporter.Progress(42);

    // Rows in the lists, as an operator's would look.
    const std::string rel = fx.dir.filePath(QStringLiteral("release")).toStdString();
    QVERIFY(QDir().mkpath(QString::fromStdString(rel)));
    const e2e::Release release = e2e::MakeRelease(rel);
    const std::string calibration = rel + "/ap_nvro_0x100.bin";
    vz::test::WriteFile(calibration, std::string(64, 'c'));
    QStringList files;
    for (const std::string& f : {release.tloader, release.tboot, release.partitionTable,
                                 release.productIni, release.kernel, calibration}) {
        files.append(QString::fromStdString(f));
    }
    frame->OpenView(32806);
    // A view that is missing is skipped here without a word; the OpenView check in the picture
    // loop is what reports it.
    if (auto* download = dynamic_cast<CDownloadView*>(frame->ViewFrame(32776)->view())) {
        download->AddFiles(files);
        // Rows follow the order of files: 5 is the calibration file, 4 the kernel, which is
        // unticked, and 1 tboot, the only row left selected.
        download->list()->MarkRow(5);
        download->list()->SetCheck(4, false);
        download->list()->clearSelection();
        download->list()->SetItemSelected(1, true);
    }
    const QStringList bootFiles = files.mid(0, 3);
    if (auto* erase = dynamic_cast<CEraseView*>(frame->ViewFrame(32805)->view())) {
        erase->DropFiles(bootFiles);
        erase->partitionList()->SetCheck(1, true);
        erase->fileList()->clearSelection();
    }
    if (auto* info = dynamic_cast<CGetInfoView*>(frame->ViewFrame(32806)->view())) {
        info->DropFiles(bootFiles);
        info->fileList()->clearSelection();
    }
    if (auto* upload = dynamic_cast<CUploadView*>(frame->ViewFrame(32777)->view())) {
        for (const QString& f : bootFiles) upload->AddFile(f);
        upload->AddFile(QString::fromStdString(release.productIni));
        upload->list()->clearSelection();
    }
    if (auto* merge = dynamic_cast<CMergeView*>(frame->ViewFrame(32799)->view())) {
        // The first five files leave out the calibration image; row 4 is again the kernel.
        for (const QString& f : files.mid(0, 5)) merge->AddMergeFile(f, true, true);
        merge->list()->SetCheck(4, false);
    }
    frame->UpdateStatusCount();

    for (auto [command, name] : {std::pair{32843, "split"},
                                 {32864, "partition"},
                                 {32776, "download"},
                                 {32805, "erase"},
                                 {32806, "getinfo"},
                                 {32777, "upload"},
                                 {32799, "merge"}}) {
        QVERIFY(frame->OpenView(command));
        // The upload form needs the height the property pane's dock takes.
        frame->propertyPane()->setVisible(command != 32777);
        if (command == 32777) frame->resizeDocks({frame->outputPane()}, {110}, Qt::Vertical);
        QTest::qWait(300);  // the toolbar follows the view's state a moment later
        const QString path = QStringLiteral("%1/main_%2_%3.png").arg(folder, tag, name);
        QVERIFY2(frame->grab().save(path), qPrintable(path));
    }
    // The production line with 4 and with 16 boards, running and when the run is over.
    frame->propertyPane()->hide();
    // Kept so that the menu and editor pictures come after a return to the usual size; the line
    // view gets a larger window for its 16 boards.
    const QSize normal = frame->size();
    frame->resize(1280, 800);
    for (int boards : {4, 16}) {
        for (bool running : {true, false}) {
            QVERIFY(frame->OpenView(32870));
            // Fetched anew in each round, because CloseAllViews at the end of the round before
            // leaves the old pointer unusable.
            auto* line = dynamic_cast<CLineView*>(frame->ViewFrame(32870)->view());
            QVERIFY(line);
            line->release()->AddFiles(files.mid(0, 5));
            FeedLine(*line, boards, running);
            QTest::qWait(300);
            // For tag zh the names run main_zh_line.png, main_zh_line_finished.png,
            // main_zh_line16.png and main_zh_line16_finished.png.
            const QString path =
                QStringLiteral("%1/main_%2_line%3%4.png")
                    .arg(folder, tag, boards == 16 ? QStringLiteral("16") : QString(),
                         running ? QString() : QStringLiteral("_finished"));
            QVERIFY2(frame->grab().save(path), qPrintable(path));
            // A fresh view for the next picture.
            frame->CloseAllViews();
            frame->ReopenForLevel();
        }
    }
    frame->resize(normal);

    // Finds the menu through one of its actions. value(0) gives null for an empty list, and the
    // cast gives null if the first object isn't a menu, so the check below covers both.
    auto* viewMenu =
        qobject_cast<QMenu*>(frame->CommandAction(32843)->associatedObjects().value(0));
    QVERIFY(viewMenu);
    // popup returns at once, where exec would block until the menu was closed and the grab would
    // never be reached.
    viewMenu->popup(frame->mapToGlobal(QPoint(100, 20)));
    QTest::qWait(50);
    const QString menuPath = QStringLiteral("%1/main_%2_view_menu.png").arg(folder, tag);
    QVERIFY(viewMenu->grab().save(menuPath));
    viewMenu->hide();

    // Declared after app, so it is destroyed first and leaves its parent frame before the frame
    // itself goes.
    CDlgNvBackup editor(app->Context(), frame);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    const QString editorPath = QStringLiteral("%1/nvbackup_%2.png").arg(folder, tag);
    QVERIFY(editor.grab().save(editorPath));
    editor.close();
    reporter.ProgressEnd();
}

// The window as it opens (the property pane hidden) and shrunk to its minimum size.
void ShellScreenshots::uploadViewAtTheDefaultAndTheMinimumSize() {
    QFETCH(int, versionInfo);
    QFETCH(QString, tag);
    const QString folder = qEnvironmentVariable("VZ_BUILD_DIR") + QStringLiteral("/screenshots");
    QVERIFY(QDir().mkpath(folder));
    // A shell of its own, with the panes as they are at the start and not as mainWindow arranges
    // them.
    ShellFixture fx(versionInfo);
    auto app = fx.Start(2);
    QVERIFY(app);
    CMainFrame* frame = app->mainFrame();
    QVERIFY(QTest::qWaitForWindowExposed(frame));
    const std::string rel = fx.dir.filePath(QStringLiteral("release")).toStdString();
    QVERIFY(QDir().mkpath(QString::fromStdString(rel)));
    const e2e::Release release = e2e::MakeRelease(rel);
    QVERIFY(frame->OpenView(32777));
    auto* upload = dynamic_cast<CUploadView*>(frame->ViewFrame(32777)->view());
    QVERIFY(upload);
    for (const std::string& f : {release.tloader, release.tboot, release.partitionTable,
                                 release.productIni, release.kernel}) {
        upload->AddFile(QString::fromStdString(f));
    }
    upload->list()->clearSelection();
    QTest::qWait(300);
    QVERIFY(frame->grab().save(QStringLiteral("%1/upload_%2_default.png").arg(folder, tag)));
    // The smallest size the layout asks for, where cut-off or overlapping controls of the upload
    // form would show up.
    frame->resize(frame->minimumSizeHint());
    QTest::qWait(300);
    QVERIFY(frame->grab().save(QStringLiteral("%1/upload_%2_minimum.png").arg(folder, tag)));
}

QTEST_MAIN(ShellScreenshots)
#include "screenshots_test.moc"
