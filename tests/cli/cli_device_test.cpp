// The device commands of vezodeviru-cli as a script runs them, against the simulated device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "catalogue/message_catalogue.h"
#include "cli_run.h"
#include "config/comm_env.h"
#include "config/ini_file.h"
#include "host_fixture.h"
#include "simulated_device.h"
#include "support/protocol_helpers.h"
#include "support/temp_dir.h"

namespace vz {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

using test::CliRun;

// Gives each test its host folders and release files, but starts no device: a test that needs one
// calls StartDevice, and the others show what happens without one. The commands are separate
// processes and inherit the device root through the environment variable set in SetUp.
class CliDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The expected texts are looked up in this process, whose catalogue starts out in Chinese.
        SetLanguage(Language::English);
        auto host = e2e::MakeHostFolders(dir_.path());
        root_ = host.root;
        program_ = host.program;
        release_ = std::move(host.release);
        ::setenv("VEZODEVIRU_DEVICE_ROOT", root_.c_str(), 1);
    }

    void StartDevice() {
        sim::DeviceOptions o;
        // The same root that the commands get from the environment, so that both sides meet in one
        // folder.
        o.deviceRoot = root_;
        o.enumerationDelayMs = 20;
        o.packetSize = 0x2000;
        o.rebootToBootRom = true;  // ready for the next command
        device_ = std::make_unique<sim::SimulatedDevice>(std::move(o));
        ASSERT_TRUE(device_->Start()) << device_->LastError();
    }

    // The bare command line, for tests that put it into a shell script to run it in the background
    // and signal it. Run is for commands that are simply waited for.
    std::string Cli(const std::string& args) const {
        return std::string(VZ_CLI_PATH) + " --program-folder " + program_ + " " + args;
    }
    CliRun Run(const std::string& args) const {
        return test::RunCli(program_, args, dir_.File("stderr.txt"));
    }
    std::string BootFiles() const {
        return release_.tloader + " " + release_.tboot + " " + release_.partitionTable;
    }

    // Members are destroyed in reverse order: device_ goes first, while the folder it works in
    // still exists, and dir_ last.
    test::TempDir dir_;
    std::string root_, program_;
    e2e::Release release_;
    std::unique_ptr<sim::SimulatedDevice> device_;
};

// Standard output holds the answer and nothing else, so a script can use it as it is; the progress
// messages go to standard error.
TEST_F(CliDeviceTest, GetinfoPrintsTheAnswerOnStandardOutput) {
    StartDevice();
    const CliRun r = Run("getinfo plat " + BootFiles() + " --wait 5");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "OKAY KT48\n");
    EXPECT_THAT(r.err, HasSubstr(Msg(msg::kInfoReceived)));
}

// A device's text reaches the terminal shown, not obeyed: no escape sequence of the device's
// gets through to standard output or standard error.
TEST_F(CliDeviceTest, GetinfoShowsControlCharactersOfTheDeviceEscaped) {
    StartDevice();
    // The answer is set in lower case and expected in upper case, while the "x" of each escape
    // stays small. So the text is raised first and escaped afterwards: "\x1b[2j" becomes ESC "[2J"
    // and then "\x1B[2J".
    device_->SetFaults([] {
        sim::Faults f;
        f.commands.push_back({sim::Command::GetVar, "okay kt48\x1b]0;owned\x07\x1b[2j", 1});
        return f;
    }());
    const CliRun r = Run("getinfo plat " + BootFiles() + " --wait 5");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "OKAY KT48\\x1B]0;OWNED\\x07\\x1B[2J\n");
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x07'), std::string::npos) << r.err;
}

