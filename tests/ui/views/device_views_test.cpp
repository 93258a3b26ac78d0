// The download, erase and get-information views driven as an operator would, against the
// simulated device.
#include <QComboBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QUrl>
#include <QtTest>
#include <filesystem>
#include <functional>
#include <map>

#include "catalogue/message_catalogue.h"
#include "config/comm_env.h"
#include "devicelink/uart_comm.h"
#include "host_fixture.h"
#include "protocol/boot_rom_stage.h"
#include "protocol/session_worker.h"
#include "simulated_device.h"
#include "support/jffs2_fixture.h"
#include "support/temp_dir.h"
#include "ui/packs/language_pack.h"
#include "ui/views/download_view.h"
#include "ui/views/erase_view.h"
#include "ui/views/file_list_support.h"
#include "ui/views/get_info_view.h"
#include "ui/views/list_ctrl_ex.h"
#include "view_harness.h"

namespace fs = std::filesystem;
using vz::Bytes;
using vz::Msg;
using vz::MsgF;
using vz::test::TempDir;
using vz::ui::CDownloadView;
using vz::ui::CEraseView;
using vz::ui::CGetInfoView;
using vz::ui::CListCtrlEx;
using Files = std::map<std::string, Bytes>;
using Kind = vz::test::RecordingReporter::Event::Kind;

namespace {

// Bounds WaitForSession, so a session that hangs turns into a failed check instead of blocking the
// run.
constexpr int kSessionTimeoutMs = 10000;

// A reporter that can look at the views (on their thread) when a question comes.
class QuestionReporter : public vz::test::ViewReporter {
  public:
    // May stay empty; the question is then answered without a look at the views.
    std::function<void()> onQuestion;

  protected:
    // The hook runs before the base class is called, so it sees the views as they are before an
    // answer goes back to the session.
    bool OnQuestion(std::string_view text, vz::MessageIcon icon,
                    std::string_view caption) override {
        if (onQuestion) vz::ui::RunOnUiThread(onQuestion);
        return ViewReporter::OnQuestion(text, icon, caption);
    }
};

// A program folder with the simulator's identifier, the shipped tool scripts and list files,
// a release, and the session of the desktop program around them.
struct Bench {
    // The order matters: the program folder is filled before the session is built, because
    // ReadTLoaderAddr reads from it. VZ_PROGRAM_DIR and VZ_SOURCE_DIR must be set in the
    // environment; a source path that does not exist makes the copy throw filesystem_error and the
    // test never gets its bench.
    Bench() {
        fs::create_directories(root);
        fs::create_directories(rel);
        vz::e2e::WriteProgramFolder(program);
        const std::string built = qEnvironmentVariable("VZ_PROGRAM_DIR").toStdString();
        // Without the recursive option the copy would stop at the top level and leave out the
        // jffs2_extract subfolder that Unpacked runs its script from.
        fs::copy(built + "/imagefs_tool", program + "/imagefs_tool", fs::copy_options::recursive);
        const std::string source = qEnvironmentVariable("VZ_SOURCE_DIR").toStdString();
        for (const char* list :
             {"DownloadFilePath.ini", "EraseFileInfo.ini", "GetInfoFileInfo.ini"}) {
            // copy_file neither creates folders nor overwrites, so program/config must exist by
            // now and must not hold these list files yet.
            fs::copy_file(source + "/config/" + list, program + "/config/" + list);
        }
        release = vz::e2e::MakeRelease(rel);
        // The scope gets the same root that StartDevice gives the simulator as deviceRoot; if the
        // two differed, session and device would not meet.
        session =
            std::make_unique<vz::DeviceSession>(vz::SessionServices{reporter,
                                                                    channel,
                                                                    events,
                                                                    images,
                                                                    program,
                                                                    {},
                                                                    vz::ReadTLoaderAddr(program),
                                                                    vz::DeviceScope{root, {}}});
        ctx = std::make_unique<vz::ui::ViewContext>(vz::ui::ViewContext{*session, 2});
    }
    // Views are declared after the Bench in the tests, so they are gone before this runs. The
    // members are still alive here, and the wait keeps them so until the session thread has ended.
    // qWait goes on processing events meanwhile, so work handed to the UI thread can still finish;
    // a plain sleep would hold it up.
    ~Bench() {
        // A session that is still waiting for a device ends at the stop request.
        events.protocolProcess.Set();
        while (session->threadRunning.load()) QTest::qWait(10);
        // Stays null in tests that never call StartDevice.
        if (device) device->Stop();
    }

