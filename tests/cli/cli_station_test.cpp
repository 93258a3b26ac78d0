// vezodeviru-cli station, and the single-device commands' port binding and records, as a
// production line runs them against several simulated boards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "catalogue/message_catalogue.h"
#include "cli_run.h"
#include "config/scratch_space.h"
#include "fault_text.h"
#include "host_fixture.h"
#include "platform/serial_port.h"
#include "simulated_device.h"
#include "support/jffs2_fixture.h"
#include "support/protocol_helpers.h"
#include "support/temp_dir.h"
#include "support/write_failure_line.h"

namespace vz {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

// Boards are simulated inside the test process while the tool runs as a child process, which
// inherits the device root through the environment variable set in SetUp. A board goes on running
// after the tool has exited, so a test can ask it afterwards what it received and what its
// partitions hold.
class CliStationTest : public ::testing::Test {
  protected:
    // The language is set in this process because the expected texts are built here with Msg and
    // MsgF and then compared with what the child process printed. setenv overwrites (last argument
    // 1), so each test points the tool at its own device root and not at that of the test before.
    void SetUp() override {
        SetLanguage(Language::English);
        auto host = e2e::MakeHostFolders(dir_.path());
        root_ = host.root;
        program_ = host.program;
        release_ = std::move(host.release);
        ::setenv("VEZODEVIRU_DEVICE_ROOT", root_.c_str(), 1);
    }
    void TearDown() override {
        for (auto& board : boards_) board->Stop();
    }

    // Starts one board and keeps it in boards_. The vector holds pointers, so the returned
    // reference stays good when later calls make the vector grow; it dies when a test clears
    // boards_. A bad fault text or a failed start is only an EXPECT failure, and the test goes on
    // from there.
    sim::SimulatedDevice& Plug(const std::string& name, const std::string& fault = {}) {
        sim::DeviceOptions o;
        o.deviceRoot = root_;
        o.deviceName = name;
        o.enumerationDelayMs = 20;
        o.packetSize = 0x2000;
        // Read at the moment of plugging: initialTable_ has to be filled before the first Plug, as
        // CliNvTest does in its SetUp.
        o.initialPartitionTable = initialTable_;
        std::string error;
        if (!fault.empty()) {
            EXPECT_TRUE(sim::ParseFaultText(fault, o.faults, error)) << error;
        }
        boards_.push_back(std::make_unique<sim::SimulatedDevice>(std::move(o)));
        EXPECT_TRUE(boards_.back()->Start()) << boards_.back()->LastError();
        return *boards_.back();
    }

    // The paths are joined with single spaces and reach the shell unquoted, so none of them may
    // contain a space or a shell character.
    std::string Files() const {
        return release_.tloader + " " + release_.tboot + " " + release_.partitionTable + " " +
               release_.kernel;
    }
    // Each call writes the same stderr.txt anew, so calls must follow one another. Runs that
    // overlap need an error file each, which is why RunAtOnce calls test::RunCli itself.
    test::CliRun Run(const std::string& args) const {
        return test::RunCli(program_, args, dir_.File("stderr.txt"));
    }
    // Looks at what the simulated board has stored, so that a test's proof of flashing does not
    // rest on the tool's own messages or exit status.
    bool Flashed(const sim::SimulatedDevice& board) const {
        return board.PartitionContents("kernel") ==
               e2e::Flashed(0x10000, 0x800, release_.kernelData);
    }
    // Every line parsed; the file must end with a whole line.
    std::vector<json> Records() const {
        const std::string text = test::ReadText(dir_.File("records.jsonl"));
        EXPECT_TRUE(text.empty() || text.back() == '\n') << "half a line at the end";
        std::vector<json> out;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            // With exceptions switched off, a line that is no JSON gives a discarded value. That
            // value is no object, so the check below reports the line's text; the line still
            // counts in the returned size.
            out.push_back(json::parse(line, nullptr, false));
            EXPECT_TRUE(out.back().is_object()) << line;
        }
        return out;
    }

