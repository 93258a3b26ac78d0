// The production line against several simulated boards on one device root, and sessions of
// one process that must not see each other's devices.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>

#include "catalogue/message_catalogue.h"
#include "config/scratch_space.h"
#include "fault_text.h"
#include "formats/checksum.h"
#include "host_fixture.h"
#include "jobs/device_task.h"
#include "jobs/station.h"
#include "jobs/unit_record.h"
#include "jobs/station_board.h"
#include "simulated_device.h"
#include "support/jffs2_fixture.h"
#include "support/protocol_helpers.h"
#include "support/recording_reporter.h"
#include "support/temp_dir.h"

namespace vz {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::Contains;
using ::testing::Not;
using ::testing::StartsWith;

// Every line of a records file parsed; a line that is not one JSON object fails the test.
std::vector<json> ReadRecords(const std::string& path) {
    std::vector<json> records;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        json record = json::parse(line, nullptr, false);
        EXPECT_TRUE(record.is_object()) << "not a JSON object: " << line;
        records.push_back(std::move(record));
    }
    return records;
}

std::map<std::string, json> ByPort(const std::vector<json>& records) {
    std::map<std::string, json> out;
    for (const json& r : records) out[r.value("port", "")] = r;
    return out;
}

class StationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetLanguage(Language::English);
        auto host = e2e::MakeHostFolders(dir_.path());
        root_ = host.root;
        program_ = host.program;
        release_ = std::move(host.release);
        fs::create_directories(dir_.File("logs"));
    }
    void TearDown() override {
        for (auto& [name, board] : boards_) board->Stop();
    }

    sim::SimulatedDevice& Plug(const std::string& name, const std::vector<std::string>& faults = {},
                               const std::string& root = {}) {
        sim::DeviceOptions o;
        o.deviceRoot = root.empty() ? root_ : root;
        o.deviceName = name;
        o.enumerationDelayMs = 20;
        o.hostCloseGraceMs = 1000;
        o.packetSize = 0x2000;
        o.initialPartitionTable = initialTable_;
        for (const std::string& text : faults) {
            std::string error;
            EXPECT_TRUE(sim::ParseFaultText(text, o.faults, error)) << error;
        }
        auto board = std::make_unique<sim::SimulatedDevice>(std::move(o));
        EXPECT_TRUE(board->Start()) << board->LastError();
        sim::SimulatedDevice& ref = *board;
        boards_[name] = std::move(board);
        return ref;
    }
    void Unplug(const std::string& name) {
        boards_.at(name)->Stop();
        boards_.erase(name);
    }

    StationOptions Options(int count) const {
        StationOptions o;
        o.files = release_.BootFiles();
        o.files.push_back(release_.kernel);
        o.programFolder = program_;
        o.deviceRoot = root_;
        o.count = count;
        o.timeoutSeconds = 20;
        o.recordsPath = dir_.File("records.jsonl");
        o.logDir = dir_.File("logs");
        o.answer = true;
        return o;
    }

    bool KernelFlashed(const sim::SimulatedDevice& board) const {
        return board.PartitionContents("kernel") ==
               e2e::Flashed(0x10000, 0x800, release_.kernelData);
    }

    test::TempDir dir_;
    std::string root_, program_;
    e2e::Release release_;
    std::map<std::string, std::unique_ptr<sim::SimulatedDevice>> boards_;
    test::RecordingReporter out_;
    Bytes initialTable_;  // the table a board holds when plugged; empty: none
};

// What the record of a failed unit says: the facts of its failure, as they were made.
struct UnitError {
    std::optional<int> code;  // nullopt: the record's code is null
    std::string reply;        // "": none
    std::string reason;
    // The beginning of error.message, from the record (which names the unit's port).
    std::function<std::string(const json& record)> message;
};

struct StationCase {
    const char* name;
    std::map<std::string, std::vector<std::string>> faults;  // per board
    std::map<std::string, std::string> results;              // per board
    std::map<std::string, UnitError> errors;                 // per failed board
    std::map<std::string, std::string> failedQuery = {};     // per board: the getvar that fails
    int timeoutSeconds = 20;
};

void PrintTo(const StationCase& c, std::ostream* os) {
    *os << c.name;
}

class StationRunTest : public StationTest, public ::testing::WithParamInterface<StationCase> {};

