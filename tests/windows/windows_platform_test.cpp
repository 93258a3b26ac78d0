// The Windows platform files, run under wine: argument quoting, code pages, 64-bit files, the
// test device tree's COM ports, a port in use, the error codes and the handle owner, the
// program folder and UTF-8 paths.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "common/paths.h"
#include "platform/codepage.h"
#include "platform/command_line.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/program_path.h"
#include "platform/serial_port.h"
#include "platform/usb_enumeration.h"
#include "platform/windows_error.h"
#include "platform/windows_handle.h"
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
    // Quotes are added when the argument is empty or has a blank, a tab or a quote. Backslashes
    // matter only in front of a quote: n of them become 2n + 1 before an inner quote and 2n before
    // the closing one. In the row with two backslashes and a quote, five backslashes therefore
    // precede the quote.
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
    // The helper program is expected in the same folder as the test program.
    std::string Helper() const { return ExecutableFolder() + "/argv_echo.exe"; }
    // Reads what the helper wrote in its current folder. Binary mode and one line per argument
    // keep an empty argument as an empty line; an argument with a line feed would come back as
    // two. With no file the result is empty.
    std::vector<std::string> ArgsSeen() const {
        std::ifstream in(PathFromUtf8(dir.File("work/args.txt")), std::ios::binary);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    TempDir dir;
};

TEST_F(WindowsProcess, ArgumentsArriveUnchangedAndTheExitCodeComesBack) {
    // The child starts in this folder and writes args.txt there, so it has to exist before the
    // call.
    fs::create_directories(dir.File("work"));
    // Each argument stresses one rule: an empty text, a blank, inner quotes, a trailing backslash,
    // backslashes before a quote, and non-ASCII text. The last one also sets the exit code.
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
    // Compared with portable conditions instead of system codes. A missing program and a missing
    // working folder must stay distinguishable, as the next check shows.
    EXPECT_EQ(RunProcess(dir.File("missing.exe"), {}, dir.File("work")).startError,
              std::errc::no_such_file_or_directory);
    EXPECT_EQ(RunProcess(Helper(), {}, dir.File("no-such-folder")).startError,
              std::errc::not_a_directory);
    // A batch file is run by the command interpreter, which would read these as commands.
    test::WriteFile(dir.File("tool.bat"), "@exit /b 0\r\n");
    // The & would separate two commands there, so the call must be refused instead of started.
    EXPECT_EQ(RunProcess(dir.File("tool.bat"), {"a & del x"}, dir.File("work")).startError,
              std::errc::invalid_argument);
}

TEST(WindowsCodePage, Table) {
    struct Case {
        std::string utf8;
        const char* codePage;
        std::string bytes;
    };
    // What the code page lacks becomes a question mark. The emoji takes two UTF-16 units but must
    // give only one. The literal with FF is split because a hex escape would read the following b
    // as another digit.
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
    // Bytes that form no character become U+FFFD, which is EF BF BD in UTF-8. The valid A after
    // the bad byte FF must survive.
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
    // An unknown page yields no value at all, which callers can tell from an empty text.
    EXPECT_EQ(Utf8ToCodePage("a", "NO-SUCH-PAGE"), std::nullopt);
    EXPECT_FALSE(IsKnownCodePage("CP99999"));
    EXPECT_TRUE(IsKnownCodePage("GBK"));
}

