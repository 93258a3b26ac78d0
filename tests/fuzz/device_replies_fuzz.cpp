// A command session with TBoot against scripted replies: the task, then every reply the
// "device" gives, one after each write of the host. Pauses are shortened (short_waits.cpp).
//
// Input: byte 0 chooses the task (get information, erase some, erase all, upload, download),
// byte 1 bit 0 whether TBoot already runs; then replies, each a 16-bit little-endian length
// and that many bytes. A write with no reply left gets silence.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/reporter.h"
#include "devicelink/uart_comm.h"
#include "fuzz_support.h"
#include "protocol/command_loops.h"
#include "protocol/session_worker.h"

namespace {

using vz::Bytes;

// A port whose device answers each write with the next scripted reply, at once. The read
// rules' waits do not exist here: what is there is read, and silence is immediate.
class ScriptPort final : public vz::platform::SerialPort {
  public:
    explicit ScriptPort(std::deque<Bytes> replies) : replies_(std::move(replies)) {}

    bool ApplyLineSettings(const vz::platform::LineSettings&) override { return true; }
    bool ApplyTimeouts() override { return true; }
    bool PurgeOutput() override { return true; }
    bool PurgeInput() override {
        pending_.clear();
        return true;
    }
    std::size_t Write(const std::uint8_t*, std::size_t size) override {
        if (!replies_.empty()) {
            const Bytes& next = replies_.front();
            pending_.insert(pending_.end(), next.begin(), next.end());
            replies_.pop_front();
        }
        return size;
    }
    bool Queued(std::size_t& count) override {
        count = pending_.size();
        return true;
    }
    bool WaitReadable(int) override { return !pending_.empty(); }
    std::size_t ReadUpTo(std::uint8_t* buffer, std::size_t capacity) override {
        const std::size_t n = std::min(capacity, pending_.size());
        std::copy_n(pending_.begin(), n, buffer);
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
        return n;
    }
    int LastError() const override { return 0; }
    bool Close() override { return true; }

  private:
    std::deque<Bytes> replies_;
    std::deque<std::uint8_t> pending_;
};

// A table of a few partitions as the generator lays it out.
Bytes SmallTable() {
    Bytes table(32 + 40 * 3, 0);
    const char* names[] = {"cpuap", "nvrofs", "kernel"};
    table[24] = 3;
    for (std::size_t i = 0; i < 3; ++i) {
        std::uint8_t* e = table.data() + 32 + 40 * i;
        std::copy_n(names[i], std::char_traits<char>::length(names[i]), e);
        e[36 + 1] = 0x10;  // 4 KiB each
    }
    return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const vz::fuzz::Scratch scratch("device");
    if (size < 2) return 0;
    std::deque<Bytes> replies;
    for (std::size_t at = 2; at + 2 <= size;) {
        const std::size_t length =
            std::min<std::size_t>(data[at] | (data[at + 1] << 8), size - at - 2);
        replies.emplace_back(data + at + 2, data + at + 2 + length);
        at += 2 + length;
    }

    vz::NullReporter reporter;
    auto port = std::make_unique<ScriptPort>(std::move(replies));
    vz::CUartComm channel([&port](const std::string&, int*) {
        return std::unique_ptr<vz::platform::SerialPort>(std::move(port));
    });
    vz::SessionEvents events;
    events.protocolProcess.Reset();  // a session runs
    vz::LoadedImages images;
    images.partitionTable.Assign(SmallTable());
    vz::DeviceSession session{
        vz::SessionServices{reporter, channel, events, images, scratch.File("program"), {}, 0}};
    vz::SessionState& state = session.state;
    state.tbootReady = data[1] & 1;
    if (!channel.Open("scripted")) return 0;
    session.protocol.BeginSession();

    switch (data[0] % 5) {
        case 0:
            state.taskMode = vz::task_mode::kGetInfo;
            (void)vz::RunGetInfoFlow(session.protocol, {"getvar plat"});
            break;
        case 1:
        case 2: {
            state.taskMode = vz::task_mode::kErase;
            vz::EraseSelection erase;
            erase.all = {"cpuap", "nvrofs", "kernel"};
            erase.chosen =
                data[0] % 5 == 1 ? std::vector<std::string>{"cpuap", "kernel"} : erase.all;
            (void)vz::RunEraseFlow(session.protocol, erase);
            break;
        }
        case 3:
            state.taskMode = vz::task_mode::kUploadPartition;
            (void)vz::RunUploadFlow(
                session.protocol, {"kernel", 0, 0x2000, scratch.File("upload.bin"), "compat_read"});
            break;
        default: {
            state.taskMode = vz::task_mode::kDownload;
            vz::tag_downloaditem item;
            item.path = scratch.Write("ap_cpuap.bin", Bytes(0x300, 0x5A).data(), 0x300);
            item.length = 0x300;
            item.command = "compat_write";
            item.partition = "cpuap";
            (void)vz::RunDownloadFlow(session.protocol, {{item}});
            break;
        }
    }
    session.protocol.DropOutput();
    channel.Close();
    return 0;
}