    // Starts a simulated board on the bench's root. An empty table stands for the release's own
    // partition table; a test that gives the views another table passes the same bytes here.
    void StartDevice(Bytes table = {}) {
        vz::sim::DeviceOptions o;
        o.deviceRoot = root;
        o.enumerationDelayMs = 20;
        o.hostCloseGraceMs = 1000;
        // The emptiness test is finished before the move happens, and the other branch copies, so
        // release.table stays usable for a later start.
        o.initialPartitionTable = table.empty() ? release.table : std::move(table);
        // The get-information tests expect this value back as "OKAY KT48-SIM", in capitals, so
        // change both together.
        o.variables["plat"] = "kt48-sim";
        device = std::make_unique<vz::sim::SimulatedDevice>(std::move(o));
        QVERIFY2(device->Start(), device->LastError().c_str());
    }

    // qWaitFor runs the event loop while it polls, which lets the session's calls to the UI thread
    // through. Call it from the test's own thread; false means the timeout passed with the session
    // still running.
    bool WaitForSession() {
        return QTest::qWaitFor([&] { return !session->threadRunning.load(); }, kSessionTimeoutMs);
    }

    std::string File(const std::string& name, const Bytes& bytes) {
        vz::test::WriteFile(rel + "/" + name, bytes);
        return rel + "/" + name;
    }

    std::vector<std::string> DeviceLog() const { return device->Log(); }
    // Matches a whole log line, not a part of it. The log is kept in a local because DeviceLog
    // returns a copy: begin and end taken from two calls would belong to different vectors.
    bool DeviceLogged(const std::string& line) const {
        const auto log = DeviceLog();
        return std::find(log.begin(), log.end(), line) != log.end();
    }
    std::vector<std::string> Questions() const { return reporter.Texts(Kind::Question); }

    // Declaration order is load-bearing. The three paths are built from dir, so it comes first,
    // and members are destroyed in reverse: device, context and session go before the reporter,
    // channel, events and images the session was given, and the temporary folder goes last.
    TempDir dir;
    std::string root = dir.File("root");
    std::string program = dir.File("program");
    std::string rel = dir.File("rel");
    vz::e2e::Release release;
    QuestionReporter reporter;
    vz::CUartComm channel;
    vz::SessionEvents events;
    vz::LoadedImages images;
    // Held by pointer because it can be built only in the constructor body, once the program
    // folder has been written.
    std::unique_ptr<vz::DeviceSession> session;
    std::unique_ptr<vz::ui::ViewContext> ctx;
    std::unique_ptr<vz::sim::SimulatedDevice> device;
};

// Column 0 is the full path in the file lists and the partition name in the erase view's partition
// list. Comparing the result checks order as well as content.
QStringList Rows(const CListCtrlEx& list) {
    QStringList rows;
    for (int row = 0; row < list.GetItemCount(); ++row) rows.append(list.GetItemText(row, 0));
    return rows;
}

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Hands over all paths in one AddFiles call. The rows need not end up in the order given: a
// combined image goes to the top.
void AddRows(CDownloadView& view, const std::vector<std::string>& paths) {
    QStringList list;
    for (const auto& p : paths) list.append(Q(p));
    view.AddFiles(list);
}

// The files of a JFFS2 image, unpacked with the shipped extractor.
Files Unpacked(const std::string& program, const std::string& workDir, const Bytes& image) {
    const std::string imagePath = workDir + "/back.img";
    vz::test::WriteFile(imagePath, image);
    const std::string out = workDir + "/back";
    // Starts as a failure value, so a status that was never filled in is not taken for success.
    // The command changes into the script's folder first because the script is called as
    // ./jffs2extract.sh.
    int status = -1;
    const std::string log =
        vz::test::RunCapture("cd " + vz::test::ShellQuote(program + "/imagefs_tool/jffs2_extract") +
                                 " && ./jffs2extract.sh " + vz::test::ShellQuote(out) + " " +
                                 vz::test::ShellQuote(imagePath) + " x.log 2>&1",
                             &status);
    // Printed before the folder is read, since directory_iterator throws when fs_1 is not there
    // and the script's output would then be lost.
    if (status != 0) qWarning("%s", log.c_str());
    Files files;
    // Looks at one level only and uses bare file names as keys, so the images unpacked here have
    // to be flat.
    for (const auto& entry : fs::directory_iterator(out + "/fs_1")) {
        files[entry.path().filename().string()] = vz::test::ReadFile(entry.path().string());
    }
    return files;
}

}  // namespace

