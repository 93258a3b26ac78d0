// The production line view against several simulated boards on one device root: the tiles'
// states, the records next to the command line's, replugged boards, Stop and named slots.
#include "ui/views/line_view.h"

#include <QDesktopServices>
#include <QLabel>
#include <QSpinBox>
#include <QUrl>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "../../cli/cli_run.h"
#include "catalogue/message_catalogue.h"
#include "config/comm_env.h"
#include "fault_text.h"
#include "host_fixture.h"
#include "simulated_device.h"
#include "support/temp_dir.h"
#include "ui/views/download_view.h"
#include "ui/views/form_support.h"
#include "ui/views/line_tile.h"
#include "view_harness.h"

namespace fs = std::filesystem;
using nlohmann::json;
using vz::Msg;
using vz::MsgF;
using vz::UnitState;
using vz::ui::CLineView;

namespace {

// The longest any single wait may take. The waits return as soon as their condition holds, so a
// high value slows down only a failing test.
constexpr int kRunTimeoutMs = 90000;

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Each board answers getvar num with a serial number of its own.
std::string SerialOf(const std::string& port) {
    return "SN-" + port;
}

// A program folder with the simulator's identifier and the shipped lists, a release, boards
// on one device root, and the desktop program's session around them.
struct LineBench {
    // The folders come first, then the files in them, then the language, and last the session and
    // its context, which are built on all of these.
    LineBench() {
        fs::create_directories(root);
        fs::create_directories(rel);
        vz::e2e::WriteProgramFolder(program);
        const std::string source = qEnvironmentVariable("VZ_SOURCE_DIR").toStdString();
        // The shipped list comes from the source tree that VZ_SOURCE_DIR names. copy_file throws
        // when it cannot find the source or the target folder, so WriteProgramFolder has to run
        // before it.
        fs::copy_file(source + "/config/LineFileInfo.ini", program + "/config/LineFileInfo.ini");
        release = vz::e2e::MakeRelease(rel);
        // The language of the program folder, which the command line follows too.
        vz::SetLanguage(vz::ReadLanguage(program));
        session = std::make_unique<vz::DeviceSession>(vz::SessionServices{
            reporter, channel, events, images, program, {}, 0, vz::DeviceScope{root, {}}});
        ctx = std::make_unique<vz::ui::ViewContext>(vz::ui::ViewContext{*session, 2});
    }
    // The boards are stopped last, after the wait for the session's thread, so that a thread still
    // at work does not lose its device halfway. qWaitFor keeps handling Qt events meanwhile, which
    // a plain blocking wait would not.
    ~LineBench() {
        events.protocolProcess.Set();
        (void)QTest::qWaitFor([&] { return !session->threadRunning.load(); }, kRunTimeoutMs);
        for (auto& [name, board] : boards) board->Stop();
    }

    // Puts a board on the shared device root. The port serves as device name, as map key and as
    // part of the serial number: 1-1.3 answers SN-1-1.3. An empty fault gives a healthy board. A
    // bad fault text or a failed start only logs a warning, and the test then fails at a later
    // check.
    vz::sim::SimulatedDevice& Plug(const std::string& port, const std::string& fault = {}) {
        vz::sim::DeviceOptions o;
        o.deviceRoot = root;
        o.deviceName = port;
        o.enumerationDelayMs = 20;
        o.hostCloseGraceMs = 1000;
        o.packetSize = 0x2000;
        o.variables["num"] = SerialOf(port);
        std::string error;
        if (!fault.empty() && !vz::sim::ParseFaultText(fault, o.faults, error))
            qWarning("%s", error.c_str());
        // The options are moved into the board, so o must not be read after this.
        auto board = std::make_unique<vz::sim::SimulatedDevice>(std::move(o));
        if (!board->Start()) qWarning("%s", board->LastError().c_str());
        // Moving the unique_ptr into the map does not move the board, so this reference stays
        // valid until the port is unplugged.
        auto& ref = *board;
        boards[port] = std::move(board);
        return ref;
    }
    // The port has to be plugged in, as at() throws otherwise. Erasing destroys the board, so a
    // later Plug on the same port starts with a new one.
    void Unplug(const std::string& port) {
        boards.at(port)->Stop();
        boards.erase(port);
    }