TEST_P(StationRunTest, EveryBoardIsAUnitWithItsOwnRecord) {
    const StationCase& c = GetParam();
    for (const char* name : {"1-1.1", "1-1.2", "1-1.3"}) {
        auto it = c.faults.find(name);
        Plug(name, it == c.faults.end() ? std::vector<std::string>{} : it->second);
    }
    StationOptions options = Options(3);
    options.timeoutSeconds = c.timeoutSeconds;
    Station station(std::move(options), out_);
    const StationSummary summary = station.Run();

    const auto records = ByPort(ReadRecords(dir_.File("records.jsonl")));
    ASSERT_EQ(records.size(), 3u);
    int failed = 0;
    for (const auto& [port, result] : c.results) {
        SCOPED_TRACE(port);
        ASSERT_TRUE(records.contains(port));
        const json& r = records.at(port);
        EXPECT_EQ(r["result"], result);
        EXPECT_EQ(r["command"], "station");
        EXPECT_THAT(r["start"].get<std::string>(), ::testing::EndsWith("+08:00"));
        EXPECT_GE(r["duration_s"].get<double>(), 0.0);
        EXPECT_TRUE(fs::exists(r["log"].get<std::string>()));
        if (result == "ok") {
            EXPECT_TRUE(KernelFlashed(*boards_.at(port)));
            ASSERT_EQ(r["images"].size(), 1u);
            EXPECT_EQ(r["images"][0]["file"], "ap_kernel_0x800.bin");
            EXPECT_EQ(r["images"][0]["partition"], "kernel");
            EXPECT_EQ(r["images"][0]["size"], release_.kernelData.size());
            EXPECT_EQ(r["images"][0]["md5"], Md5::ToHex(Md5::Of(release_.kernelData)));
            // A failing query is recorded as null and does not fail the unit.
            const auto nulled = c.failedQuery.find(port);
            for (const auto& [name, value] :
                 {std::pair{"plat", "KT48"}, std::pair{"num", "0123456789ABCDEF"}}) {
                if (nulled != c.failedQuery.end() && nulled->second == name) {
                    EXPECT_TRUE(r["getvar"][name].is_null());
                } else {
                    EXPECT_EQ(r["getvar"][name], value);
                }
            }
            EXPECT_FALSE(r.contains("error"));
        } else {
            ++failed;
            EXPECT_FALSE(KernelFlashed(*boards_.at(port)));
            EXPECT_TRUE(r["images"].empty());
            const UnitError& e = c.errors.at(port);
            EXPECT_EQ(r["error"]["code"], e.code ? json(*e.code) : json(nullptr));
            EXPECT_THAT(r["error"]["message"].get<std::string>(), StartsWith(e.message(r)));
            EXPECT_EQ(r["error"].value("reply", ""), e.reply);
            EXPECT_EQ(r["error"]["reason"], e.reason);
        }
    }
    EXPECT_EQ(summary.failed, failed);
    EXPECT_EQ(summary.succeeded, 3 - failed);
    // Each unit's lines carry its port path; a unit given up starts no later phase and is no
    // user's stop.
    const std::vector<std::string> logs = out_.Logs();
    for (const auto& [port, e] : c.errors) {
        if (e.reason != "timeout") continue;
        const std::string prefix = "[" + port + "] ";
        EXPECT_THAT(logs, Not(Contains(prefix + Msg(msg::kUserQuit))));
        EXPECT_THAT(logs, Not(Contains(prefix + Msg(msg::kDownloadStarting))));
        EXPECT_EQ(std::count(logs.begin(), logs.end(), prefix + Msg(msg::kGetInfoStarting)), 1);
    }
    for (const auto& [port, result] : c.results) {
        EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [&](const std::string& l) {
            return l.starts_with("[" + port + "] ");
        }));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Boards, StationRunTest,
    ::testing::Values(
        StationCase{"AllSucceed", {}, {{"1-1.1", "ok"}, {"1-1.2", "ok"}, {"1-1.3", "ok"}}, {}},
        StationCase{"FailReplyToTheWrite",
                    {{"1-1.2", {"reply:write=FAIL FLASH WRITE"}}},
                    {{"1-1.1", "ok"}, {"1-1.2", "failed"}, {"1-1.3", "ok"}},
                    {{"1-1.2",
                      {250, "FAIL FLASH WRITE", "device",
                       [](const json&) {
                           // The command's words are filled in; the size and the file follow.
                           return MsgF(msg::kErrorCodeLine, 250, "compat_write kernel 0x00000800 ");
                       }}}}},
        // The port's reason in words, not the silence that followed.
        StationCase{"DisconnectMidWrite",
                    {{"1-1.3", {"disconnect:tboot:4096"}}},
                    {{"1-1.1", "ok"}, {"1-1.2", "ok"}, {"1-1.3", "failed"}},
                    {{"1-1.3",
                      {std::nullopt, "", "device",
                       [](const json& r) {
                           return MsgF(msg::kPortFailed, r["device"].get<std::string>().c_str(),
                                       "");
                       }}}}},
        // Given up by the time-out: its own reason and line, no user's stop.
        StationCase{"TBootNeverComesUp",
                    {{"1-1.1", {"no-enum:tboot"}}},
                    {{"1-1.1", "failed"}, {"1-1.2", "ok"}, {"1-1.3", "ok"}},
                    {{"1-1.1",
                      {std::nullopt, "", "timeout",
                       [](const json&) { return MsgF(msg::kNoPortWithin, 2); }}}},
                    {},
                    2},
        StationCase{"FailingGetvarIsRecordedNotFatal",
                    {{"1-1.1", {"reply:getvar=FAIL UNKNOWN VARIABLE"}}},
                    {{"1-1.1", "ok"}, {"1-1.2", "ok"}, {"1-1.3", "ok"}},
                    {},
                    {{"1-1.1", "plat"}}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(StationTest, PortListIgnoresBoardsOnOtherPorts) {
    sim::SimulatedDevice& other = Plug("1-1.1");
    sim::SimulatedDevice& served = Plug("1-1.2");
    StationOptions options = Options(1);
    options.ports = {"1-1.2"};
    Station station(std::move(options), out_);
    EXPECT_EQ(station.Run().succeeded, 1);

    const auto records = ReadRecords(dir_.File("records.jsonl"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["port"], "1-1.2");
    EXPECT_TRUE(KernelFlashed(served));
    EXPECT_TRUE(other.Log().empty()) << "the board at 1-1.1 received bytes";
}

TEST_F(StationTest, BoardRepluggedAtAnotherPortIsANewUnitAndAFlashedBoardIsNotFlashedTwice) {
    Plug("1-1.1");
    Station station(Options(2), out_);
    std::thread replug([this, &station] {
        // The first unit ends with the board still attached in TBoot: the station leaves it.
        // A generous bound: under load the first unit may take long; should it never end, the
        // station is stopped so that the test fails instead of waiting for a second board.
        const bool firstDone = test::WaitUntil(
            [this] {
                return fs::exists(dir_.File("records.jsonl")) &&
                       ReadRecords(dir_.File("records.jsonl")).size() == 1;
            },
            std::chrono::minutes(5));
        EXPECT_TRUE(firstDone);
        if (!firstDone) {
            station.Stop();
            return;
        }
        // A while with the flashed board still attached, which the station must not flash again.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        Unplug("1-1.1");
        Plug("1-1.4");
    });
    const StationSummary summary = station.Run();
    replug.join();
    EXPECT_EQ(summary.succeeded, 2);
    const auto records = ReadRecords(dir_.File("records.jsonl"));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["port"], "1-1.1");
    EXPECT_EQ(records[1]["port"], "1-1.4");
    EXPECT_EQ(records[1]["result"], "ok");
}

TEST_F(StationTest, StopEndsEveryUnitAsStoppedWithWholeRecords) {
    // The boards take long to come up in TBoot, so the stop finds every unit waiting for it.
    for (const char* name : {"1-1.1", "1-1.2", "1-1.3"}) Plug(name, {"slow-enum:tboot:20000"});
    Station station(Options(0), out_);
    std::thread stopper([&] {
        EXPECT_TRUE(test::WaitUntil([&] {
            return std::all_of(boards_.begin(), boards_.end(),
                               [](const auto& b) { return b.second->Loaders().size() >= 2; });
        }));
        station.Stop();
    });
    const StationSummary summary = station.Run();
    stopper.join();
    EXPECT_EQ(summary.stopped, 3);
    const auto records = ReadRecords(dir_.File("records.jsonl"));
    ASSERT_EQ(records.size(), 3u);
    for (const json& r : records) EXPECT_EQ(r["result"], "stopped");
}

// The units send from one copy of the image and trust the digest check made before the run.
TEST_F(StationTest, ACombinedImagesDigestIsCheckedOnceForAllUnits) {
    for (const char* name : {"1-1.1", "1-1.2"}) Plug(name);
    StationOptions options = Options(2);
    options.files = {e2e::MakeCombinedImage(release_, program_, dir_.File("release.bin"))};
    Station station(std::move(options), out_);
    EXPECT_EQ(station.Run().succeeded, 2);
    for (const auto& [name, board] : boards_) EXPECT_TRUE(KernelFlashed(*board)) << name;
    const std::vector<std::string> logs = out_.Logs();
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                            [](const std::string& line) {
                                return line.ends_with(Msg(msg::kVerifyingCombinedImage));
                            }),
              1);
}