// Qt Test runs each private slot as a test, apart from initTestCase, which runs once at the start,
// and the _data slots, which supply rows to the test of the same name. Every test builds its own
// Bench, so files, lists and sessions do not carry over from one to the next.
class DeviceViewsTest : public QObject {
    Q_OBJECT
  private slots:
    // Has to come before the tests because they build views and compare reported texts with Msg
    // and MsgF.
    void initTestCase() { vz::ui::LoadLanguagePack(vz::Language::Chinese); }

    // The one column serves twice: it is the answer given to the question and the result the
    // session should end with.
    void calibrationRowTurnsRedBeforeTheQuestion_data() {
        QTest::addColumn<bool>("yes");
        QTest::newRow("Yes patches nvroall.bin") << true;
        QTest::newRow("No writes nothing") << false;
    }
    // Downloads a calibration file into a partition that holds a JFFS2 image, and records the row
    // colours at the moment the question is asked. Yes must change part of one file inside the
    // image; No must leave the partition as it was.
    void calibrationRowTurnsRedBeforeTheQuestion() {
        QFETCH(bool, yes);
        Bench b;
        // Name, offset and size, with no gaps: nvrofs ends at 0x40000 where kernel starts, and
        // kernel ends at 0x50000 where imagefs starts.
        const Bytes table = vz::e2e::MakeTable({{"nvrofs", 0x0, 0x40000},
                                                {"kernel", 0x40000, 0x10000},
                                                {"imagefs", 0x50000, 0x100000}});
        // The file the view loads and the table the device starts with must be the same bytes.
        vz::test::WriteFile(b.release.partitionTable, table);
        b.StartDevice(table);
        const Bytes nvroall = vz::test::RandomBytes(0x3000, 21);
        const Bytes image = vz::test::MakeJffs2Image(
            b.dir.File("tree"), {{"nvroall.bin", nvroall}, {"version.txt", Bytes{'v', '1'}}},
            b.dir.File("dev.img"));
        QVERIFY(b.device->SetPartitionContents("nvrofs", image));
        // Read back from the device instead of reusing image, so the No row compares two readings
        // of the same kind.
        const Bytes before = *b.device->PartitionContents("nvrofs");
        const Bytes calibration = vz::test::RandomBytes(0x40, 22);
        // The number in the name is the place inside nvroall.bin: 0x40 bytes at 0x100 replace
        // 0x100 to 0x13F, and the rest of the 0x3000 bytes must stay.
        const std::string member = b.File("ap_nvro_0x100.bin", calibration);

        CDownloadView view(*b.ctx);
        AddRows(view, {b.release.tloader, b.release.tboot, b.release.partitionTable,
                       b.release.productIni, member});
        const int memberRow = vz::ui::FindRowByPath(*view.list(), Q(member));
        QCOMPARE(memberRow, 4);
        std::map<std::uint32_t, std::uint32_t> coloursAtQuestion;
        // Taken inside the question, because colours read after the session would not show whether
        // the mark came before it.
        b.reporter.onQuestion = [&] { coloursAtQuestion = view.list()->RowColours(); };
        b.reporter.answer = yes;

        QVERIFY(view.IsCommandEnabled(CDownloadView::kStart));
        view.OnCommand(CDownloadView::kStart);
        QVERIFY(!view.IsCommandEnabled(CDownloadView::kStart));
        QVERIFY(b.WaitForSession());

        QCOMPARE(b.Questions(), std::vector<std::string>{Msg(vz::msg::kAskDownloadNvro)});
        // Comparing the whole map proves that the calibration row is the single coloured one, not
        // merely that it is coloured.
        QCOMPARE(coloursAtQuestion, (std::map<std::uint32_t, std::uint32_t>{
                                        {std::uint32_t(memberRow), CListCtrlEx::kMarkColour}}));
        // An operator's No ends the session with a result that is not ok.
        QCOMPARE(b.session->LastResult().ok(), yes);
        QVERIFY(b.events.protocolProcess.IsSet());
        if (yes) {
            // The partition is unpacked and compared file by file: the calibration bytes must be
            // in nvroall.bin and version.txt must have come through unchanged.
            const Files files =
                Unpacked(b.program, b.dir.path(), *b.device->PartitionContents("nvrofs"));
            QVERIFY(files.at("nvroall.bin") == vz::test::Patched(nvroall, 0x100, calibration));
            QVERIFY(files.at("version.txt") == (Bytes{'v', '1'}));
        } else {
            QVERIFY(*b.device->PartitionContents("nvrofs") == before);
            // rfind with position 0 can match only at the start of the line, so this rejects any
            // line beginning with that text.
            for (const auto& line : b.DeviceLog())
                QVERIFY(line.rfind("TBoot: compat_write", 0) != 0);
        }
        QVERIFY(view.IsCommandEnabled(CDownloadView::kStart));
    }