    // The view with the release listed and the run's options set.
    std::unique_ptr<CLineView> View(int count, int timeout = 20) {
        // The view works on the bench's context, so a test must let go of it before the bench is
        // destroyed. Declaring the bench first ensures that.
        auto view = std::make_unique<CLineView>(*ctx);
        QStringList files;
        for (const std::string& f : Files()) files.append(Q(f));
        view->release()->AddFiles(files);
        view->countBox()->setValue(count);
        view->timeoutBox()->setValue(timeout);
        // Every view of one bench writes to the same records file and log folder.
        view->recordsEdit()->setText(Q(records));
        view->logDirEdit()->setText(Q(logs));
        return view;
    }
    // The view and the command line both take their files from here, so the two runs flash the
    // same release in the same order.
    std::vector<std::string> Files() const {
        return {release.tloader, release.tboot, release.partitionTable, release.kernel};
    }
    // Returns false when the time runs out, so callers wrap it in QVERIFY. Waiting runs the event
    // loop, which lets the view follow its units.
    bool WaitForEnd(const CLineView& view) {
        return QTest::qWaitFor([&] { return !view.Running(); }, kRunTimeoutMs);
    }

    // The order of these members matters. The paths below are made from dir, so dir comes first.
    // Destruction runs backwards: the boards, the context and the session go before the services
    // and the folder declared above them.
    vz::test::TempDir dir;
    std::string root = dir.File("root");
    std::string program = dir.File("program");
    std::string rel = dir.File("rel");
    std::string records = dir.File("out/records.jsonl");
    std::string logs = dir.File("out/logs");
    vz::e2e::Release release;
    vz::test::ViewReporter reporter;
    vz::CUartComm channel;
    vz::SessionEvents events;
    vz::LoadedImages images;
    std::unique_ptr<vz::DeviceSession> session;
    std::unique_ptr<vz::ui::ViewContext> ctx;
    std::map<std::string, std::unique_ptr<vz::sim::SimulatedDevice>> boards;
};

// Stands in for the desktop's handler of local files.
class UrlCatcher : public QObject {
    Q_OBJECT

  public:
    QList<QUrl> opened;

  public slots:
    // QDesktopServices calls this by its name, given as text, so it has to remain a slot called
    // open that takes a URL.
    void open(const QUrl& url) { opened.push_back(url); }
};

// Every record of a file by port, without what differs from run to run (times, paths).
std::map<std::string, json> Comparable(const std::string& path) {
    // A missing file gives an empty map, as the first read already fails.
    std::map<std::string, json> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        json record = json::parse(line, nullptr, false);
        // With exceptions off, a line that does not parse gives a discarded value, which is not an
        // object. It is kept under a key that no port has, so a cut or broken line shows up in the
        // size and the comparison and is not lost.
        if (!record.is_object()) {
            out["(not a record)"] = line;
            continue;
        }
        for (const char* key : {"start", "end", "duration_s", "log", "device"}) record.erase(key);
        // A port's later record replaces its earlier one, so the size of the map counts ports and
        // not lines.
        out[record.value("port", "")] = record;
    }
    return out;
}

// Port and fault text of each board. Only 1-1.2 has a fault, a failing answer to write, so a run
// over all four gives three passed and one failed.
const std::map<std::string, std::string> kFourBoards = {
    {"1-1.1", ""}, {"1-1.2", "reply:write=FAIL FLASH WRITE"}, {"1-1.3", ""}, {"1-1.4", ""}};

}  // namespace

class LineViewTest : public QObject {
    Q_OBJECT

  private slots:
    void fourBoardsEndAsTheirRecordsSayAndTheRecordsEqualTheCommandLines();
    void unpluggedBoardFreesItsTileAndComesBackAsANewUnit();
    void stopEndsEveryUnitAsStoppedWithWholeRecords();
    void namedSlotKeepsItsTileAcrossViews();
    void slotNamesAreProposedFromThePortPath();
    void wheelOverAnUnfocusedSettingLeavesItsValue();
};