// What a display is told, kept as a board would keep it; the units' states in the order seen.
class RecordingDisplay final : public StationDisplay {
  public:
    void ShowUnits(const std::vector<UnitStatus>& units) override {
        std::lock_guard lock(mutex_);
        board_.Show(units);
        for (const UnitStatus& u : units) {
            auto& seen = states_[u.port];
            if (seen.empty() || seen.back() != u.state) seen.push_back(u.state);
            if (u.state == UnitState::Writing) writtenPartitions_.insert(u.partition);
        }
    }
    void UnitEnded(const UnitStatus& unit) override {
        std::lock_guard lock(mutex_);
        board_.Ended(unit);
        states_[unit.port].push_back(unit.state);
    }
    void PortFreed(const std::string& port) override {
        std::lock_guard lock(mutex_);
        board_.Freed(port);
        freed_.insert(port);
    }

    std::mutex mutex_;
    StationBoard board_;
    std::map<std::string, std::vector<UnitState>> states_;
    std::set<std::string> writtenPartitions_, freed_;
};

TEST_F(StationTest, DisplayFollowsEveryUnitToTheEndStateItsRecordHolds) {
    Plug("1-1.1");
    Plug("1-1.2", {"reply:write=FAIL FLASH WRITE"});
    // Never comes up in TBoot within the unit's budget.
    Plug("1-1.3", {"slow-enum:tboot:30000"});
    StationOptions options = Options(3);
    options.timeoutSeconds = 1;
    options.unitLinesToOut = false;
    RecordingDisplay display;
    Station station(std::move(options), out_, &display);
    station.Run();

    const auto records = ByPort(ReadRecords(dir_.File("records.jsonl")));
    ASSERT_EQ(records.size(), 3u);
    std::lock_guard lock(display.mutex_);
    const struct {
        const char* port;
        UnitState end;
    } cases[] = {
        {"1-1.1", UnitState::Passed}, {"1-1.2", UnitState::Failed}, {"1-1.3", UnitState::GivenUp}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        const UnitStatus* unit = display.board_.Find(c.port);
        ASSERT_NE(unit, nullptr);
        EXPECT_EQ(unit->state, c.end);
        const json& r = records.at(c.port);
        EXPECT_EQ(unit->failure, r.contains("error") ? r["error"]["message"] : json(""));
        EXPECT_EQ(unit->logFile, r["log"].get<std::string>());
        EXPECT_GE(unit->end, unit->start);
        EXPECT_EQ(display.states_[c.port].front(), UnitState::Loading);
    }
    EXPECT_EQ(display.board_.Find("1-1.1")->serial, "0123456789ABCDEF");
    EXPECT_EQ(display.board_.Find("1-1.1")->percent, 100);
    EXPECT_TRUE(display.writtenPartitions_.contains("kernel"));
    const StationCounters& counters = display.board_.Counters();
    EXPECT_EQ(counters.passed, 1);
    EXPECT_EQ(counters.failed, 1);
    EXPECT_EQ(counters.givenUp, 1);
    EXPECT_DOUBLE_EQ(*counters.Yield(), 100.0 / 3);
    // With its lines kept from the output, the station says only where units start and end.
    for (const std::string& line : out_.Logs()) EXPECT_FALSE(line.starts_with("[")) << line;
}