TEST(WindowsFile, SizesAndOffsetsBeyondFourGiB) {
    TempDir dir;
    const std::string path = dir.File("big.bin");
    // 5 GiB is 5368709120, more than 32 bits can hold.
    constexpr std::uint64_t kFive = std::uint64_t{5} << 30;
    {
        auto file = File::Open(path, File::Mode::CreateUpdate);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->Seek(kFive));
        ASSERT_TRUE(file->Write("x", 1));
        // An offset cut to 32 bits would have been 1 GiB, and the size would then be 1 GiB plus
        // one byte.
        EXPECT_EQ(file->Size(), kFive + 1);
        ASSERT_TRUE(file->Seek(kFive));
        char c = 0;
        EXPECT_EQ(file->Read(&c, 1), 1u);
        EXPECT_EQ(c, 'x');
        // This position lies in the gap that was skipped, so the read succeeds and gives a zero
        // byte.
        ASSERT_TRUE(file->Seek((std::uint64_t{1} << 32) + 5));
        EXPECT_EQ(file->Read(&c, 1), 1u);
        EXPECT_EQ(c, 0);
        EXPECT_TRUE(file->Close());
    }
    EXPECT_EQ(FileSize(path), kFive + 1);
    // A folder has no size, which is reported as no value and not as 0.
    EXPECT_EQ(FileSize(dir.path()), std::nullopt);

    // The core reads the codes as errno values on every system.
    int error = 0;
    // Windows answers an attempt to open a folder as a file with access denied, which alone would
    // map to EACCES; callers are to get EISDIR.
    EXPECT_FALSE(File::Open(dir.path(), File::Mode::Read, &error));
    EXPECT_EQ(error, EISDIR);
    // The mode creates files but not the folders above them.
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
    // The second round finds the file of the first and must replace it.
    for (const char* text : {"first", "second"}) {
        auto file = File::Open(path, File::Mode::ReplaceNoFollow);
        ASSERT_TRUE(file) << text;
        ASSERT_TRUE(file->Write(text, std::char_traits<char>::length(text)));
        ASSERT_TRUE(file->Close());
    }
    // The length of "second". Appending would give 11.
    EXPECT_EQ(FileSize(path), 6u);
    int error = 0;
    EXPECT_FALSE(File::Open(dir.path(), File::Mode::ReplaceNoFollow, &error));
    EXPECT_EQ(error, EISDIR);

    const std::string lockPath = dir.File("x.lock");
    {
        auto lock = FileLock::Acquire(lockPath, &error);
        ASSERT_TRUE(lock) << error;
    }
    // The first lock went out of scope with the block above. The file itself stays on disk, so its
    // presence does not mean that the lock is held.
    EXPECT_TRUE(FileLock::Acquire(lockPath));
    EXPECT_TRUE(fs::exists(lockPath));
}

TEST(WindowsDeviceTree, ComFoldersAreTheSystemsPortsOtherNamesNodesBelowDev) {
    TempDir dir;
    const fs::path devices = fs::path(dir.path()) / "sys/bus/usb/devices";
    // Linux names the interface "<device>:1.0" and may name a port folder COM7; neither name
    // can be made on Windows, so the port names are in PortName files here.
    auto add = [&](const std::string& name, const std::string& tty, const std::string& port) {
        // Copies the nesting of the Linux tree, for example 1-2/1-2-1.0/tty/ttyACM7, with a hyphen
        // in place of the colon.
        const fs::path folder = devices / name / (name + "-1.0") / "tty" / tty;
        fs::create_directories(folder);
        // The line end has to be trimmed by the reader, or it would become part of the port path.
        if (!port.empty()) test::WriteFile((folder / "PortName").string(), port + "\r\n");
        test::WriteFile((devices / name / "idVendor").string(), "1a86\n");
        test::WriteFile((devices / name / "idProduct").string(), "7523\n");
    };
    add("1-2", "ttyACM7", "COM7");
    // Lower case on purpose; the result is expected as COM12.
    add("1-3", "ttyUSB3", "com12");
    add("1-4", "ttyACM0", "");  // no node below dev: not attached
    add("1-5", "ttyACM1", "");
    add("1-6", "ttyACM6", "COM0");  // not a port name, and no node
    fs::create_directories(fs::path(dir.path()) / "dev");
    // An ordinary file is enough to stand for a device node, since only its presence counts here.
    test::WriteFile(dir.File("dev/ttyACM1"), "");

    std::vector<std::string> seen;
    for (const UsbSerialDevice& d : EnumerateUsbSerialDevices(dir.path() + "/")) {
        seen.push_back(d.deviceName + " " + d.ttyName + " " + d.portPath);
    }
    // 1-4 and 1-6 are absent, having neither a usable port name nor a node. The prefix //./ is
    // required to open ports from COM10 up and is used for lower numbers as well.
    EXPECT_EQ(seen, (std::vector<std::string>{"1-2 COM7 //./COM7", "1-3 COM12 //./COM12",
                                              "1-5 ttyACM1 " + dir.path() + "/dev/ttyACM1"}));
    // The system's own list: wine has no USB ports, but the query must work.
    for (const UsbSerialDevice& d : EnumerateUsbSerialDevices("/")) {
        // Checks only the form of each path, so the loop also passes with no port or with real
        // ones.
        EXPECT_EQ(d.portPath.rfind("//./COM", 0), 0u) << d.portPath;
    }
}