    // Declared first and therefore destroyed last: the boards, whose device root was made from
    // this folder's path, are gone before the folder object is.
    test::TempDir dir_;
    std::string root_, program_;
    e2e::Release release_;
    std::vector<std::unique_ptr<sim::SimulatedDevice>> boards_;
    Bytes initialTable_;  // the table a board holds when plugged; empty: none
};

// Covers the full parallel case: one process, three units, and for each unit a record and a log
// file of its own.
TEST_F(CliStationTest, ThreeBoardsAreFlashedInParallelWithARecordEach) {
    std::vector<sim::SimulatedDevice*> boards;
    for (const char* name : {"1-1.1", "1-1.2", "1-1.3"}) boards.push_back(&Plug(name));
    fs::create_directories(dir_.File("logs"));
    // Run returns only when the process has ended, so the unit count matters here: it lets station
    // finish by itself after the third board.
    const test::CliRun r = Run("--yes station --count 3 --records " + dir_.File("records.jsonl") +
                               " --log-dir " + dir_.File("logs") + " " + Files());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr(MsgF(msg::kStationSummary, 3, 3, 0, 0)));
    // Lines of parallel sessions share one standard error, and the port in brackets tells them
    // apart.
    EXPECT_THAT(r.err, HasSubstr("[1-1.2] "));
    for (auto* board : boards) EXPECT_TRUE(Flashed(*board));
    const auto records = Records();
    ASSERT_EQ(records.size(), 3u);
    // Units may finish in any order, so ports are gathered in a set. Three records and a set of
    // three names together prove that no board was recorded twice and none was left out.
    std::set<std::string> ports;
    for (const json& rec : records) {
        EXPECT_EQ(rec["result"], "ok");
        ports.insert(rec["port"].get<std::string>());
        // The path comes from the record itself, which checks both that the record points at a log
        // that can be read and that this log tells of a completed download.
        EXPECT_THAT(test::ReadText(rec["log"].get<std::string>()),
                    HasSubstr(Msg(msg::kDownloadComplete)));
    }
    EXPECT_EQ(ports, (std::set<std::string>{"1-1.1", "1-1.2", "1-1.3"}));
}

TEST_F(CliStationTest, VerificationAfterWriteFailsTheUnitThatStoresAWrongByte) {
    // The fault makes the board keep a wrong byte in its kernel partition, so the failure has to
    // come from comparing what was stored with what was sent.
    Plug("1-1.1", "bad-store:kernel:0x900");
    const test::CliRun r =
        Run("--yes station --count 1 --fast-replies --verify-after-write "
            "--records " +
            dir_.File("records.jsonl") + " " + Files());
    // Reaching the unit count is not enough for status 0: a single failed unit makes the whole
    // station run end with 1.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr(MsgF(msg::kReplyModeFast, 20)));
    EXPECT_THAT(r.err, HasSubstr(MsgF(msg::kVerifyingPartition, "kernel")));
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["result"], "failed");
    // The test does not know the last two values of the message and passes empty texts for them.
    // Only the first 36 characters are compared, so that these values play no part; when the
    // message is reworded, this length has to be looked at again.
    EXPECT_THAT(records[0]["error"]["message"].get<std::string>(),
                HasSubstr(MsgF(msg::kVerifyMismatch, "kernel", "", "").substr(0, 36)));
}

