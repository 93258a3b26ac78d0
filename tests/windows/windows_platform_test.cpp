// The Windows platform files, run under wine: argument quoting, code pages, 64-bit files, the
// test device tree's COM ports, the program folder and UTF-8 paths.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/paths.h"
#include "platform/codepage.h"
#include "platform/command_line.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/program_path.h"
#include "platform/serial_port.h"
#include "platform/usb_enumeration.h"
#include "support/temp_dir.h"

namespace vz::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(WindowsArguments, QuotingFollowsTheStartUpCodesRules) {
    struct Case {
        std::string argument;
        std::string quoted;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"tab\there", "\"tab\there\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\dir\\", "C:\\dir\\"},              // no blank: backslashes stay as they are
        {"C:\\my dir\\", "\"C:\\my dir\\\\\""},  // doubled before the closing quote
        {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},      // two backslashes and a quote
        {"\"merge,imagefs\"", "\"\\\"merge,imagefs\\\"\""},
        {"中文 名", "\"中文 名\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QuoteWindowsArgument(c.argument), c.quoted) << c.argument;
    }
}

class WindowsProcess : public ::testing::Test {
  protected:
    std::string Helper() const { return ExecutableFolder() + "/argv_echo.exe"; }
    std::vector<std::string> ArgsSeen() const {
        std::ifstream in(PathFromUtf8(dir.File("work/args.txt")), std::ios::binary);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    TempDir dir;
};

TEST_F(WindowsProcess, ArgumentsArriveUnchangedAndTheExitCodeComesBack) {
    fs::create_directories(dir.File("work"));
    const std::vector<std::string> args = {"plain",        "",         "two words", "say \"hi\"",
                                           "C:\\my dir\\", "a\\\\\"b", "中文 名",   "exit=7"};
    const ProcessResult r = RunProcess(Helper(), args, dir.File("work"));
    ASSERT_FALSE(r.startError) << r.startError.message();
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 7);
    EXPECT_EQ(ArgsSeen(), args);
}

TEST_F(WindowsProcess, StartFailuresHaveThePortableCodes) {
    fs::create_directories(dir.File("work"));
    EXPECT_EQ(RunProcess(dir.File("missing.exe"), {}, dir.File("work")).startError,
              std::errc::no_such_file_or_directory);
    EXPECT_EQ(RunProcess(Helper(), {}, dir.File("no-such-folder")).startError,
              std::errc::not_a_directory);
    // A batch file is run by the command interpreter, which would read these as commands.
    test::WriteFile(dir.File("tool.bat"), "@exit /b 0\r\n");
    EXPECT_EQ(RunProcess(dir.File("tool.bat"), {"a & del x"}, dir.File("work")).startError,
              std::errc::invalid_argument);
}

TEST(WindowsCodePage, Table) {
    struct Case {
        std::string utf8;
        const char* codePage;
        std::string bytes;
    };
    const Case encode[] = {
        {"中文", "GBK", "\xD6\xD0\xCE\xC4"},
        {"abc", "CP936", "abc"},
        {"é", "CP1252", "\xE9"},
        {"x😀y", "GBK", "x?y"},  // one replacement per character, not per UTF-16 unit
        {"a\xFF"
         "b",
         "GBK", "a?b"},  // a bad UTF-8 byte
        {"é中", "CP1252", "\xE9?"},
    };
    for (const Case& c : encode) {
        EXPECT_EQ(Utf8ToCodePage(c.utf8, c.codePage), c.bytes) << c.utf8 << " " << c.codePage;
    }
    const Case decode[] = {
        {"中文", "GBK", "\xD6\xD0\xCE\xC4"},
        {"\xEF\xBF\xBD", "GBK", "\xD6"},  // a lead byte at the end
        {"\xEF\xBF\xBD"
         "A",
         "GBK",
         "\xFF"
         "A"},  // a byte that starts nothing
        {"é", "CP1252", "\xE9"},
    };
    for (const Case& c : decode) {
        EXPECT_EQ(CodePageToUtf8(c.bytes, c.codePage), c.utf8) << c.codePage;
    }
    EXPECT_EQ(Utf8ToCodePage("a", "NO-SUCH-PAGE"), std::nullopt);
    EXPECT_FALSE(IsKnownCodePage("CP99999"));
    EXPECT_TRUE(IsKnownCodePage("GBK"));
}