    // The red mark stays on the calibration file when a combined image comes in at the top, when
    // rows are moved and sorted; the moved order is the saved one.
    void theCalibrationMarkFollowsItsFileAndTheNewOrderIsSaved() {
        Bench b;
        const Bytes table = vz::e2e::MakeTable({{"nvrofs", 0x0, 0x40000},
                                                {"kernel", 0x40000, 0x10000},
                                                {"imagefs", 0x50000, 0x100000}});
        vz::test::WriteFile(b.release.partitionTable, table);
        b.StartDevice(table);
        const std::string member = b.File("ap_nvrofs.img", vz::test::RandomBytes(0x400, 3));
        std::vector<std::string> rows = {b.release.tloader,        b.release.tboot,
                                         b.release.partitionTable, b.release.productIni,
                                         b.release.kernel,         member};
        // Held by pointer so that it can be destroyed halfway through, before a second view opens
        // on the saved list.
        auto view = std::make_unique<CDownloadView>(*b.ctx);
        AddRows(*view, rows);
        // No is enough here: the mark is set before the question and remains after the session has
        // ended.
        b.reporter.answer = false;
        view->OnCommand(CDownloadView::kStart);
        QVERIFY(b.WaitForSession());
        // Refers into the view and must not be used after view.reset() below.
        CListCtrlEx& list = *view->list();
        // Turns coloured row numbers into paths, so the same expected value holds wherever the row
        // has moved.
        const auto marked = [&list] {
            QStringList paths;
            for (const auto& entry : list.RowColours())
                paths.append(list.GetItemText(entry.first, 0));
            return paths;
        };
        QCOMPARE(marked(), QStringList{Q(member)});

        const std::string combined = b.rel + "/combined.bin";
        vz::e2e::MakeCombinedImage(b.release, b.program, combined);
        AddRows(*view, {combined});
        QCOMPARE(list.GetItemText(0, 0), Q(combined));
        QCOMPARE(marked(), QStringList{Q(member)});

        // The member row moves up above the kernel; the combined image stays first.
        list.clearSelection();
        const int memberRow = vz::ui::FindRowByPath(list, Q(member));
        list.SetItemSelected(memberRow, true);
        list.SetItemFocused(memberRow);
        list.setFocus();
        QTest::keyClick(&list, Qt::Key_Up, Qt::AltModifier);
        QCOMPARE(vz::ui::FindRowByPath(list, Q(member)), memberRow - 1);
        QCOMPARE(marked(), QStringList{Q(member)});
        // Ten presses are more than the seven rows need. The extra ones show that the member stops
        // at row 1 and does not pass the combined image.
        for (int i = 0; i < 10; ++i) QTest::keyClick(&list, Qt::Key_Up, Qt::AltModifier);
        QCOMPARE(list.GetItemText(0, 0), Q(combined));
        QCOMPARE(list.GetItemText(1, 0), Q(member));
        list.sortItems(0, Qt::DescendingOrder);
        QCOMPARE(marked(), QStringList{Q(member)});
        QTest::keyClick(&list, Qt::Key_Down, Qt::AltModifier);
        // The expected order is read from the list after the sort and the last move, so the test
        // checks that it survives, whatever it is.
        QStringList order;
        for (int row = 0; row < list.GetItemCount(); ++row) order.append(list.GetItemText(row, 0));

        view.reset();
        CDownloadView reopened(*b.ctx);
        QCOMPARE(Rows(*reopened.list()), order);
    }