TEST_F(CliStationTest, CtrlCEndsEverySessionLeavesWholeRecordsAndExits1) {
    // TBoot comes up late, so Ctrl-C finds every unit between its loader phases.
    for (const char* name : {"1-1.1", "1-1.2", "1-1.3"}) Plug(name, "slow-enum:tboot:30000");
    const std::string pidFile = dir_.File("cli.pid");
    int status = -1;
    // RunCapture blocks until the tool ends, so it runs on a thread of its own while this one
    // watches the boards. The shell writes its process id first and then execs the tool, which
    // keeps that id: the number in the file is the one to signal. status is written by this thread
    // and may be read only after the join.
    std::thread cli([&] {
        // exec keeps the process in the foreground, where SIGINT is not ignored.
        test::RunCapture("echo $$ > " + pidFile + "; exec " + VZ_CLI_PATH + " --program-folder " +
                             program_ + " --yes station --records " + dir_.File("records.jsonl") +
                             " " + Files() + " 2>" + dir_.File("stderr.txt"),
                         &status);
    });
    // Two loaders seen by every board means that all three sessions have come as far as the gap
    // made by the slow TBoot. The result is kept and not asserted at once, because leaving the
    // test here would destroy a thread that is still joinable and end the whole test program.
    const bool between = test::WaitUntil([this] {
        return std::all_of(boards_.begin(), boards_.end(),
                           [](const auto& b) { return b->Loaders().size() >= 2; });
    });
    // The file is complete by now, since the shell wrote it before the tool started and the boards
    // have already heard from the tool. The signal is sent even if the wait above ran out, as the
    // join below would otherwise have to wait for station to end by itself.
    const pid_t pid = std::stoi(test::ReadText(pidFile));
    ::kill(pid, SIGINT);
    cli.join();
    // From here on the thread is joined, so a fatal failure can leave the test without harm.
    ASSERT_TRUE(between);
    EXPECT_EQ(status, 1) << test::ReadText(dir_.File("stderr.txt"));
    const auto records = Records();
    // A stopped unit is recorded too: three sessions were open, so three whole lines are expected,
    // each with the result "stopped" and not "failed".
    ASSERT_EQ(records.size(), 3u);
    for (const json& rec : records) {
        EXPECT_EQ(rec["result"], "stopped");
        EXPECT_EQ(rec["error"]["reason"], "stopped");
        EXPECT_EQ(rec["error"]["message"], Msg(msg::kUserQuit));
    }
}

TEST_F(CliStationTest, SingleDeviceCommandRefusesTwoBoardsUnlessBoundToOne) {
    sim::SimulatedDevice& first = Plug("1-1.1");
    sim::SimulatedDevice& second = Plug("1-1.2");
    // With two boards attached and no port given, the command has to choose neither. It fails with
    // 1, lists both ports for the user, and the empty logs below show that no byte went to either
    // board.
    const test::CliRun refused = Run("--yes download --wait 5 " + Files());
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.err, HasSubstr("1-1.1 ("));
    EXPECT_THAT(refused.err, HasSubstr("1-1.2 ("));
    EXPECT_TRUE(first.Log().empty());
    EXPECT_TRUE(second.Log().empty());

    // Both boards are still attached and untouched, so the port option is the only difference from
    // the refused run.
    const test::CliRun bound =
        Run("--yes download --port 1-1.2 --records " + dir_.File("records.jsonl") + " " + Files());
    EXPECT_EQ(bound.status, 0) << bound.err;
    // The unbound board must stay silent through the second run as well.
    EXPECT_TRUE(first.Log().empty());
    EXPECT_TRUE(Flashed(second));
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["command"], "download");
    EXPECT_EQ(records[0]["port"], "1-1.2");
    EXPECT_EQ(records[0]["result"], "ok");
    EXPECT_EQ(records[0]["getvar"]["plat"], "KT48");
    // Four files were given, but only the kernel image is listed: the two boot files and the
    // partition table do not count as images in the record.
    ASSERT_EQ(records[0]["images"].size(), 1u);
    EXPECT_EQ(records[0]["images"][0]["partition"], "kernel");
}

// Another program holds the board's port (as a running instance does during its transfer):
// the command leaves it alone at once, names it, and sends nothing.
TEST_F(CliStationTest, PortHeldByAnotherProgramIsRefusedWithoutSendingAByte) {
    sim::SimulatedDevice& board = Plug("1-1.1");
    int error = 0;
    // The test process plays the other program. The handle has to stay alive until the tool has
    // exited; closing it earlier would free the port and let the download go ahead.
    auto held = platform::OpenSerialPort(board.PortPath(), &error);
    ASSERT_NE(held, nullptr) << error;
    const test::CliRun r = Run("--yes download --wait 5 " + Files());
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr(MsgF(msg::kPortBusy, board.PortPath().c_str())));
    EXPECT_TRUE(board.Log().empty());
}