// Runs the same four boards through the view and then through the command line's station command,
// and compares what both recorded. The first half checks the tiles, counters, output pane and log
// file against the view's own run.
void LineViewTest::fourBoardsEndAsTheirRecordsSayAndTheRecordsEqualTheCommandLines() {
    LineBench bench;
    for (const auto& [port, fault] : kFourBoards) bench.Plug(port, fault);
    // A count of four ends the run once each board has been through it.
    auto view = bench.View(4);
    QVERIFY(view->StartLine());
    QVERIFY(bench.WaitForEnd(*view));

    QCOMPARE(view->Tiles().size(), 4);
    for (const auto& [port, fault] : kFourBoards) {
        // Find gives null for a port the board does not know. QVERIFY2 leaves the test in that
        // case, before unit is used.
        const vz::UnitStatus* unit = view->board().Find(port);
        QVERIFY2(unit != nullptr, port.c_str());
        const bool fails = !fault.empty();
        QCOMPARE(unit->state, fails ? UnitState::Failed : UnitState::Passed);
        auto* tile = view->Tile(Q(port));
        QCOMPARE(tile->StateText(),
                 Q(Msg(fails ? vz::msg::kLineStateFailed : vz::msg::kLineStatePassed)));
        QCOMPARE(tile->SerialText(), Q(MsgF(vz::msg::kLineSerial, SerialOf(port).c_str())));
        QCOMPARE(tile->FailureText().isEmpty(), !fails);
    }
    // Everything up to the rate, which depends on the time the run took.
    const QString counters = view->countersLabel()->text();
    // The \x01 stands in for the rate. The label is compared only up to that character, which
    // covers 3 passed, 1 failed, 4 in total and 3 / 4 = 75.0%.
    const QString expected = Q(MsgF(vz::msg::kLineCounters, 3, 1, 4, "75.0%", "\x01"));
    QVERIFY2(counters.startsWith(expected.left(expected.indexOf(QLatin1Char('\x01')))),
             qPrintable(counters));
    QCOMPARE(view->board().Counters().passed, 3);
    QCOMPARE(view->board().Counters().failed, 1);

    // The output pane has each unit's start and end; the units' own lines went to their logs.
    const std::vector<std::string> logs = bench.reporter.Logs();
    for (const std::string& line : logs) QVERIFY2(!line.starts_with("["), line.c_str());
    QVERIFY(vz::e2e::HasLine(logs, MsgF(vz::msg::kUnitStarted, "1-1.3")));

    // A double-click opens the unit's log file, which the record names.
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    QTest::mouseDClick(view->Tile(QStringLiteral("1-1.2")), Qt::LeftButton);
    // Taken off before the first check, since a failing QCOMPARE returns from the test at once and
    // would skip it.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(catcher.opened.size(), 1);
    const QString opened = catcher.opened[0].toLocalFile();
    // A unit's log lies in the chosen log folder and its name starts with the port and an
    // underscore.
    QVERIFY2(opened.startsWith(Q(bench.logs + "/1-1.2_")), qPrintable(opened));
    QVERIFY(fs::exists(catcher.opened[0].toLocalFile().toStdString()));

    // The command line's station, for the same boards afresh, records the same.
    const std::map<std::string, json> viewRecords = Comparable(bench.records);
    // All the boards are replaced, so the second run meets them as unflashed as the first did and
    // with the same faults.
    for (const auto& [port, fault] : kFourBoards) bench.Unplug(port);
    for (const auto& [port, fault] : kFourBoards) bench.Plug(port, fault);
    std::string args =
        "--yes station --count 4 --timeout 20 --records " + bench.dir.File("cli.jsonl");
    for (const std::string& f : bench.Files()) args += " " + f;
    // The last argument sets the device root for the child process, which makes it find the
    // simulated boards. Its records go to cli.jsonl, apart from the view's.
    const vz::test::CliRun cli =
        vz::test::RunCli(bench.program, args, bench.dir.File("cli.err"), nullptr,
                         "VEZODEVIRU_DEVICE_ROOT=" + bench.root + " ");
    // One of the four boards fails, so the command ends with status 1.
    QCOMPARE(cli.status, 1);
    const std::map<std::string, json> cliRecords = Comparable(bench.dir.File("cli.jsonl"));
    QCOMPARE(viewRecords.size(), std::size_t{4});
    for (const auto& [port, record] : cliRecords) {
        // Checked first because at() throws for an unknown port. Together with the equal sizes
        // below, this shows that both runs recorded exactly the same ports.
        QVERIFY2(viewRecords.contains(port), port.c_str());
        // Compared as text, so that a mismatch prints both records.
        QCOMPARE(Q(viewRecords.at(port).dump()), Q(record.dump()));
    }
    QCOMPARE(cliRecords.size(), viewRecords.size());
}