TEST_F(StationTest, DisplayFreesThePortOfAnEndedUnitWhenItsBoardGoesAway) {
    Plug("1-1.1");
    RecordingDisplay display;
    Station station(Options(2), out_, &display);
    std::thread replug([&] {
        ASSERT_TRUE(test::WaitUntil([&] {
            std::lock_guard lock(display.mutex_);
            const UnitStatus* unit = display.board_.Find("1-1.1");
            return unit != nullptr && unit->state == UnitState::Passed;
        }));
        Unplug("1-1.1");
        EXPECT_TRUE(test::WaitUntil([&] {
            std::lock_guard lock(display.mutex_);
            return display.freed_.contains("1-1.1");
        }));
        Plug("1-1.1");
    });
    const StationSummary summary = station.Run();
    replug.join();
    EXPECT_EQ(summary.succeeded, 2);
    std::lock_guard lock(display.mutex_);
    EXPECT_FALSE(display.board_.IsFree("1-1.1"));
    // The replugged board was a new unit at the freed port.
    EXPECT_EQ(std::count(display.states_["1-1.1"].begin(), display.states_["1-1.1"].end(),
                         UnitState::Passed),
              2);
}

enum class BadList { MissingFile, NoPidList };

class StationRefusalTest : public StationTest, public ::testing::WithParamInterface<BadList> {};