// Boards with an nvrofs partition, and the tools that rebuild and unpack it.
class CliNvTest : public CliStationTest {
  protected:
    // The base SetUp comes first because program_ and release_, which are used here, are filled
    // there. A fatal failure in SetUp keeps the test body from running, so no test starts without
    // the environment variable. The table is stored before any test plugs a board, which gives
    // every board of this fixture an nvrofs partition.
    void SetUp() override {
        CliStationTest::SetUp();
        ASSERT_NE(std::getenv("VZ_PROGRAM_DIR"), nullptr);
        initialTable_ = e2e::PrepareNvRelease(program_, release_);
    }

    // A board whose nvrofs holds nvroall.bin with the given bytes.
    sim::SimulatedDevice& PlugWithNvroall(const std::string& port, const Bytes& nvroall) {
        sim::SimulatedDevice& board = Plug(port);
        // The tree folder and the image file carry the port in their names, so preparing a second
        // board leaves the first one's files alone.
        const Bytes image =
            test::MakeJffs2Image(dir_.File("tree_" + port), {{"nvroall.bin", nvroall}},
                                 dir_.File("nvrofs_" + port + ".img"));
        EXPECT_TRUE(board.SetPartitionContents("nvrofs", image));
        return board;
    }

    // One vezodeviru-cli process per port, all at once; each one's outcome by port.
    std::map<std::string, test::CliRun> RunAtOnce(
        const std::map<std::string, std::string>& argsByPort) const {
        std::map<std::string, test::CliRun> runs;
        std::mutex mutex;
        std::vector<std::thread> processes;
        for (const auto& [port, args] : argsByPort) {
            // The port and the arguments are copied into the thread, because the loop's names for
            // them end with each pass while the thread runs on. The map and the mutex are taken by
            // reference, which holds only because all threads are joined before this method
            // returns.
            processes.emplace_back([&, port = port, args = args] {
                test::CliRun r = test::RunCli(program_, args, dir_.File("stderr_" + port + ".txt"));
                // Only the insertion is locked. Taking the lock before RunCli would run the
                // processes one after another and the test would no longer see them overlap.
                std::lock_guard lock(mutex);
                runs.emplace(port, std::move(r));
            });
        }
        for (std::thread& t : processes) t.join();
        return runs;
    }

    // Frees the port names so that the next round can plug boards under the same ones. References
    // and pointers from earlier Plug calls are dead afterwards.
    void UnplugAll() {
        for (auto& board : boards_) board->Stop();
        boards_.clear();
    }

    const std::vector<std::string> ports_ = {"1-1.1", "1-1.2"};
};

// Two processes on one program folder, each writing a calibration file into its own board:
// each rebuilds from its own board's read-back in a folder of its own, so neither board gets
// the other's data and both runs succeed.
TEST_F(CliNvTest, TwoNvDownloadsAtOnceEachWriteTheirOwnCalibration) {
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        std::map<std::string, Bytes> calibration;
        std::map<std::string, sim::SimulatedDevice*> boards;
        std::map<std::string, std::string> args;
        for (std::size_t i = 0; i < ports_.size(); ++i) {
            const std::string& port = ports_[i];
            // Both boards begin with the same nvroall.bin (seed 7), so a difference between them
            // afterwards can only come from the calibration files.
            boards[port] = &PlugWithNvroall(port, test::RandomBytes(0x300, 7));
            // The seeds are 60 and 61 in the first round, 62 and 63 in the second, 64 and 65 in
            // the third. No value comes back, so data from the other board or left over from an
            // earlier round would not match.
            calibration[port] = test::RandomBytes(0x400, static_cast<unsigned>(60 + 2 * run + i));
            fs::create_directories(dir_.File("cal_" + port));
            test::WriteFile(dir_.File("cal_" + port + "/nvroall.bin"), calibration[port]);
            args[port] = "--yes download --port " + port + " " + Files() + " " +
                         release_.productIni + " " + dir_.File("cal_" + port + "/nvroall.bin");
        }
        const auto runs = RunAtOnce(args);
        for (const std::string& port : ports_) {
            EXPECT_EQ(runs.at(port).status, 0) << runs.at(port).err;
            const std::optional<Bytes> image = boards.at(port)->PartitionContents("nvrofs");
            ASSERT_TRUE(image);
            // The file inside the partition is compared and not the raw image, as the test knows
            // the expected calibration bytes but not the exact image the tool builds around them.
            EXPECT_EQ(test::UnpackJffs2(*image, dir_.File("check"))["nvroall.bin"],
                      calibration.at(port))
                << port;
        }
        // Each run must have removed its own working folder. is_empty throws for a path that does
        // not exist, so the scratch root itself has to remain.
        EXPECT_TRUE(fs::is_empty(ScratchRoot(program_)));
        UnplugAll();
    }
}