// A typo in CommEnv.ini is named before the command starts, with what is used instead; the
// command goes on with the lines it can use.
TEST_F(CliDeviceTest, DeviceCommandsNameTheConfigurationTyposAndGoOn) {
    const std::string env = program_ + "/config/CommEnv.ini";
    // One good line, the same line twice more in lower case, and a line with a blank for the "&"
    // given twice. Both kinds of mistake occur twice, yet each is to be named once.
    test::WriteFile(env,
                    "[ENVIRONMENT]\r\nVERSIONINFO=1\r\n[GeneralSetting]\r\nTLoaderAddr=0x2000g\r\n"
                    "[PID_LIST]\r\n"
                    "VID_1209&PID_0001\r\nVID_1209 PID_0002\r\nvid_1209&pid_0001\r\n"
                    "VID_1209 PID_0002\r\nvid_1209&pid_0001\r\n");
    const std::vector<std::string> warnings = {
        MsgF(msg::kPidListLineUnusable, "VID_1209 PID_0002", env.c_str()),
        MsgF(msg::kPidListLineRepeated, "vid_1209&pid_0001", env.c_str()),
        MsgF(msg::kTLoaderAddrNotNumber, "0x2000g", env.c_str(), "0X00002000"),
    };
    // No device runs during this loop, so the one-second wait ends each command. Its exit status
    // is left unchecked, since only the warnings matter here.
    for (const std::string& command : {"getinfo plat --wait 1 ", "erase --all --yes --wait 1 "}) {
        SCOPED_TRACE(command);
        const CliRun r = Run(command + BootFiles());
        for (const std::string& warning : warnings) {
            const std::size_t at = r.err.find(warning);
            EXPECT_NE(at, std::string::npos) << warning << "\n" << r.err;
            // The search goes on one place after the first hit. If there was none, npos + 1 wraps
            // to 0 and this check passes, so a missing warning is reported by the check above
            // alone.
            EXPECT_EQ(r.err.find(warning, at + 1), std::string::npos) << "named once: " << warning;
        }
    }
    // The well-formed line is still used.
    StartDevice();
    const CliRun found = Run("getinfo plat --wait 20 " + BootFiles());
    EXPECT_THAT(found.err, HasSubstr(Msg(msg::kPortOpened)));
}

// Two separate processes talk to one device, so the data read back has to come from what the
// device kept. The comparison is with the whole kernel data, so offset and length must select
// exactly those bytes.
TEST_F(CliDeviceTest, DownloadThenUploadReadsBackWhatWasWritten) {
    StartDevice();
    const CliRun download = Run("download --yes " + BootFiles() + " " + release_.kernel);
    ASSERT_EQ(download.status, 0) << download.err;
    EXPECT_THAT(download.err, HasSubstr(Msg(msg::kDownloadComplete)));

    const std::string out = dir_.File("kernel.bin");
    const CliRun upload =
        Run("upload --partition kernel --offset 800 --length 0x5123 -o " + out + " " + BootFiles());
    ASSERT_EQ(upload.status, 0) << upload.err;
    EXPECT_EQ(test::ReadFile(out), release_.kernelData);
}

TEST_F(CliDeviceTest, FastRepliesAndVerificationAfterWriteAreOptions) {
    StartDevice();
    const CliRun download = Run("download --fast-replies --verify-after-write --yes " +
                                BootFiles() + " " + release_.kernel);
    ASSERT_EQ(download.status, 0) << download.err;
    // The number in the message is the reply gap in milliseconds: 20 with the option here, 50
    // below once ReplyGapMs says so.
    EXPECT_THAT(download.err, HasSubstr(MsgF(msg::kReplyModeFast, 20)));
    EXPECT_THAT(download.err, HasSubstr(MsgF(msg::kVerifyingPartition, "kernel")));
    EXPECT_THAT(download.err, HasSubstr(Msg(msg::kDownloadComplete)));

    // Without the option CommEnv.ini decides.
    const std::string env = CommEnvPath(program_);
    ASSERT_TRUE(WriteProfileString("ENVIRONMENT", "FastReplies", "1", env));
    ASSERT_TRUE(WriteProfileString("ENVIRONMENT", "ReplyGapMs", "50", env));
    // No --fast-replies this time; the two profile values written above have to switch the mode on
    // by themselves.
    const CliRun configured = Run("getinfo plat " + BootFiles());
    EXPECT_EQ(configured.status, 0) << configured.err;
    EXPECT_THAT(configured.err, HasSubstr(MsgF(msg::kReplyModeFast, 50)));
}

TEST_F(CliDeviceTest, AFailedSessionExitsWithOne) {
    StartDevice();
    device_->SetFaults([] {
        sim::Faults f;
        f.commands.push_back({sim::Command::Erase, "FAIL ERASE", 0});
        return f;
    }());
    const CliRun r = Run("erase -p kernel -p imagefs " + BootFiles());
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr(MsgF(msg::kErrorCodeLine, 452, Msg(msg::kEraseRefused).c_str())));
    // The erase reached the device, so the failure is the device's refusal and not an earlier stop
    // on the host.
    EXPECT_THAT(device_->Log(), ::testing::Contains("TBoot: erase kernel"));
}

TEST_F(CliDeviceTest, WaitEndsTheSearchForAMissingDevice) {
    // No device was started, so the search can only run out; standard output must stay empty then.
    const CliRun r = Run("getinfo --wait 1 num " + BootFiles());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr(MsgF(msg::kNoPortWithin, 1)));
    // Nobody stopped it: the give-up is not told as the user's stop.
    EXPECT_THAT(r.err, Not(HasSubstr(Msg(msg::kUserQuit))));
}

