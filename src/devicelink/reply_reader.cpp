#include "devicelink/reply_reader.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace vz {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kReadTotal{1000};

// Rounded up, so that a wait never ends before its deadline and spins.
int RemainingMs(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    return static_cast<int>(std::chrono::ceil<milliseconds>(left).count());
}

// Reads what is queued now, at most room bytes; the port's read returns at once because
// the bytes asked for are there.
std::size_t TakeQueued(platform::ByteStream& port, std::uint8_t* out, std::size_t room) {
    std::size_t queued = 0;
    if (room == 0 || !port.Queued(queued) || queued == 0) return 0;
    return port.ReadUpTo(out, std::min(queued, room));
}

}  // namespace

std::size_t ReadReplyFast(platform::ByteStream& port, std::uint8_t* buffer, std::size_t capacity,
                          int gapMs, bool endAtNul) {
    const auto total = Clock::now() + kReadTotal;
    const milliseconds gap{std::max(gapMs, 1)};
    Clock::time_point last{};
    std::size_t got = 0;
    while (got < capacity) {
        const std::size_t n = TakeQueued(port, buffer + got, capacity - got);
        if (n > 0) {
            const bool nul = endAtNul && std::memchr(buffer + got, 0, n) != nullptr;
            got += n;
            last = Clock::now();
            if (nul) {
                got += TakeQueued(port, buffer + got, capacity - got);
                break;
            }
            continue;
        }
        const auto deadline = got > 0 ? std::min(total, last + gap) : total;
        const int wait = RemainingMs(deadline);
        if (wait == 0) break;
        // A wait that ends early without a byte is a port failure (a hang-up, say), not a
        // reason to ask again until the deadline.
        if (!port.WaitReadable(wait) && Clock::now() < deadline) {
            std::size_t queued = 0;
            if (!port.Queued(queued) || queued == 0) break;
        }
    }
    return got;
}

}  // namespace vz