TEST(WindowsFile, SizesAndOffsetsBeyondFourGiB) {
    TempDir dir;
    const std::string path = dir.File("big.bin");
    constexpr std::uint64_t kFive = std::uint64_t{5} << 30;
    {
        auto file = File::Open(path, File::Mode::CreateUpdate);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->Seek(kFive));
        ASSERT_TRUE(file->Write("x", 1));
        EXPECT_EQ(file->Size(), kFive + 1);
        ASSERT_TRUE(file->Seek(kFive));
        char c = 0;
        EXPECT_EQ(file->Read(&c, 1), 1u);
        EXPECT_EQ(c, 'x');
        ASSERT_TRUE(file->Seek((std::uint64_t{1} << 32) + 5));
        EXPECT_EQ(file->Read(&c, 1), 1u);
        EXPECT_EQ(c, 0);
        EXPECT_TRUE(file->Close());
    }
    EXPECT_EQ(FileSize(path), kFive + 1);
    EXPECT_EQ(FileSize(dir.path()), std::nullopt);

    // The core reads the codes as errno values on every system.
    int error = 0;
    EXPECT_FALSE(File::Open(dir.path(), File::Mode::Read, &error));
    EXPECT_EQ(error, EISDIR);
    EXPECT_FALSE(File::Open(dir.File("no/such.bin"), File::Mode::CreateWrite, &error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(KindOfPath(path), PathKind::Regular);
    EXPECT_EQ(KindOfPath(dir.path()), PathKind::Directory);
    EXPECT_EQ(KindOfPath(dir.File("missing")), PathKind::Missing);
}

// A writer into a folder it does not own replaces a file by a new one and never takes a
// folder; a lock file may be taken again once its holder let it go.
TEST(WindowsFile, ReplaceNoFollowAndTheLockFile) {
    TempDir dir;
    const std::string path = dir.File("out.bin");
    for (const char* text : {"first", "second"}) {
        auto file = File::Open(path, File::Mode::ReplaceNoFollow);
        ASSERT_TRUE(file) << text;
        ASSERT_TRUE(file->Write(text, std::char_traits<char>::length(text)));
        ASSERT_TRUE(file->Close());
    }
    EXPECT_EQ(FileSize(path), 6u);
    int error = 0;
    EXPECT_FALSE(File::Open(dir.path(), File::Mode::ReplaceNoFollow, &error));
    EXPECT_EQ(error, EISDIR);

    const std::string lockPath = dir.File("x.lock");
    {
        auto lock = FileLock::Acquire(lockPath, &error);
        ASSERT_TRUE(lock) << error;
    }
    EXPECT_TRUE(FileLock::Acquire(lockPath));
    EXPECT_TRUE(fs::exists(lockPath));
}

TEST(WindowsDeviceTree, ComFoldersAreTheSystemsPortsOtherNamesNodesBelowDev) {
    TempDir dir;
    const fs::path devices = fs::path(dir.path()) / "sys/bus/usb/devices";
    // Linux names the interface "<device>:1.0" and may name a port folder COM7; neither name
    // can be made on Windows, so the port names are in PortName files here.
    auto add = [&](const std::string& name, const std::string& tty, const std::string& port) {
        const fs::path folder = devices / name / (name + "-1.0") / "tty" / tty;
        fs::create_directories(folder);
        if (!port.empty()) test::WriteFile((folder / "PortName").string(), port + "\r\n");
        test::WriteFile((devices / name / "idVendor").string(), "1a86\n");
        test::WriteFile((devices / name / "idProduct").string(), "7523\n");
    };
    add("1-2", "ttyACM7", "COM7");
    add("1-3", "ttyUSB3", "com12");
    add("1-4", "ttyACM0", "");  // no node below dev: not attached
    add("1-5", "ttyACM1", "");
    add("1-6", "ttyACM6", "COM0");  // not a port name, and no node
    fs::create_directories(fs::path(dir.path()) / "dev");
    test::WriteFile(dir.File("dev/ttyACM1"), "");

    std::vector<std::string> seen;
    for (const UsbSerialDevice& d : EnumerateUsbSerialDevices(dir.path() + "/")) {
        seen.push_back(d.deviceName + " " + d.ttyName + " " + d.portPath);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"1-2 COM7 //./COM7", "1-3 COM12 //./COM12",
                                              "1-5 ttyACM1 " + dir.path() + "/dev/ttyACM1"}));
    // The system's own list: wine has no USB ports, but the query must work.
    for (const UsbSerialDevice& d : EnumerateUsbSerialDevices("/")) {
        EXPECT_EQ(d.portPath.rfind("//./COM", 0), 0u) << d.portPath;
    }
}

TEST(WindowsSerialPort, AMissingPortGivesTheSystemsCode) {
    int error = 0;
    EXPECT_EQ(OpenSerialPort("//./COM250", &error), nullptr);
    EXPECT_NE(error, 0);
}

TEST(WindowsPaths, Utf8TextBecomesTheSameNameOnDisk) {
    TempDir dir;
    const std::string name = "中文-é.bin";
    EXPECT_EQ(PathFromUtf8(name).wstring(), L"中文-é.bin");
    EXPECT_EQ(PathToUtf8(PathFromUtf8(name)), name);
    auto file = File::Open(dir.File(name), File::Mode::CreateWrite);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->Close());
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(PathFromUtf8(dir.path()))) {
        names.push_back(PathToUtf8(e.path().filename()));
    }
    EXPECT_EQ(names, std::vector<std::string>{name});

    const std::string folder = ExecutableFolder();
    EXPECT_FALSE(folder.empty());
    EXPECT_NE(folder.back(), '\\');
    EXPECT_TRUE(fs::exists(PathFromUtf8(folder + "/argv_echo.exe")));
}

}  // namespace
}  // namespace vz::platform