void LineViewTest::unpluggedBoardFreesItsTileAndComesBackAsANewUnit() {
    LineBench bench;
    bench.Plug("1-1.1");
    // Two units are wanted but only one board is there, so the run can end only after that board
    // has been unplugged and plugged in again.
    auto view = bench.View(2);
    QVERIFY(view->StartLine());
    // Find may still give null while the wait begins, so the pointer is tested before the state.
    const auto passed = [&] {
        const vz::UnitStatus* unit = view->board().Find("1-1.1");
        return unit != nullptr && unit->state == UnitState::Passed;
    };
    QVERIFY(QTest::qWaitFor(passed, kRunTimeoutMs));
    // Left attached, the flashed board is not flashed again; unplugged, its tile is free.
    QCOMPARE(view->board().Counters().Total(), 1);
    bench.Unplug("1-1.1");
    // The view learns of the removal only while events are handled, so this has to be a wait and
    // not a plain check.
    QVERIFY(QTest::qWaitFor([&] { return view->board().IsFree("1-1.1"); }, kRunTimeoutMs));
    QCOMPARE(view->Tile(QStringLiteral("1-1.1"))->FailureText(), QString());
    bench.Plug("1-1.1");
    // The second pass brings the total to the two units asked for, and the run ends by itself.
    QVERIFY(bench.WaitForEnd(*view));
    QCOMPARE(view->board().Counters().passed, 2);
    QVERIFY(!view->board().IsFree("1-1.1"));
    QCOMPARE(Comparable(bench.records).size(), std::size_t{1});  // one port, two lines
    // Counted line by line, because the map above keeps one record per port and would hide the
    // first pass.
    std::ifstream in(bench.records);
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    QCOMPARE(lines, 2);
}

void LineViewTest::stopEndsEveryUnitAsStoppedWithWholeRecords() {
    LineBench bench;
    // The boards come up late in TBoot, so Stop finds every unit between its loaders.
    for (const auto& [port, fault] : kFourBoards) bench.Plug(port, "slow-enum:tboot:30000");
    // With a count of 0 the run goes on here until Stop. The 60 second timeout is longer than the
    // boards' 30000 ms delay, so no unit times out before Stop is given.
    auto view = bench.View(0, 60);
    QVERIFY(view->StartLine());
    QVERIFY(QTest::qWaitFor(
        [&] {
            // Two loaders received means that a board is past TLoader and has been given TBoot,
            // which is the stage the slow fault stretches.
            return std::all_of(bench.boards.begin(), bench.boards.end(),
                               [](const auto& b) { return b.second->Loaders().size() >= 2; });
        },
        kRunTimeoutMs));
    QVERIFY(view->IsCommandEnabled(CLineView::kStop));
    view->OnCommand(CLineView::kStop);
    QVERIFY(bench.WaitForEnd(*view));
    QVERIFY(!view->IsCommandEnabled(CLineView::kStop));
    const auto records = Comparable(bench.records);
    // Four keys mean one whole record per board: a half-written line would add a fifth key or take
    // the place of a port.
    QCOMPARE(records.size(), std::size_t{4});
    for (const auto& [port, record] : records) {
        QCOMPARE(Q(record.value("result", "")), QStringLiteral("stopped"));
        QCOMPARE(view->board().Find(port)->state, UnitState::Stopped);
        QCOMPARE(view->Tile(Q(port))->StateText(), Q(Msg(vz::msg::kLineStateStopped)));
    }
    QCOMPARE(view->board().Counters().stopped, 4);
}