    // Two refusals in a row, first for two files of one kind and then for a file that has gone. In
    // both, the selection must point at the rows to blame and no session may start.
    void refusedStartSelectsTheOffendingRows() {
        Bench b;
        // The release's TBoot bytes under a second name, so rows 1 and 4 are of the same kind.
        const std::string secondTBoot = b.File("tboot2.bin", b.release.tbootData);
        const std::string missing = b.rel + "/ap_kernel_0x0.bin";
        CDownloadView view(*b.ctx);
        AddRows(view, {b.release.tloader, b.release.tboot, b.release.partitionTable,
                       b.release.kernel, secondTBoot});
        // Selected beforehand to show that a refusal replaces the selection: row 0 is not among
        // the rows expected below.
        view.list()->SetItemSelected(0, true);

        QVERIFY(!view.StartDownload());
        QCOMPARE(b.reporter.Messages(),
                 std::vector<std::string>{MsgF(vz::msg::kBootFileKindRepeated, "TBoot")});
        QCOMPARE(view.list()->SelectedRows(), (QList<int>{1, 4}));

        // A missing file is named and its row selected; a later row is never looked at.
        b.reporter.Clear();
        // Taking the check off the second TBoot ends the clash, so the next start gets as far as
        // the missing file.
        view.list()->SetCheck(4, false);
        vz::test::WriteFile(missing, Bytes{1});
        view.AddFiles({Q(missing)});
        // The file was there when its row was added and disappears before the start, so it is the
        // start that has to notice.
        fs::remove(missing);
        QVERIFY(!view.StartDownload());
        QCOMPARE(b.reporter.Messages(),
                 std::vector<std::string>{MsgF(vz::msg::kDoesNotExist, missing.c_str())});
        QCOMPARE(view.list()->SelectedRows(), QList<int>{5});
        QVERIFY(b.events.protocolProcess.IsSet());
        QVERIFY(!b.session->threadRunning.load());
    }