// A list the download would refuse, or one the station cannot serve, is refused once before
// any board is touched, instead of failing every board that comes along.
TEST_P(StationRefusalTest, BadListIsRefusedBeforeAnyBoardIsTouched) {
    sim::SimulatedDevice& board = Plug("1-1.1");
    StationOptions options = Options(1);
    switch (GetParam()) {
        case BadList::MissingFile:
            options.files.push_back(dir_.File("rel/missing_0x800.bin"));
            break;
        case BadList::NoPidList:
            test::WriteFile(program_ + "/config/CommEnv.ini", "[PID_LIST]\n");
            break;
    }
    Station station(std::move(options), out_);
    const StationSummary summary = station.Run();
    EXPECT_EQ(summary.failed, 1);
    EXPECT_EQ(summary.succeeded, 0);
    EXPECT_FALSE(out_.Messages().empty());
    EXPECT_FALSE(fs::exists(dir_.File("records.jsonl")));
    EXPECT_TRUE(board.Log().empty());
}

INSTANTIATE_TEST_SUITE_P(Lists, StationRefusalTest,
                         ::testing::Values(BadList::MissingFile, BadList::NoPidList));

// Two unbound tasks on separate threads, each with its own device tree: each finds exactly
// its own board (an unbound task refuses when it sees two), so neither sees the other's.
TEST_F(StationTest, SessionsWithDifferentDeviceRootsDoNotSeeEachOther) {
    const std::string rootB = dir_.File("rootB");
    fs::create_directories(rootB);
    sim::SimulatedDevice& a = Plug("1-1", {}, root_);
    sim::SimulatedDevice& b = Plug("1-2", {}, rootB);

    std::vector<std::string> files = release_.BootFiles();
    files.push_back(release_.kernel);
    auto flash = [&](const std::string& root, test::RecordingReporter& reporter, bool& ok) {
        DeviceTaskSettings settings;
        settings.programFolder = program_;
        settings.scope.deviceRoot = root;
        settings.waitSeconds = 20;
        LoadedImages images;
        DeviceTask task(reporter, images, std::move(settings));
        ok = task.Download(files).ok();
    };
    test::RecordingReporter reporterA, reporterB;
    bool okA = false, okB = false;
    std::thread threadA([&] { flash(root_, reporterA, okA); });
    std::thread threadB([&] { flash(rootB, reporterB, okB); });
    threadA.join();
    threadB.join();
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
    EXPECT_TRUE(KernelFlashed(a));
    EXPECT_TRUE(KernelFlashed(b));
    EXPECT_EQ(a.Loaders().size(), 2u);
    EXPECT_EQ(b.Loaders().size(), 2u);
}

// Every unit reads back into a folder of its own: a bad board fails with its own digest and
// never passes on a good board's read-back, in every run.
TEST_F(StationTest, VerificationFailsExactlyTheBoardThatStoresAWrongByte) {
    const char* const ports[] = {"1-1.1", "1-1.2", "1-1.3", "1-1.4"};
    Bytes stored = release_.kernelData;
    stored[0x100] = static_cast<std::uint8_t>(~stored[0x100]);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        for (const char* port : ports) {
            Plug(port, port == std::string("1-1.3")
                           ? std::vector<std::string>{"bad-store:kernel:0x900"}
                           : std::vector<std::string>{});
        }
        StationOptions options = Options(4);
        options.verifyAfterWrite = true;
        options.recordsPath = dir_.File("records" + std::to_string(run) + ".jsonl");
        Station station(std::move(options), out_);
        const StationSummary summary = station.Run();
        EXPECT_EQ(summary.succeeded, 3);
        EXPECT_EQ(summary.failed, 1);
        const auto records =
            ByPort(ReadRecords(dir_.File("records" + std::to_string(run) + ".jsonl")));
        ASSERT_EQ(records.size(), 4u);
        for (const char* port : ports) {
            const json& r = records.at(port);
            if (port == std::string("1-1.3")) {
                EXPECT_EQ(r["result"], "failed") << port;
                EXPECT_THAT(r["error"]["message"].get<std::string>(),
                            ::testing::HasSubstr(Md5::ToHex(Md5::Of(stored))));
            } else {
                EXPECT_EQ(r["result"], "ok") << port << ": " << r.dump();
            }
        }
        EXPECT_TRUE(fs::is_empty(ScratchRoot(program_)));
        for (const char* port : ports) Unplug(port);
    }
}