// Two nvrofs uploads at once unpack through folders of their own: each output folder gets
// its own board's nvroall.bin.
TEST_F(CliNvTest, TwoNvrofsUploadsAtOnceEachUnpackTheirOwnBoard) {
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        std::map<std::string, Bytes> own;
        std::map<std::string, std::string> args;
        for (std::size_t i = 0; i < ports_.size(); ++i) {
            const std::string& port = ports_[i];
            // Seeds run from 80 to 85 over the three rounds, two per round, so each board's
            // content is unique in the whole test.
            own[port] = test::RandomBytes(0x500, static_cast<unsigned>(80 + 2 * run + i));
            PlugWithNvroall(port, own[port]);
            // The round is part of the name: a file unpacked in an earlier round can't pass for
            // the result of this one.
            const std::string out = dir_.File("up" + std::to_string(run) + "_" + port);
            fs::create_directories(out);
            args[port] = "--yes upload --port " + port +
                         " --partition nvrofs --length 0x40000 -o " + out + "/ap_nvrofs.img " +
                         release_.tloader + " " + release_.tboot + " " + release_.partitionTable;
        }
        const auto runs = RunAtOnce(args);
        for (const std::string& port : ports_) {
            EXPECT_EQ(runs.at(port).status, 0) << runs.at(port).err;
            // The command line names only the image; nvroall.bin appears beside it because the
            // upload of nvrofs also unpacks what it has read.
            EXPECT_EQ(
                test::ReadFile(dir_.File("up" + std::to_string(run) + "_" + port + "/nvroall.bin")),
                own.at(port))
                << port;
        }
        EXPECT_TRUE(fs::is_empty(ScratchRoot(program_)));
        UnplugAll();
    }
}

// What a failed download's record says comes from the failure as it was made, whichever
// language the run speaks: the error code line with the device's reply, the give-up by the
// wait, the port that another program holds.
struct FailedRecordCase {
    // Becomes the end of the test's name through the generator below, so it may hold only letters,
    // digits and underscores.
    const char* name;
    std::string fault;  // of the board; empty: none
    bool board = true;  // false: nothing is attached
    bool holdPort = false;
    // No value here means that the record must hold a JSON null for the code.
    std::optional<int> code;
    std::string reply;
    std::string reason;
    // Of the board's port and the release's kernel file.
    std::function<std::string(const std::string& port, const e2e::Release& release)> message;
};

// GoogleTest finds this function by argument lookup, so it has to stay in the namespace of the
// struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const FailedRecordCase& c, std::ostream* os) {
    *os << c.name;
}

class CliRecordFactsTest : public CliStationTest,
                           public ::testing::WithParamInterface<FailedRecordCase> {};