    // Checks two of three partitions and follows the erase from the list through the device log to
    // the contents left on the device.
    void eraseOfTwoNamedPartitions() {
        Bench b;
        b.StartDevice();
        const Bytes nv = vz::test::RandomBytes(0x1000, 5);
        QVERIFY(b.device->SetPartitionContents("nvro", nv));
        QVERIFY(b.device->SetPartitionContents("kernel", b.release.kernelData));
        QVERIFY(b.device->SetPartitionContents("imagefs", b.release.imagefsData));
        CEraseView view(*b.ctx);
        view.DropFiles({Q(b.release.tloader), Q(b.release.tboot), Q(b.release.partitionTable)});
        QCOMPARE(Rows(*view.partitionList()), (QStringList{"nvro", "kernel", "imagefs"}));
        // Each partition with where it lies in the table.
        QCOMPARE(view.partitionList()->GetItemText(1, 1), QStringLiteral("0x00001000"));
        QCOMPARE(view.partitionList()->GetItemText(1, 2), QStringLiteral("0x00010000"));
        // The offsets add up: nvro takes 0x1000 bytes, so kernel starts at 0x1000; kernel takes
        // 0x10000, so imagefs starts at 0x11000.
        QCOMPARE(view.partitionList()->GetItemText(2, 1), QStringLiteral("0x00011000"));
        view.partitionList()->SetCheck(1, true);
        view.partitionList()->SetCheck(2, true);

        view.OnCommand(CEraseView::kStart);
        QVERIFY(b.WaitForSession());
        QVERIFY(b.session->LastResult().ok());
        QVERIFY(b.DeviceLogged("TBoot: erase kernel"));
        QVERIFY(b.DeviceLogged("TBoot: erase imagefs"));
        // The whole-device command belongs to a full selection; here it would take nvro along.
        QVERIFY(!b.DeviceLogged("TBoot: erase all"));
        // The log names each partition erased.
        const auto logs = b.reporter.Logs();
        for (const char* name : {"kernel", "imagefs"}) {
            QVERIFY2(
                std::count(logs.begin(), logs.end(), MsgF(vz::msg::kErasedPartition, name)) == 1,
                name);
        }
        // Erased flash reads as 0xFF, and all 0x10000 bytes of the partition must do so, while the
        // unchecked nvro keeps its contents.
        QVERIFY(*b.device->PartitionContents("kernel") == Bytes(0x10000, 0xFF));
        QVERIFY(*b.device->PartitionContents("nvro") == nv);
        // nvro was not checked, so there was nothing to ask about.
        QVERIFY(b.Questions().empty());
    }

    // Every calibration partition, in any letter case, asks before anything is erased.
    void eraseOfCalibrationAsksFirst_data() {
        QTest::addColumn<QString>("calibration");
        QTest::addColumn<bool>("yes");
        QTest::newRow("nvro, No starts nothing") << "nvro" << false;
        QTest::newRow("nvro, Yes erases all") << "nvro" << true;
        QTest::newRow("NvroFS, No starts nothing") << "NvroFS" << false;
        QTest::newRow("NvroFS, Yes erases all") << "NvroFS" << true;
    }
    // Selects every partition of a table whose calibration partition carries the name under test.
    // Start must return the operator's answer, and after a No the device must not have received
    // even a loader.
    void eraseOfCalibrationAsksFirst() {
        QFETCH(QString, calibration);
        QFETCH(bool, yes);
        Bench b;
        b.StartDevice();
        std::vector<vz::e2e::Partition> parts = vz::e2e::ReleasePartitions();
        // The first partition of the release is nvro; renaming it leaves the rest of the table as
        // it was.
        parts[0].name = calibration.toStdString();
        // A folder of its own lets the file keep the name partition.bin without replacing the
        // release's table.
        const std::string table = b.rel + "/calibration/partition.bin";
        fs::create_directories(b.rel + "/calibration");
        vz::test::WriteFile(table, vz::e2e::MakeTable(parts));
        CEraseView view(*b.ctx);
        view.DropFiles({Q(b.release.tloader), Q(b.release.tboot), Q(table)});
        view.OnCommand(CEraseView::kSelectAllPartitions);
        QVERIFY(view.IsCommandChecked(CEraseView::kSelectAllPartitions));
        b.reporter.answer = yes;

        // The question is answered inside Start, so its return value already tells whether a
        // session was begun.
        QCOMPARE(view.Start(), yes);
        QCOMPARE(b.Questions(), std::vector<std::string>{MsgF(vz::msg::kAskEraseNvro,
                                                              calibration.toStdString().c_str())});
        QVERIFY(b.WaitForSession());
        if (yes) {
            QVERIFY(b.DeviceLogged("TBoot: erase all"));
        } else {
            QVERIFY(b.device->Loaders().empty());
            // A refusal keeps the selection, so the operator can start again without checking the
            // partitions anew.
            QVERIFY(view.IsCommandChecked(CEraseView::kSelectAllPartitions));
        }
    }

