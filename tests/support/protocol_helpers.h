#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "devicelink/device_discovery.h"
#include "formats/checksum.h"
#include "support/recording_reporter.h"
#include "support/scripted_port.h"
#include "support/temp_dir.h"

namespace vz::test {

// A text command as it goes out: its bytes and the terminating NUL.
Bytes Cmd(std::string_view text);

// A reply filled with NULs up to the receive capacity, so that the read returns at once
// instead of waiting out the 500 ms gap.
Bytes Padded(std::string_view text, std::size_t capacity);

Bytes BE32(std::uint32_t value);

// `data` followed by its CRC-32, little-endian. Inline: the support library does not link the
// formats library.
inline Bytes WithCrc(Bytes data) {
    std::uint8_t crc[4];
    StoreLE32(crc, Crc32(data));
    data.insert(data.end(), crc, crc + 4);
    return data;
}

Bytes Slice(const Bytes& data, std::size_t offset, std::size_t size);

// Polls a condition that another thread brings about; false when it did not happen in time.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(20));

long Count(const std::vector<std::string>& lines, const std::string& line);

// Every expected line appears in `lines`, in this order, other lines between them allowed.
::testing::AssertionResult InOrder(const std::vector<std::string>& lines,
                                   const std::vector<std::string>& expected);

// The port calls after the last read or write.
std::vector<PortCall> ClosingCalls(const ScriptedPort& port);

// The device's side of the opening every TBoot task shares: the sync byte, "set partitions"
// and the table, up to the device's verdict on the table.
void ScriptTBootOpening(ScriptedPort& port, const Bytes& table,
                        std::string_view tableReply = "OKAY");

// A device tree as sysfs shows it below root(), and a program folder whose CommEnv.ini lists
// PID_LIST.
class DeviceTree {
  public:
    DeviceTree();
    ~DeviceTree();
    DeviceTree(const DeviceTree&) = delete;
    DeviceTree& operator=(const DeviceTree&) = delete;

    const std::string& root() const { return dir_.path(); }
    DeviceScope scope() const { return DeviceScope{dir_.path(), {}}; }
    std::string programFolder() const { return dir_.File("program"); }
    std::string CommEnvPath() const { return programFolder() + "/config/CommEnv.ini"; }
    std::string PortPath(const std::string& tty) const { return dir_.path() + "/dev/" + tty; }

    void AddDevice(const std::string& name, const std::string& vid, const std::string& pid,
                   const std::string& tty);
    void WritePidList(const std::vector<std::string>& lines);

  private:
    TempDir dir_;
};

}  // namespace vz::test

namespace vz {

// The protocol and device-link tests live in namespace vz and all use these.
using test::BE32;
using test::ClosingCalls;
using test::Cmd;
using test::Count;
using test::DeviceTree;
using test::InOrder;
using test::Padded;
using test::PortCall;
using test::RecordingReporter;
using test::ScriptedPort;
using test::ScriptedPortOpener;
using test::ScriptTBootOpening;
using test::Slice;
using test::WaitUntil;
using test::WithCrc;

}  // namespace vz