class StationNvTest : public StationTest {
  protected:
    void SetUp() override {
        StationTest::SetUp();
        ASSERT_NE(std::getenv("VZ_PROGRAM_DIR"), nullptr);
        initialTable_ = e2e::PrepareNvRelease(program_, release_);
    }

    // A board whose nvrofs holds nvroall.bin with its own calibration bytes.
    void PlugWithCalibration(const std::string& port, const Bytes& nvroall) {
        sim::SimulatedDevice& board = Plug(port);
        const Bytes image =
            test::MakeJffs2Image(dir_.File("tree_" + port), {{"nvroall.bin", nvroall}},
                                 dir_.File("nvrofs_" + port + ".img"));
        ASSERT_TRUE(board.SetPartitionContents("nvrofs", image));
    }

    Bytes BoardNvroall(const std::string& port) {
        const std::optional<Bytes> image = boards_.at(port)->PartitionContents("nvrofs");
        if (!image) return {};
        return test::UnpackJffs2(*image, dir_.File("check"))["nvroall.bin"];
    }
};

// The NV member file goes into each board's own data, read back from that board.
TEST_F(StationNvTest, NvMemberFileIsPatchedIntoEachBoardsOwnCalibration) {
    const char* const ports[] = {"1-1.1", "1-1.2", "1-1.3"};
    const Bytes member = test::RandomBytes(32, 40);
    const std::string memberPath = dir_.File("rel/ap_nvro_0x10.bin");
    test::WriteFile(memberPath, member);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        std::map<std::string, Bytes> own;
        for (int i = 0; i < 3; ++i) {
            own[ports[i]] = test::RandomBytes(0x400, static_cast<unsigned>(50 + 10 * run + i));
            PlugWithCalibration(ports[i], own[ports[i]]);
        }
        StationOptions options = Options(3);
        options.files.push_back(release_.productIni);
        options.files.push_back(memberPath);
        Station station(std::move(options), out_);
        const StationSummary summary = station.Run();
        EXPECT_EQ(summary.succeeded, 3) << ::testing::PrintToString(out_.Logs());
        for (const char* port : ports) {
            EXPECT_EQ(BoardNvroall(port), test::Patched(own[port], 0x10, member)) << port;
            EXPECT_TRUE(KernelFlashed(*boards_.at(port))) << port;
        }
        EXPECT_TRUE(fs::is_empty(ScratchRoot(program_)));
        for (const char* port : ports) Unplug(port);
    }
}

// The record's digests are those of the bytes that went to the board, not of the file as it is
// when the record is made: an image replaced after the send does not change them.
TEST_F(StationTest, RecordDigestIsOfTheBytesSentNotOfTheFileLater) {
    sim::SimulatedDevice& board = Plug("1-1.1");
    std::vector<std::string> files = release_.BootFiles();
    files.push_back(release_.kernel);
    DeviceTaskSettings settings;
    settings.programFolder = program_;
    settings.scope.deviceRoot = root_;
    settings.waitSeconds = 20;
    LoadedImages images;
    test::RecordingReporter reporter;
    DeviceTask task(reporter, images, std::move(settings));
    FinishedTask finished{
        "download", std::chrono::system_clock::now(), {}, task.Download(files), nullptr};
    ASSERT_TRUE(finished.outcome);
    ASSERT_TRUE(KernelFlashed(board));
    test::WriteFile(release_.kernel, Bytes(release_.kernelData.size(), 0x5A));

    const UnitRecord record = MakeUnitRecord(task, finished);
    ASSERT_EQ(record.images.size(), 1u);
    EXPECT_EQ(record.images[0].fileName, "ap_kernel_0x800.bin");
    EXPECT_EQ(record.images[0].size, release_.kernelData.size());
    EXPECT_EQ(record.images[0].md5, Md5::ToHex(Md5::Of(release_.kernelData)));
    EXPECT_EQ(record.port, "1-1.1");
}

}  // namespace
}  // namespace vz