TEST_F(CliDeviceTest, CtrlCIsTheStopRequest) {
    // The shell reports the program's exit status after the interrupt.
    const std::string script = Cli("download " + BootFiles() + " " + release_.kernel) + " 2>" +
                               dir_.File("err.txt") +
                               " & pid=$!; sleep 1; kill -INT $pid; wait $pid; echo $?";
    // With no device present the download is still searching when the signal comes. A shell
    // without job control starts background commands with the interrupt ignored, so the program
    // must set its own handler to hear it.
    const std::string out = test::RunCapture(script);
    // Only standard error is redirected, so this also shows that the stopped command printed
    // nothing on standard output.
    EXPECT_EQ(out, "1\n");
    const std::string err = test::ReadText(dir_.File("err.txt"));
    EXPECT_THAT(err, HasSubstr(Msg(msg::kUserQuit)));
    EXPECT_THAT(err, HasSubstr(Msg(msg::kTLoaderDownloadFailed)));
    // Heard at once, before the session notices.
    EXPECT_LT(err.find(Msg(msg::kStopping)), err.find(Msg(msg::kUserQuit)));
}

// "erase all" may take 120 s to answer: Ctrl-C does not wait for that.
TEST_F(CliDeviceTest, CtrlCEndsALongReplyWait) {
    StartDevice();
    device_->SetFaults([] {
        sim::Faults f;
        // No answer is given for this command, which keeps the program in its reply wait until the
        // signal arrives.
        f.commands.push_back({sim::Command::EraseAll, std::nullopt, 0});
        return f;
    }());
    const std::string pidFile = dir_.File("pid");
    // The process number goes to a file because the test itself sends the signal, at a moment it
    // reads from the device's log. The script blocks until the program ends and therefore runs on
    // a thread.
    const std::string script = Cli("--yes erase --all " + BootFiles()) + " 2>" +
                               dir_.File("err.txt") + " & pid=$!; echo $pid >" + pidFile +
                               "; wait $pid; echo $?";
    std::string out;
    std::thread shell([&] { out = test::RunCapture(script); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto erasing = [&] {
        // One copy of the log is kept, so that begin and end belong to the same list while the
        // device goes on adding lines.
        const auto log = device_->Log();
        return std::find(log.begin(), log.end(), "TBoot: erase all") != log.end();
    };
    while (!erasing() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Not an ASSERT: leaving the test here would destroy a thread that is still joinable, which
    // ends the whole test program.
    EXPECT_TRUE(erasing());
    ::kill(std::stoi(test::ReadText(pidFile)), SIGINT);
    // The thread writes out, so it may be read only after the join.
    shell.join();
    EXPECT_EQ(out, "1\n");
    const std::string err = test::ReadText(dir_.File("err.txt"));
    EXPECT_LT(err.find(Msg(msg::kStopping)), err.find(Msg(msg::kUserQuit)));
    // The stop must not be told as a device that failed to answer in time.
    EXPECT_THAT(err, Not(HasSubstr(MsgF(msg::kNoReplyForCommand, "CMD_ERASE_ALL"))));
}

// A hang-up ends a session as Ctrl-C and a termination request do: the partial upload file is
// removed, the record is written whole, and the port is free for the next command.
TEST_F(CliDeviceTest, HangUpEndsASessionAsCtrlCAndTerminationDo) {
    const std::string out = dir_.File("kernel.bin");
    const std::string records = dir_.File("records.jsonl");
    auto deviceLogHas = [this](const std::string& line) {
        const auto log = device_->Log();
        return std::find(log.begin(), log.end(), line) != log.end();
    };
    // The upload case has a partial file to clean up, the erase case a record to finish. Each is
    // interrupted only when its own sign of progress shows, so the signal lands inside the
    // session.
    struct Case {
        std::string args;
        sim::Command unanswered;         // the device stops answering there
        std::function<bool()> underway;  // the signal is sent once this holds
    } cases[] = {
        {"upload --partition kernel --length 0x10000 -o " + out, sim::Command::UploadAck,
         [&] { return fs::exists(out + ".part"); }},
        {"erase --all --records " + records, sim::Command::EraseAll,
         [&] { return deviceLogHas("TBoot: erase all"); }},
    };
    // Three signals with two cases each make six sessions, each with a newly started device.
    for (const int signo : {SIGINT, SIGTERM, SIGHUP}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(signo) + " " + c.args);
            StartDevice();
            device_->SetFaults([&] {
                sim::Faults f;
                f.commands.push_back({c.unanswered, std::nullopt, 1});
                return f;
            }());
            // Removed before each pass, so that the count of lines below covers this session
            // alone; removing a file that does not exist is no error.
            fs::remove(records);
            const std::string pidFile = dir_.File("pid");
            const std::string script = Cli("--yes " + c.args + " " + BootFiles()) + " 2>" +
                                       dir_.File("err.txt") + " & pid=$!; echo $pid >" + pidFile +
                                       "; wait $pid; echo $?";
            std::string status;
            std::thread shell([&] { status = test::RunCapture(script); });
            // The result is kept and asserted only after the join: the signal has to be sent and
            // the thread joined even when the session never got under way.
            const bool underway = test::WaitUntil(c.underway, std::chrono::seconds(60));
            EXPECT_TRUE(test::WaitUntil([&] { return fs::exists(pidFile); }));
            ::kill(std::stoi(test::ReadText(pidFile)), signo);
            shell.join();
            // Otherwise the next pass would find this file at once and signal a process that has
            // already ended.
            fs::remove(pidFile);
            const std::string err = test::ReadText(dir_.File("err.txt"));
            ASSERT_TRUE(underway) << err;
            EXPECT_EQ(status, "1\n");
            EXPECT_LT(err.find(Msg(msg::kStopping)), err.find(Msg(msg::kUserQuit))) << err;
            EXPECT_FALSE(fs::exists(out + ".part"));
            EXPECT_FALSE(fs::exists(out));
            // Only the erase case asks for records. One line break means one finished line,
            // neither cut off nor written twice.
            if (c.args.find("--records") != std::string::npos) {
                const std::string record = test::ReadText(records);
                EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 1) << record;
                EXPECT_THAT(record, HasSubstr("\"result\":\"stopped\"")) << record;
            }
            // The port was let go: the next command opens it (and finds TBoot still running).
            const CliRun next = Run("getinfo plat --wait 20 " + BootFiles());
            EXPECT_THAT(next.err, HasSubstr(Msg(msg::kPortOpened))) << next.err;
            // StartDevice constructs the next device before its assignment destroys the old one,
            // so the old one is ended here first.
            device_.reset();
        }
    }
}