    void getInfoAnswerReachesTheFeedbackWithinTheTimersSecond() {
        Bench b;
        b.StartDevice();
        CGetInfoView view(*b.ctx);
        view.DropFiles({Q(b.release.tboot), Q(b.release.tloader), Q(b.release.partitionTable)});
        QCOMPARE(view.queryList()->count(), 4);
        QCOMPARE(view.queryList()->currentText(), QStringLiteral("getvar boot"));
        // Entry 3 is the query that reaches the device as "getvar plat", as the log check below
        // confirms.
        view.queryList()->setCurrentIndex(3);

        view.OnCommand(CGetInfoView::kStart);
        QVERIFY(b.WaitForSession());
        QVERIFY(b.session->LastResult().ok());
        // The answer may reach the field after the session has ended, so this polls with events
        // running, for one second and 100 ms of margin.
        QTRY_COMPARE_WITH_TIMEOUT(view.feedback(), QStringLiteral("OKAY KT48-SIM"), 1100);
        QVERIFY(b.DeviceLogged("TBoot: getvar plat"));

        // Another query empties the field.
        view.queryList()->setCurrentIndex(0);
        QCOMPARE(view.feedback(), QString());
    }

    // The second query finds the board still running the TBoot of the first: no replug, no
    // loader sent again. After the board restarted, the loaders go again.
    void aSecondQueryGoesOnWithTheResidentTBoot() {
        Bench b;
        b.StartDevice();
        CGetInfoView view(*b.ctx);
        view.DropFiles({Q(b.release.tboot), Q(b.release.tloader), Q(b.release.partitionTable)});
        view.queryList()->setCurrentIndex(3);
        const std::string kept = MsgF(vz::msg::kResidentTBootKept, "1-1");
        for (int query = 1; query <= 2; ++query) {
            // Cleared for every query, so the log counts below belong to that query alone.
            b.reporter.Clear();
            view.OnCommand(CGetInfoView::kStart);
            QVERIFY(b.WaitForSession());
            QVERIFY(b.session->LastResult().ok());
            QCOMPARE(b.session->state.GetInfoResult(), std::string("OKAY KT48-SIM"));
            // The device's loader list is not cleared between the queries. Two after the first and
            // still two after the second means the second sent none.
            QCOMPARE(b.device->Loaders().size(), std::size_t(2));
            const auto logs = b.reporter.Logs();
            // The message about keeping the resident TBoot must be missing from the first query
            // and appear exactly once in the second.
            QCOMPARE(std::count(logs.begin(), logs.end(), kept), query == 1 ? 0 : 1);
            QCOMPARE(std::count(logs.begin(), logs.end(), Msg(vz::msg::kStillInTBoot)), 0);
        }

        // Replugged: the boot ROM answers, and the loaders are sent again.
        b.device->Stop();
        b.device.reset();
        b.StartDevice();
        b.reporter.Clear();
        view.OnCommand(CGetInfoView::kStart);
        QVERIFY(b.WaitForSession());
        QVERIFY(b.session->LastResult().ok());
        // This is a new simulator object with its own loader list, so two entries here mean both
        // loaders were sent again.
        QCOMPARE(b.device->Loaders().size(), std::size_t(2));
        const auto logs = b.reporter.Logs();
        QVERIFY(std::count(logs.begin(), logs.end(), MsgF(vz::msg::kResidentTBootGone, "1-1")));
    }