void LineViewTest::namedSlotKeepsItsTileAcrossViews() {
    LineBench bench;
    {
        // This view is destroyed at the end of the block. The next one can know the name only from
        // what was stored, not from this object.
        auto view = bench.View(1);
        view->NameSlot(QStringLiteral("1-1.3"), QStringLiteral("Hub 1 / Port 3"));
        QVERIFY(view->Tile(QStringLiteral("1-1.3")));
    }
    // Before any board appears the named slot has its tile, waiting.
    auto view = bench.View(1);
    // Kept to compare with the tile after the run: the board has to land in this very tile and not
    // get a second one.
    auto* tile = view->Tile(QStringLiteral("1-1.3"));
    QVERIFY(tile);
    QCOMPARE(tile->StateText(), Q(Msg(vz::msg::kLineStateWaiting)));
    QVERIFY(tile->findChild<QLabel*>(QStringLiteral("tileName"))
                ->text()
                .startsWith(QStringLiteral("Hub 1 / Port 3")));
    bench.Plug("1-1.3");
    QVERIFY(view->StartLine());
    QVERIFY(bench.WaitForEnd(*view));
    QCOMPARE(view->Tiles().size(), 1);
    QCOMPARE(view->Tile(QStringLiteral("1-1.3")), tile);
    QCOMPARE(view->board().Find("1-1.3")->state, UnitState::Passed);
    // Forgotten, the slot's tile stays for this run but is not listed the next time.
    view->NameSlot(QStringLiteral("1-1.3"), QString());
    // The old view is gone before the new one is made, so the tile it kept for its own run cannot
    // be counted.
    view.reset();
    QCOMPARE(bench.View(1)->Tiles().size(), 0);
}

void LineViewTest::slotNamesAreProposedFromThePortPath() {
    // Only a path with exactly one dot gets a hub and port name: 2-4.12 gives Hub 4 / Port 12, and
    // the 2 before the dash is left out. With no dot or with two, the path itself is proposed.
    const std::pair<const char*, const char*> cases[] = {{"1-1.3", "Hub 1 / Port 3"},
                                                         {"2-4.12", "Hub 4 / Port 12"},
                                                         {"1-1", "1-1"},
                                                         {"1-1.2.3", "1-1.2.3"}};
    for (const auto& [port, name] : cases) {
        QCOMPARE(vz::ui::ProposedSlotName(QString::fromLatin1(port)), QString::fromUtf8(name));
    }
}

void LineViewTest::wheelOverAnUnfocusedSettingLeavesItsValue() {
    LineBench bench;
    auto view = bench.View(1);
    auto* timeout = view->findChild<QSpinBox*>(QStringLiteral("lineTimeout"));
    QVERIFY(timeout);
    const int before = timeout->value();
    // Sends one wheel notch straight to the spin box. An angle delta of 120 is one notch, which a
    // spin box turns into one step.
    const auto wheel = [&] {
        const QPointF at(timeout->rect().center());
        QWheelEvent event(at, timeout->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(timeout, &event);
    };
    // The view has not been shown yet, so the box cannot have the focus and must ignore the notch.
    wheel();
    QCOMPARE(timeout->value(), before);
    // Once the operator has chosen the field, the wheel is theirs.
    view->show();
    // A widget gets the keyboard focus only in an active window, so setFocus has to wait for this.
    QVERIFY(QTest::qWaitForWindowActive(view.get()));
    timeout->setFocus();
    QVERIFY(timeout->hasFocus());
    wheel();
    QCOMPARE(timeout->value(), before + 1);
}

QTEST_MAIN(LineViewTest)
#include "line_view_test.moc"