TEST_F(CliDeviceTest, NvbackupTakesTheFolderWithOrWithoutASeparatorAndNeedsCheckedEntries) {
    const std::string folder = dir_.File("backup");
    fs::create_directories(folder);
    for (const std::string& dir : {folder, folder + "/"}) {
        // No device is started in this test, so the refusals have to come without one.
        const CliRun r = Run("nvbackup --dir " + dir + " " + BootFiles());
        EXPECT_EQ(r.status, 1);
        // Without config/NVBackup.ini nothing is chosen; the folder itself was accepted.
        EXPECT_THAT(r.err, HasSubstr(Msg(msg::kNoNvBackupSelected))) << dir;
        EXPECT_THAT(r.err, Not(HasSubstr(Msg(msg::kPathNotFound))));
    }
    // A folder that does not exist is refused and named, not created.
    const CliRun missing = Run("nvbackup --dir " + dir_.File("nowhere") + " " + BootFiles());
    EXPECT_EQ(missing.status, 1);
    EXPECT_THAT(missing.err, HasSubstr(Msg(msg::kPathNotFound)));
    EXPECT_THAT(missing.err, HasSubstr(dir_.File("nowhere") + " does not exist"));
}

TEST_F(CliDeviceTest, BadArgumentsAreUsageErrors) {
    // Each line spoils one thing: a missing or contradictory choice, an unreadable number, or a
    // value out of range. 0x100000000 is 2^32, one more than 32 bits can hold.
    for (const std::string& args : {
             "erase " + BootFiles(),               // neither --all nor names
             "erase --all kernel " + BootFiles(),  // both
             "upload --partition kernel --length 12x -o o.bin " + BootFiles(),
             "upload --partition kernel --offset 0xZZ --length 1 -o o.bin " + BootFiles(),
             "upload --partition kernel --length 0x100000000 -o o.bin " + BootFiles(),
             "getinfo version " + BootFiles(), "download --wait -1 " + BootFiles(),
             "nvbackup " + BootFiles(),  // no --dir
         }) {
        EXPECT_EQ(Run(args).status, 2) << args;
    }
    // The arguments are well formed and only the name is unknown, so the status is 1 and not 2.
    // The starting message must be absent: the name is refused before the session begins.
    const CliRun unknown = Run("erase bogus " + BootFiles());
    EXPECT_EQ(unknown.status, 1);
    EXPECT_THAT(unknown.err, HasSubstr(MsgF(msg::kNoErasablePartition, "bogus")));
    EXPECT_THAT(unknown.err, Not(HasSubstr(Msg(msg::kDownloadProgramStarting))));
}

}  // namespace
}  // namespace vz