TEST_P(CliRecordFactsTest, RecordOfAFailedDownloadHoldsTheFactsOfItsFailure) {
    const FailedRecordCase& c = GetParam();
    for (const char* lang : {"en", "zh"}) {
        SCOPED_TRACE(lang);
        // Two settings must agree: this one makes the expected message in the test process, and
        // --lang makes the actual one in the tool.
        SetLanguage(std::string_view(lang) == "en" ? Language::English : Language::Chinese);
        std::string port;
        std::unique_ptr<platform::SerialPort> held;
        if (c.board) {
            // The port name ends in the first letter of the language, 1-1.e and then 1-1.z, so the
            // second round's message cannot be matched by the first round's port.
            sim::SimulatedDevice& board = Plug(std::string("1-1.") + lang[0], c.fault);
            port = board.PortPath();
            if (c.holdPort) {
                int error = 0;
                held = platform::OpenSerialPort(port, &error);
                ASSERT_NE(held, nullptr) << error;
            }
        }
        // The file of the English round has to go, or the Chinese round would find two records
        // instead of one. In the first round there is nothing to remove, which is no error.
        fs::remove(dir_.File("records.jsonl"));
        const test::CliRun r = Run(std::string("--lang ") + lang + " --yes download --wait 2 " +
                                   "--records " + dir_.File("records.jsonl") + " " + Files());
        EXPECT_EQ(r.status, 1) << r.err;
        const auto records = Records();
        ASSERT_EQ(records.size(), 1u) << r.err;
        const json& error = records[0]["error"];
        EXPECT_EQ(records[0]["result"], "failed");
        EXPECT_EQ(error["code"], c.code ? json(*c.code) : json(nullptr));
        // A record without a reply reads as an empty text here, which is what the cases without a
        // device reply expect.
        EXPECT_EQ(error.value("reply", ""), c.reply);
        EXPECT_EQ(error["reason"], c.reason);
        // The whole message is compared, not a part of it, so a prefix, a time stamp or a text in
        // the other language would fail.
        EXPECT_EQ(error["message"], c.message(port, release_));
        for (auto& board : boards_) board->Stop();
        boards_.clear();
    }
    SetLanguage(Language::English);
}

// One case per source of failure: the device's own reply, the end of the wait, and a port held
// elsewhere. The 2 in the message about the wait is the value of --wait in the test body; the two
// have to change together.
INSTANTIATE_TEST_SUITE_P(
    Failures, CliRecordFactsTest,
    ::testing::Values(
        FailedRecordCase{"DeviceRefusesTheWrite", "reply:write=FAIL FLASH WRITE", true, false, 250,
                         "FAIL FLASH WRITE", "device",
                         [](const std::string&, const e2e::Release& release) {
                             return test::WriteRefusedLine(
                                 "kernel", 0x800,
                                 static_cast<std::uint32_t>(release.kernelData.size()),
                                 release.kernel);
                         }},
        FailedRecordCase{
            "NoDeviceWithinTheWait", "", false, false, std::nullopt, "", "timeout",
            [](const std::string&, const e2e::Release&) { return MsgF(msg::kNoPortWithin, 2); }},
        FailedRecordCase{"PortHeldByAnotherProgram", "", true, true, std::nullopt, "", "device",
                         [](const std::string& port, const e2e::Release&) {
                             return MsgF(msg::kPortBusy, port.c_str());
                         }}),
    [](const auto& info) { return std::string(info.param.name); });

// A records file the command could not keep is refused before any board is touched: a folder
// that does not exist, a folder in its place, a file the user cannot write, one of the inputs
// (also through a link).
enum class BadRecords { MissingFolder, Folder, Unwritable, Input, LinkToInput };

class CliRecordsRefusalTest : public CliStationTest,
                              public ::testing::WithParamInterface<BadRecords> {};

// Three commands are tried with the same unusable path. Each has to end with 2, the status for a
// command line that cannot be accepted, and name the path as the user gave it, while the board's
// log stays empty.
TEST_P(CliRecordsRefusalTest, UnusableRecordsFileIsRefusedBeforeAnyBoardIsTouched) {
    sim::SimulatedDevice& board = Plug("1-1.1");
    std::string records = dir_.File("records.jsonl");
    std::string prefix;
    switch (GetParam()) {
        case BadRecords::MissingFolder:
            records = dir_.File("no/such/folder/records.jsonl");
            break;
        case BadRecords::Folder:
            fs::create_directories(records);
            break;
        case BadRecords::Unwritable:
            // The file has to exist before its mode can be set to read-only for everybody.
            test::WriteFile(records, "");
            fs::permissions(records, fs::perms(0444));
            if (::geteuid() == 0) {
                // Root writes any file: ask as a user who may not.
                if (std::system("setpriv --reuid=65534 --regid=65534 --clear-groups true") != 0) {
                    GTEST_SKIP() << "cannot run as an unprivileged user here";
                }
                // The unprivileged user must be able to pass through every folder on the way to
                // the release and the records file. The iterator does not visit its starting
                // folder, so that one is opened separately below. Mode 0755 gives others no right
                // to write, and the records file stays read-only.
                for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
                    if (entry.is_directory()) fs::permissions(entry.path(), fs::perms(0755));
                }
                fs::permissions(dir_.path(), fs::perms(0755));
                // Goes directly before the tool's path, so the space at the end is needed.
                prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
            }
            break;
        case BadRecords::Input:
            records = release_.kernel;
            break;
        case BadRecords::LinkToInput:
            // The path differs from the kernel's but leads to the same file, so comparing names
            // would not be enough to notice it.
            fs::create_symlink(release_.kernel, records);
            break;
    }
    // Matters for the two input cases, where a record added by mistake would change the kernel
    // image itself.
    const std::string kernelBefore = test::ReadText(release_.kernel);
    for (const char* command : {"download", "station --count 1", "erase --all"}) {
        SCOPED_TRACE(command);
        const test::CliRun r = test::RunCli(
            program_, std::string("--yes ") + command + " --records " + records + " " + Files(),
            dir_.File("stderr.txt"), nullptr, prefix);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_THAT(r.err, HasSubstr(records)) << "the line names the file";
        EXPECT_TRUE(board.Log().empty()) << "the board received bytes";
    }
    EXPECT_EQ(test::ReadText(release_.kernel), kernelBefore);
}

