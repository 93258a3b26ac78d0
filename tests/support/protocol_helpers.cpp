/*
 * Builds the byte strings that protocol tests send and expect, searches recorded lines and port
 * calls, and lays out a device tree with its program folder on disk. The byte builders feed the
 * script of a ScriptedPort, as the shared TBoot opening shows, and the search helpers look at what
 * was recorded afterwards.
 */
#include "support/protocol_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/text.h"

namespace vz::test {

namespace fs = std::filesystem;

Bytes Cmd(std::string_view text) {
    Bytes bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

Bytes Padded(std::string_view text, std::size_t capacity) {
    Bytes bytes(text.begin(), text.end());
    // The larger size wins, so text longer than capacity is kept whole: "OKAY" with a capacity of
    // 35 gives 4 characters and 31 NULs.
    bytes.resize(std::max(capacity, bytes.size()), 0);
    return bytes;
}

Bytes BE32(std::uint32_t value) {
    Bytes out(4);
    StoreBE32(out.data(), value);
    return out;
}

// offset + size must not go past the end of data, since the iterators are formed without a check.
Bytes Slice(const Bytes& data, std::size_t offset, std::size_t size) {
    const auto first = data.begin() + static_cast<std::ptrdiff_t>(offset);
    return Bytes(first, first + static_cast<std::ptrdiff_t>(size));
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition comes before the clock, so it is tested at least once, even with a limit of
    // zero.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

long Count(const std::vector<std::string>& lines, const std::string& line) {
    return std::count(lines.begin(), lines.end(), line);
}

::testing::AssertionResult InOrder(const std::vector<std::string>& lines,
                                   const std::vector<std::string>& expected) {
    auto at = lines.begin();
    for (const std::string& line : expected) {
        at = std::find(at, lines.end(), line);
        if (at == lines.end()) {
            return ::testing::AssertionFailure() << "missing or out of order: " << line;
        }
        // Stepping past the match means that a line expected twice has to appear twice.
        ++at;
    }
    return ::testing::AssertionSuccess();
}

std::vector<PortCall> ClosingCalls(const ScriptedPort& port) {
    const std::vector<PortCall> kinds = port.CallKinds();
    std::size_t last = 0;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        // last is one past the latest read or write. For Open, Write, Close it is 2 and just Close
        // is returned; with no read or write it stays 0 and the whole list is returned.
        if (kinds[i] == PortCall::Write || kinds[i] == PortCall::ReadUpTo) last = i + 1;
    }
    return {kinds.begin() + static_cast<std::ptrdiff_t>(last), kinds.end()};
}

void ScriptTBootOpening(ScriptedPort& port, const Bytes& table, std::string_view tableReply) {
    port.ExpectWrite({0x5A}).Reply({0xA7});
    // The size goes out in upper-case hex without a prefix, so a table of 256 bytes gives "set
    // partitions 100".
    port.ExpectWrite(Cmd(Format("set partitions %X", static_cast<unsigned>(table.size()))))
        .Reply(Padded("OKAY RECV_TABLES", 17));
    port.ExpectWrite(table).Reply(Padded(tableReply, 35));
}

DeviceTree::DeviceTree() = default;
DeviceTree::~DeviceTree() = default;

void DeviceTree::AddDevice(const std::string& name, const std::string& vid, const std::string& pid,
                           const std::string& tty) {
    const fs::path device = fs::path(dir_.path()) / "sys/bus/usb/devices" / name;
    // This also creates the device folder itself, which the two id files below need.
    fs::create_directories(device / (name + ":1.0") / "tty" / tty);
    WriteFile((device / "idVendor").string(), vid + "\n");
    WriteFile((device / "idProduct").string(), pid + "\n");
    fs::create_directories(fs::path(dir_.path()) / "dev");
    WriteFile(PortPath(tty), std::string_view{});
}

void DeviceTree::WritePidList(const std::vector<std::string>& lines) {
    fs::create_directories(programFolder() + "/config");
    // PID_LIST has to stay the last section, because the caller's lines are appended straight
    // after it.
    std::string text = "[GeneralSetting]\nTLoaderAddr=00020000\n[PID_LIST]\n";
    for (const std::string& line : lines) text += line + "\n";
    WriteFile(CommEnvPath(), text);
}

}  // namespace vz::test