    // All three views share one session. While the download holds it, the other two must refuse to
    // start, and neither their refusal nor the get-information Stop may disturb it.
    void aStartWhileASessionRunsIsRefusedBeforeAnythingElse() {
        Bench b;
        // A download waits for a device that never comes.
        CDownloadView download(*b.ctx);
        AddRows(download, b.release.BootFiles());
        QVERIFY(download.StartDownload());
        CEraseView erase(*b.ctx);
        CGetInfoView info(*b.ctx);  // an empty list: 223 would come if 221 were not first
        b.reporter.Clear();
        // Emptied as a tell-tale: if a refused start loaded its files anyway, the check further
        // down would find this filled.
        b.images.tloader.clear();

        QVERIFY(!erase.Start());
        QVERIFY(!info.Start());
        QCOMPARE(b.reporter.Messages(),
                 (std::vector<std::string>{Msg(vz::msg::kTaskAlreadyRunning),
                                           Msg(vz::msg::kTaskAlreadyRunning)}));
        QCOMPARE(b.reporter.Captions(),
                 (std::vector<std::string>{Msg(vz::msg::kStartFailedCaption),
                                           Msg(vz::msg::kStartFailedCaption)}));
        QVERIFY(b.images.tloader.empty());
        // The get-information Stop is enabled but leaves the download running.
        QVERIFY(info.IsCommandEnabled(CGetInfoView::kStop));
        info.OnCommand(CGetInfoView::kStop);
        QVERIFY(!b.events.protocolProcess.IsSet());
        // The download view's own Stop does end the session. With no device the download never got
        // past the TLoader, which is why that failure is the last log line.
        download.OnCommand(CDownloadView::kStop);
        QVERIFY(b.WaitForSession());
        QCOMPARE(b.reporter.Logs().back(), Msg(vz::msg::kTLoaderDownloadFailed));
    }

    // The inner scope destroys the first set of views, and the second set must then show the same
    // rows, order and check marks from what was saved.
    void savedListsSurviveARestartOfTheView() {
        Bench b;
        const std::string combined = b.rel + "/combined.bin";
        vz::e2e::MakeCombinedImage(b.release, b.program, combined);
        {
            CDownloadView view(*b.ctx);
            AddRows(view, {b.release.kernel, b.release.imagefs});
            view.list()->SetCheck(1, false);
            CEraseView erase(*b.ctx);
            erase.DropFiles({Q(b.release.tboot), Q(combined)});
            // Row 1 is the TBoot although it was dropped first, because the combined image moves
            // to the top in this view too.
            erase.fileList()->SetCheck(1, false);
            CGetInfoView info(*b.ctx);
            info.DropFiles({Q(b.release.tloader), Q(b.release.partitionTable)});
        }
        QVERIFY(b.reporter.Messages().empty());
        CDownloadView view(*b.ctx);
        QCOMPARE(Rows(*view.list()), (QStringList{Q(b.release.kernel), Q(b.release.imagefs)}));
        QVERIFY(view.list()->GetCheck(0));
        QVERIFY(!view.list()->GetCheck(1));
        CEraseView erase(*b.ctx);
        QCOMPARE(Rows(*erase.fileList()), (QStringList{Q(combined), Q(b.release.tboot)}));
        QVERIFY(erase.fileList()->GetCheck(0));
        QVERIFY(!erase.fileList()->GetCheck(1));
        // The checked combined image gives the partitions at once.
        QCOMPARE(Rows(*erase.partitionList()), (QStringList{"nvro", "kernel", "imagefs"}));
        CGetInfoView info(*b.ctx);
        QCOMPARE(Rows(*info.fileList()),
                 (QStringList{Q(b.release.tloader), Q(b.release.partitionTable)}));
    }

    // With the list file gone, opening the view reports it, and neither adding a row nor closing
    // the view may create it again.
    void withoutItsListFileTheDownloadListIsNeverSaved() {
        Bench b;
        const std::string path = vz::ListFilePath(b.program, vz::ListFile::Download);
        // The file must go before the view is built, since the message is expected straight after
        // construction.
        fs::remove(path);
        {
            CDownloadView view(*b.ctx);
            QCOMPARE(b.reporter.Messages(),
                     std::vector<std::string>{path + Msg(vz::msg::kConfigFileMissing)});
            AddRows(view, {b.release.kernel});
        }
        QVERIFY(!fs::exists(path));
    }
};

// Q_OBJECT is used in a source file here, so the generated moc file has to be included after the
// class definition.
QTEST_MAIN(DeviceViewsTest)
#include "device_views_test.moc"