// The enum value is the index into the name table, for instance 4 for LinkToInput. The table has
// to keep the order of the enum, and a new value needs a name here as well as a place in the list
// of values below.
std::string BadRecordsName(const ::testing::TestParamInfo<BadRecords>& info) {
    constexpr const char* kNames[] = {"MissingFolder", "Folder", "Unwritable", "Input",
                                      "LinkToInput"};
    return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Paths, CliRecordsRefusalTest,
                         ::testing::Values(BadRecords::MissingFolder, BadRecords::Folder,
                                           BadRecords::Unwritable, BadRecords::Input,
                                           BadRecords::LinkToInput),
                         BadRecordsName);

// A disk that takes no more than part of the record (a file-size limit here): the record is
// taken back whole, the file is as it was, and the command fails although the board was
// flashed.
TEST_F(CliStationTest, RecordThatCannotBeWrittenLeavesTheFileAsItWasAndFailsTheCommand) {
    // Earlier records fill the file up to just below the limit of 200 blocks of 512 bytes.
    const std::string earlier = R"({"command":"download","result":"ok"})"
                                "\n";
    // One earlier line is 37 bytes long. The loop stops at 2766 lines or 102342 bytes, since one
    // more would pass 102360, and the limit is 102400. That leaves 58 bytes: room for the
    // beginning of a new record but not for all of it.
    std::string before;
    while (before.size() + earlier.size() < 200 * 512 - 40) before += earlier;
    const std::pair<const char*, const char*> runs[] = {{"download", "1-1.1"},
                                                        {"station --count 1", "1-1.2"}};
    for (const auto& [command, port] : runs) {
        SCOPED_TRACE(command);
        // The board of the previous pass must be gone, because a single-device command refuses to
        // choose between two.
        for (auto& board : boards_) board->Stop();
        sim::SimulatedDevice& board = Plug(port);
        // Both passes start from the same nearly full file, whatever the first one left.
        test::WriteFile(dir_.File("records.jsonl"), before);
        // An ignored SIGXFSZ stays ignored in the program, whose write then stops short.
        const test::CliRun r =
            test::RunCli(program_,
                         std::string("--yes ") + command + " --records " +
                             dir_.File("records.jsonl") + " " + Files(),
                         dir_.File("stderr.txt"), nullptr, "trap '' XFSZ; ulimit -f 200; ");
        // The failure to keep the record decides the status, even though the next check finds the
        // kernel on the board.
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(Flashed(board));
        EXPECT_THAT(r.err, HasSubstr(MsgF(msg::kRecordWriteFailed,
                                          dir_.File("records.jsonl").c_str(), "")));
        // Comparing the whole text shows that the part of the record which did fit was taken out
        // again and that no earlier line was lost.
        EXPECT_EQ(test::ReadText(dir_.File("records.jsonl")), before);
    }
}

}  // namespace
}  // namespace vz