TEST(WindowsSerialPort, AMissingPortIsNoSuchFile) {
    int error = 0;
    // Relies on the machine having no port with this high number.
    EXPECT_EQ(OpenSerialPort("//./COM250", &error), nullptr);
    EXPECT_EQ(error, ENOENT);
}

// A file opened without sharing, as a program that holds a port opens it.
WindowsHandle HoldExclusively(const std::string& path) {
    // A share mode of 0 refuses other opens for as long as the returned owner lives, so callers
    // keep it in a variable. The file is created if it is missing.
    return WindowsHandle(::CreateFileW(PathFromUtf8(path).wstring().c_str(),
                                       GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
}

TEST(WindowsSerialPort, APortThatAnotherProgramHoldsIsInUse) {
    TempDir dir;
    // Not named COMn: the system keeps those names for its devices.
    const WindowsHandle held = HoldExclusively(dir.File("port.bin"));
    ASSERT_TRUE(held);
    int error = 0;
    EXPECT_EQ(OpenSerialPort(dir.File("port.bin"), &error), nullptr);
    EXPECT_EQ(error, kPortInUse);
}

// Under wine the port is a link in the prefix's dosdevices folder (see CMakeLists.txt); wine
// itself would let the second exclusive open succeed.
TEST(WindowsSerialPort, ASecondOpenOfAHeldPortIsRefusedAsInUseUntilItIsClosed) {
    // The value needs a slash before the port name, as in //./COM5, because the second spelling is
    // built from what follows the last one.
    const char* port = std::getenv("VZ_TEST_COM_PORT");
    if (port == nullptr) GTEST_SKIP() << "no COM port to try (VZ_TEST_COM_PORT)";
    // A start value that is neither 0 nor a likely error code, so the check for 0 proves that a
    // successful open sets it.
    int error = -2;
    std::unique_ptr<SerialPort> first = OpenSerialPort(port, &error);
    ASSERT_NE(first, nullptr) << "error " << error;
    EXPECT_EQ(error, 0);
    std::string otherSpelling = std::string("\\\\.\\") + (std::strrchr(port, '/') + 1);
    // For //./COM5 this gives the backslash form in lower case ending in com5. Both spellings name
    // one port, so the second open must be refused for either.
    for (char& c : otherSpelling) c = static_cast<char>(std::tolower(c));
    for (const std::string& name : {std::string(port), otherSpelling}) {
        int second = 0;
        EXPECT_EQ(OpenSerialPort(name, &second), nullptr) << name;
        EXPECT_EQ(second, kPortInUse) << name;
    }
    // An explicit close has to free the port even though the object still exists.
    ASSERT_TRUE(first->Close());
    std::unique_ptr<SerialPort> again = OpenSerialPort(port, &error);
    EXPECT_NE(again, nullptr) << "still refused after the close, error " << error;
    // Here the port is freed by destroying its owner, without a call to Close.
    again.reset();
    EXPECT_NE(OpenSerialPort(port), nullptr) << "still refused after the owner went";
}

TEST(WindowsErrors, SystemCodesBecomeTheErrnoValuesEveryCallerReads) {
    struct Case {
        DWORD code;
        int error;
    };
    // Several system codes share one errno value, so the mapping cannot be reversed. Codes without
    // a counterpart fall back to EIO, so a failure is not mistaken for success.
    const Case cases[] = {
        {ERROR_SUCCESS, 0},
        {ERROR_FILE_NOT_FOUND, ENOENT},
        {ERROR_PATH_NOT_FOUND, ENOENT},
        {ERROR_ACCESS_DENIED, EACCES},
        {ERROR_SHARING_VIOLATION, ETXTBSY},
        {ERROR_WRITE_PROTECT, EROFS},
        {ERROR_DISK_FULL, ENOSPC},
        {ERROR_HANDLE_DISK_FULL, ENOSPC},
        {ERROR_ALREADY_EXISTS, EEXIST},
        {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
        {ERROR_DIRECTORY, ENOTDIR},
        {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
        {ERROR_BAD_EXE_FORMAT, ENOEXEC},
        {ERROR_DEVICE_NOT_CONNECTED, ENODEV},
        {ERROR_OPERATION_ABORTED, ECANCELED},
        {WAIT_TIMEOUT, ETIMEDOUT},
        {ERROR_INVALID_FUNCTION, EIO},  // no counterpart
        {0x2FFFu, EIO},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrnoFromWindows(c.code), c.error) << c.code;
        // The reason is shown in words.
        if (c.error != 0) {
            // A value missing from the text table would show up as an "Unknown" message.
            EXPECT_EQ(ErrorText(c.error).find("Unknown"), std::string::npos) << c.code;
        }
    }
}

TEST(WindowsErrors, FilesAndProcessesReportThroughTheOneMapping) {
    TempDir dir;
    int error = 0;
    EXPECT_FALSE(File::Open(dir.File("missing.bin"), File::Mode::Read, &error));
    EXPECT_EQ(error, ENOENT);
    // Held until the test ends, so both the file open and the process start below run into the
    // same sharing conflict.
    const WindowsHandle held = HoldExclusively(dir.File("held.bin"));
    ASSERT_TRUE(held);
    EXPECT_FALSE(File::Open(dir.File("held.bin"), File::Mode::Read, &error));
    EXPECT_EQ(error, ETXTBSY);
    fs::create_directories(dir.File("work"));
    // text_file_busy is the portable name of ETXTBSY, the value the file open gave for the same
    // cause.
    EXPECT_EQ(RunProcess(dir.File("held.bin"), {}, dir.File("work")).startError,
              std::errc::text_file_busy);
}

TEST(WindowsHandles, TheOwnerClosesItsHandleOnceAndHandsItOnByMove) {
    // A copy would make two owners that each close the same handle.
    static_assert(!std::is_copy_constructible_v<WindowsHandle>);
    static_assert(std::is_nothrow_move_constructible_v<WindowsHandle>);
    // The query fails for a closed handle and does not change an open one. Handle values can be
    // reused, so it is asked before anything else is opened.
    auto open = [](HANDLE h) {
        DWORD flags = 0;
        return ::GetHandleInformation(h, &flags) != 0;
    };
    const HANDLE raw = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(raw, nullptr);
    {
        WindowsHandle first(raw);
        WindowsHandle second(std::move(first));
        EXPECT_FALSE(first.Valid());
        EXPECT_EQ(second.Get(), raw);
        WindowsHandle third;
        // Ownership has passed from first to second to third. Only third may close the handle when
        // the block ends; the two moved-from owners must leave it alone.
        third = std::move(second);
        EXPECT_TRUE(open(raw));
    }
    EXPECT_FALSE(open(raw)) << "not closed with its owner";

    WindowsHandle kept(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    const HANDLE released = kept.Release();
    // Nothing is owned after Release, so Reset must not touch the handle.
    kept.Reset();
    EXPECT_TRUE(open(released)) << "a released handle was closed";
    // A temporary owner takes the released handle back to close it, so the test does not leak it.
    EXPECT_TRUE(WindowsHandle(released).Close());
    EXPECT_FALSE(open(released));
    // Closing an owner that holds nothing counts as success.
    EXPECT_TRUE(WindowsHandle().Close());
}

TEST(WindowsPaths, Utf8TextBecomesTheSameNameOnDisk) {
    TempDir dir;
    const std::string name = "中文-é.bin";
    // The wide text is compared directly, which shows that the conversion reads UTF-8 and does not
    // depend on the system's code page.
    EXPECT_EQ(PathFromUtf8(name).wstring(), L"中文-é.bin");
    EXPECT_EQ(PathToUtf8(PathFromUtf8(name)), name);
    auto file = File::Open(dir.File(name), File::Mode::CreateWrite);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->Close());
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(PathFromUtf8(dir.path()))) {
        names.push_back(PathToUtf8(e.path().filename()));
    }
    // Exactly one entry, under the same name: a wrong conversion when creating the file would show
    // here as a different name.
    EXPECT_EQ(names, std::vector<std::string>{name});

    const std::string folder = ExecutableFolder();
    EXPECT_FALSE(folder.empty());
    // Callers append a slash and a file name themselves, as the next check does.
    EXPECT_NE(folder.back(), '\\');
    EXPECT_TRUE(fs::exists(PathFromUtf8(folder + "/argv_echo.exe")));
}

}  // namespace
}  // namespace vz::platform
