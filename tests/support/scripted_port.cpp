/*
 * Plays the device's end of a serial link from a script and fails the test when a write differs
 * from the next expected one. A matching write releases the replies behind it into a queue of
 * chunks ordered by arrival time, and waits and reads draw on a chunk once its time has come. One
 * mutex covers the script, the queue, the records and the injected failures; the Locked helpers
 * expect it to be held, except WriteLocked, which takes it itself. The opener gives the code under
 * test handles that share a port with the test.
 */
#include "support/scripted_port.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace vz::test {
namespace {

using namespace std::chrono_literals;

// A read ends 500 ms after its latest byte or 1000 ms after its start, whichever comes first.
// Before the first byte just the total applies.
constexpr auto kReadInterval = 500ms;
constexpr auto kReadTotal = 1000ms;

std::string HexPrefix(const std::uint8_t* data, std::size_t size) {
    std::string out;
    // Keeps failure messages short: 40 bytes print as the first 32, then "...(40 bytes)".
    const std::size_t shown = std::min<std::size_t>(size, 32);
    for (std::size_t i = 0; i < shown; ++i) {
        // Two digits, a space and the terminating NUL fill the four bytes exactly.
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X ", data[i]);
        out += hex;
    }
    if (shown < size) out += "...";
    return out + "(" + std::to_string(size) + " bytes)";
}

std::string HexPrefix(const Bytes& bytes) {
    return HexPrefix(bytes.data(), bytes.size());
}

}  // namespace

const char* PortCallName(PortCall call) {
    switch (call) {
        case PortCall::Open:
            return "Open";
        case PortCall::ApplyLineSettings:
            return "ApplyLineSettings";
        case PortCall::ApplyTimeouts:
            return "ApplyTimeouts";
        case PortCall::PurgeOutput:
            return "PurgeOutput";
        case PortCall::PurgeInput:
            return "PurgeInput";
        case PortCall::Write:
            return "Write";
        case PortCall::Queued:
            return "Queued";
        case PortCall::WaitReadable:
            return "WaitReadable";
        case PortCall::ReadUpTo:
            return "ReadUpTo";
        case PortCall::Close:
            return "Close";
    }
    return "?";
}

ScriptedPort::~ScriptedPort() {
    if (verifyOnDestroy_) VerifyConsumed();
}

ScriptedPort& ScriptedPort::ExpectWrite(Bytes bytes, std::size_t accepted, int error) {
    std::lock_guard lock(mutex_);
    // The braces fill Step by position: kind, bytes, anyBytes, size, accepted, error, delayMs. A
    // change to the order of its members has to be made in each of these calls too.
    AddStepLocked({Step::Kind::Write, std::move(bytes), false, kAnySize, accepted, error, 0});
    return *this;
}

ScriptedPort& ScriptedPort::ExpectWriteText(std::string_view text, std::size_t accepted,
                                            int error) {
    return ExpectWrite(Bytes(text.begin(), text.end()), accepted, error);
}

ScriptedPort& ScriptedPort::ExpectAnyWrite(std::size_t size, std::size_t accepted, int error) {
    std::lock_guard lock(mutex_);
    AddStepLocked({Step::Kind::Write, {}, true, size, accepted, error, 0});
    return *this;
}

ScriptedPort& ScriptedPort::Reply(Bytes bytes, int delayMs) {
    std::lock_guard lock(mutex_);
    AddStepLocked({Step::Kind::Reply, std::move(bytes), false, kAnySize, kAll, 0, delayMs});
    return *this;
}

ScriptedPort& ScriptedPort::ReplyText(std::string_view text, int delayMs) {
    return Reply(Bytes(text.begin(), text.end()), delayMs);
}

ScriptedPort& ScriptedPort::NoReply() {
    std::lock_guard lock(mutex_);
    // This step schedules nothing and delays nothing; ReleaseRepliesLocked simply drops it when it
    // reaches the head.
    AddStepLocked({Step::Kind::NoReply, {}, false, kAnySize, kAll, 0, 0});
    return *this;
}

void ScriptedPort::Feed(Bytes bytes, int delayMs) {
    std::lock_guard lock(mutex_);
    // Fed bytes leave lastReplyAt_ alone, so they don't push back scripted replies that follow.
    ScheduleLocked(std::move(bytes), Clock::now() + std::chrono::milliseconds(delayMs));
}

void ScriptedPort::Fail(PortCall call, int times, int error) {
    std::lock_guard lock(mutex_);
    failures_.push_back({call, times, error});
}

void ScriptedPort::VerifyConsumed() {
    std::lock_guard lock(mutex_);
    // Just write steps count. Replies can be left over after a rejected write, and that write has
    // already failed the test.
    const auto writes = std::count_if(script_.begin(), script_.end(),
                                      [](const Step& s) { return s.kind == Step::Kind::Write; });
    if (writes == 0) return;
    const Step& first = *std::find_if(script_.begin(), script_.end(),
                                      [](const Step& s) { return s.kind == Step::Kind::Write; });
    ADD_FAILURE() << "scripted port: " << writes << " expected write(s) never happened; the first: "
                  << (first.anyBytes ? "any bytes" : HexPrefix(first.bytes));
}

void ScriptedPort::DiscardScript() {
    std::lock_guard lock(mutex_);
    // The steps stay in the script and still play. Just the destructor's check is turned off; a
    // direct call of VerifyConsumed() still reports leftover writes.
    verifyOnDestroy_ = false;
}

std::vector<ScriptedPort::CallRecord> ScriptedPort::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<PortCall> ScriptedPort::CallKinds() const {
    std::lock_guard lock(mutex_);
    std::vector<PortCall> out;
    for (const auto& c : calls_) out.push_back(c.call);
    return out;
}

std::size_t ScriptedPort::CountCalls(PortCall call) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        calls_.begin(), calls_.end(), [call](const CallRecord& c) { return c.call == call; }));
}

std::vector<Bytes> ScriptedPort::Writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

std::vector<platform::LineSettings> ScriptedPort::AppliedSettings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

std::size_t ScriptedPort::PendingInput() const {
    std::lock_guard lock(mutex_);
    std::size_t total = 0;
    // offset counts the bytes already read, so a chunk of 10 bytes with offset 4 adds 6.
    for (const auto& c : input_) total += c.bytes.size() - c.offset;
    return total;
}

bool ScriptedPort::IsClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

bool ScriptedPort::ApplyLineSettings(const platform::LineSettings& settings) {
    std::lock_guard lock(mutex_);
    settings_.push_back(settings);
    const bool ok = !FailsLocked(PortCall::ApplyLineSettings);
    RecordLocked(PortCall::ApplyLineSettings, 0, ok);
    return ok;
}

bool ScriptedPort::ApplyTimeouts() {
    std::lock_guard lock(mutex_);
    const bool ok = !FailsLocked(PortCall::ApplyTimeouts);
    RecordLocked(PortCall::ApplyTimeouts, 0, ok);
    return ok;
}

bool ScriptedPort::PurgeOutput() {
    std::lock_guard lock(mutex_);
    const bool ok = !FailsLocked(PortCall::PurgeOutput);
    RecordLocked(PortCall::PurgeOutput, 0, ok);
    return ok;
}

bool ScriptedPort::PurgeInput() {
    std::lock_guard lock(mutex_);
    const bool ok = !FailsLocked(PortCall::PurgeInput);
    // Only what has arrived is dropped; scheduled replies are still on their way.
    if (ok) {
        // The queue is ordered by arrival time, so the loop can stop at the first chunk still on
        // its way.
        const auto now = Clock::now();
        while (!input_.empty() && input_.front().at <= now) input_.pop_front();
    }
    RecordLocked(PortCall::PurgeInput, 0, ok);
    return ok;
}

void ScriptedPort::AfterWrite(std::size_t number, std::function<void()> action) {
    std::lock_guard lock(mutex_);
    // There is room for one action: a second call replaces one that has not run yet.
    afterWriteNumber_ = number;
    afterWrite_ = std::move(action);
}

std::size_t ScriptedPort::Write(const std::uint8_t* data, std::size_t size) {
    std::function<void()> after;
    const std::size_t written = WriteLocked(data, size, after);
    // The lock is released by now, so the action may call Feed or other methods of this port;
    // under the non-recursive mutex that would deadlock. The replies to an accepted write are
    // already scheduled at this point.
    if (after) after();
    return written;
}

std::size_t ScriptedPort::WriteLocked(const std::uint8_t* data, std::size_t size,
                                      std::function<void()>& after) {
    std::lock_guard lock(mutex_);
    // Kept before the script is checked, so rejected writes are listed and numbered as well.
    writes_.emplace_back(data, data + size);
    // The size after the append is this write's number, counted from 1. The exchange empties the
    // stored action so that it runs once, and it runs even if the write is rejected below.
    if (afterWrite_ && writes_.size() == afterWriteNumber_) after = std::exchange(afterWrite_, {});
    const auto now = Clock::now();
    std::size_t written = 0;
    if (script_.empty() || script_.front().kind != Step::Kind::Write) {
        ADD_FAILURE() << "scripted port: unexpected write " << HexPrefix(data, size);
        lastError_ = EIO;
    } else {
        // The step is used up whether or not the write matches it.
        const Step step = std::move(script_.front());
        script_.pop_front();
        bool matches = true;
        if (step.anyBytes) {
            if (step.size != kAnySize && step.size != size) {
                ADD_FAILURE() << "scripted port: expected a write of " << step.size
                              << " bytes, got " << HexPrefix(data, size);
                matches = false;
            }
        } else if (step.bytes.size() != size ||
                   !std::equal(step.bytes.begin(), step.bytes.end(), data)) {
            ADD_FAILURE() << "scripted port: expected write " << HexPrefix(step.bytes) << ", got "
                          << HexPrefix(data, size);
            matches = false;
        }
        // A rejected write returns 0 and does not release its replies. They stay at the head of
        // the script, so a following write is then reported as unexpected too; look at the first
        // failure.
        if (!matches) {
            lastError_ = EIO;
        } else {
            // kAll is the largest size_t, so by default the whole write is taken. With accepted 3
            // and a write of 8 bytes the result is 3 and LastError() gives the step's error.
            // Replies are released after a short or failed write as well.
            written = std::min(step.accepted, size);
            if (written < size) lastError_ = step.error;
            ReleaseRepliesLocked(now);
        }
    }
    RecordLocked(PortCall::Write, size, written);
    return written;
}

bool ScriptedPort::Queued(std::size_t& count) {
    std::lock_guard lock(mutex_);
    const bool ok = !FailsLocked(PortCall::Queued);
    count = ok ? AvailableLocked(Clock::now()) : 0;
    RecordLocked(PortCall::Queued, 0, ok);
    return ok;
}

bool ScriptedPort::WaitReadable(int timeoutMs) {
    std::unique_lock lock(mutex_);
    // A negative time-out counts as 0, which looks at the queue once and returns.
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    bool ready = false;
    if (!FailsLocked(PortCall::WaitReadable)) {
        for (;;) {
            const auto now = Clock::now();
            if (AvailableLocked(now) > 0) {
                ready = true;
                break;
            }
            if (now >= deadline) break;
            auto wake = deadline;
            // Nothing signals when a queued chunk's time comes, so the wait has to end at that
            // time by itself if it is before the deadline. The wait lets go of the mutex, which
            // allows another thread to feed bytes, and the loop checks again after each wake-up,
            // spurious ones included.
            if (const Chunk* next = NextFutureLocked(now); next && next->at < wake) wake = next->at;
            changed_.wait_until(lock, wake);
        }
    }
    RecordLocked(PortCall::WaitReadable, static_cast<std::size_t>(std::max(timeoutMs, 0)), ready);
    return ready;
}

std::size_t ScriptedPort::ReadUpTo(std::uint8_t* buffer, std::size_t capacity) {
    std::unique_lock lock(mutex_);
    const auto start = Clock::now();
    const auto total = start + kReadTotal;
    std::size_t got = 0;
    if (!FailsLocked(PortCall::ReadUpTo)) {
        Clock::time_point last{};
        while (got < capacity) {
            const auto now = Clock::now();
            // Arrival times are exact, so a late wake-up never lets a byte in past a rule.
            for (;;) {
                // A chunk is taken just if its own arrival time keeps both rules. With chunks at 0
                // and 600 ms the limit after the first is 500 ms, so the second is left for the
                // next read even when this thread wakes at 700 ms.
                auto limit = std::min(now, total);
                if (got > 0) limit = std::min(limit, last + kReadInterval);
                Clock::time_point arrival{};
                const std::size_t n = TakeLocked(limit, buffer + got, capacity - got, &arrival);
                if (n == 0) break;
                got += n;
                // Bytes that were waiting before the call count as arriving at its start;
                // otherwise an old chunk could have used up the gap before the read began.
                last = std::max(arrival, start);
                if (got == capacity) break;
            }
            if (got == capacity) break;
            // With the latest byte at 300 ms the deadline moves from 1000 to 800 ms. With the
            // latest at 700 ms it stays at 1000, because 1200 is past the total.
            auto deadline = total;
            if (got > 0) deadline = std::min(deadline, last + kReadInterval);
            // The loop above has taken what arrived up to the deadline, so stopping here leaves no
            // byte behind that keeps the rules.
            if (now >= deadline) break;
            auto wake = deadline;
            if (const Chunk* next = NextFutureLocked(now); next && next->at < wake) wake = next->at;
            changed_.wait_until(lock, wake);
        }
    }
    RecordLocked(PortCall::ReadUpTo, capacity, got);
    return got;
}

int ScriptedPort::LastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

bool ScriptedPort::Close() {
    std::lock_guard lock(mutex_);
    const bool ok = !FailsLocked(PortCall::Close);
    // A failed close leaves closed_ as it was, so IsClosed() tells of successful closes.
    if (ok) closed_ = true;
    RecordLocked(PortCall::Close, 0, ok);
    return ok;
}

void ScriptedPort::RecordOpen() {
    std::lock_guard lock(mutex_);
    // The same port can be handed out again after a close, so each open resets the flag.
    closed_ = false;
    RecordLocked(PortCall::Open, 0, 1);
}

void ScriptedPort::AddStepLocked(Step step) {
    script_.push_back(std::move(step));
    // A size of 1 means the script was empty, so a reply added now has no write to wait for and is
    // released at once. Behind other steps it stays until they are played.
    if (script_.size() == 1) ReleaseRepliesLocked(Clock::now());
}

void ScriptedPort::ReleaseRepliesLocked(Clock::time_point now) {
    while (!script_.empty() && script_.front().kind != Step::Kind::Write) {
        Step step = std::move(script_.front());
        script_.pop_front();
        if (step.kind == Step::Kind::Reply) {
            // After a write at time T, replies with delays of 0, 600 and 100 ms arrive at T, T+600
            // and T+700. The max stops a reply from being dated from an earlier reply that arrived
            // long before this write.
            const auto at = std::max(now, lastReplyAt_) + std::chrono::milliseconds(step.delayMs);
            lastReplyAt_ = at;
            ScheduleLocked(std::move(step.bytes), at);
        }
    }
}

void ScriptedPort::ScheduleLocked(Bytes bytes, Clock::time_point at) {
    // A chunk without bytes would make TakeLocked return 0, which ReadUpTo takes to mean that
    // nothing more has arrived.
    if (bytes.empty()) return;
    // upper_bound puts the chunk after those with the same time, so bytes due together keep the
    // order in which they were added. The other helpers rely on this ordering when they stop at
    // the first later chunk.
    const auto pos = std::upper_bound(input_.begin(), input_.end(), at,
                                      [](Clock::time_point t, const Chunk& c) { return t < c.at; });
    input_.insert(pos, Chunk{at, std::move(bytes), 0});
    // The new chunk may be due before the one a waiting thread is sleeping towards, so that thread
    // has to work out its wake-up time again.
    changed_.notify_all();
}

bool ScriptedPort::FailsLocked(PortCall call) {
    // Entries are tried in the order they were added, and a used-up one is passed over. A second
    // Fail for the same call therefore starts when the first has run out, and never if the first
    // has a negative count.
    for (auto& f : failures_) {
        if (f.call != call || f.times == 0) continue;
        // A negative count is not lowered, so that entry keeps failing the call.
        if (f.times > 0) --f.times;
        lastError_ = f.error;
        return true;
    }
    return false;
}

void ScriptedPort::RecordLocked(PortCall call, std::size_t argument, std::size_t result) {
    // The time is taken as the call ends, so for a wait or a read it marks the return and not the
    // start.
    calls_.push_back({call, argument, result, Clock::now()});
}

std::size_t ScriptedPort::AvailableLocked(Clock::time_point now) const {
    std::size_t total = 0;
    for (const auto& c : input_) {
        if (c.at > now) break;
        total += c.bytes.size() - c.offset;
    }
    return total;
}

// The pointer holds just until input_ changes, so callers copy the time out of it before a wait
// lets go of the mutex.
const ScriptedPort::Chunk* ScriptedPort::NextFutureLocked(Clock::time_point now) const {
    for (const auto& c : input_) {
        if (c.at > now) return &c;
    }
    return nullptr;
}

std::size_t ScriptedPort::TakeLocked(Clock::time_point limit, std::uint8_t* out, std::size_t room,
                                     Clock::time_point* arrival) {
    // Looks at the front chunk alone. ReadUpTo calls again for the next one, because each arrival
    // moves the limit of the gap rule.
    if (room == 0 || input_.empty() || input_.front().at > limit) return 0;
    Chunk& c = input_.front();
    const std::size_t n = std::min(room, c.bytes.size() - c.offset);
    std::copy_n(c.bytes.begin() + static_cast<std::ptrdiff_t>(c.offset), n, out);
    // A chunk of 10 bytes read with room for 4 stays at the front with offset 4 and its old
    // arrival time, so the next read gets the other 6 at once.
    c.offset += n;
    *arrival = c.at;
    if (c.offset == c.bytes.size()) input_.pop_front();
    return n;
}

// Shared by the opener, its copies and the callables it gives out, so the counts and the place in
// the sequence are common to them.
struct ScriptedPortOpener::State {
    std::mutex mutex;
    std::vector<std::shared_ptr<ScriptedPort>> ports;
    // False hands out the first port for each open; true walks through ports with next.
    bool sequence = false;
    std::size_t next = 0;
    int failTimes = 0;
    int failError = 0;
    int opens = 0;
    int failed = 0;
    std::vector<std::string> paths;
};

namespace {

// What CUartComm owns: destroying it leaves the shared scripted port to the test.
class PortHandle final : public platform::SerialPort {
  public:
    explicit PortHandle(std::shared_ptr<ScriptedPort> port) : port_(std::move(port)) {}
    bool ApplyLineSettings(const platform::LineSettings& s) override {
        return port_->ApplyLineSettings(s);
    }
    bool ApplyTimeouts() override { return port_->ApplyTimeouts(); }
    bool PurgeOutput() override { return port_->PurgeOutput(); }
    bool PurgeInput() override { return port_->PurgeInput(); }
    std::size_t Write(const std::uint8_t* d, std::size_t n) override { return port_->Write(d, n); }
    bool Queued(std::size_t& count) override { return port_->Queued(count); }
    bool WaitReadable(int ms) override { return port_->WaitReadable(ms); }
    std::size_t ReadUpTo(std::uint8_t* b, std::size_t n) override { return port_->ReadUpTo(b, n); }
    int LastError() const override { return port_->LastError(); }
    bool Close() override { return port_->Close(); }

  private:
    // Dropping the handle does not call Close, so IsClosed() shows whether the code under test
    // closed the port itself.
    std::shared_ptr<ScriptedPort> port_;
};

}  // namespace

ScriptedPortOpener::ScriptedPortOpener(std::shared_ptr<ScriptedPort> port)
    : state_(std::make_shared<State>()) {
    state_->ports.push_back(std::move(port));
}

ScriptedPortOpener::ScriptedPortOpener(std::vector<std::shared_ptr<ScriptedPort>> sequence)
    : state_(std::make_shared<State>()) {
    state_->ports = std::move(sequence);
    state_->sequence = true;
}

void ScriptedPortOpener::FailOpens(int times, int error) {
    std::lock_guard lock(state_->mutex);
    state_->failTimes = times;
    state_->failError = error;
}

ScriptedPortOpener::Opener ScriptedPortOpener::opener() const {
    // Captures the shared state and not this, so the callable still works after the opener is
    // gone.
    return [state = state_](const std::string& path,
                            int* error) -> std::unique_ptr<platform::SerialPort> {
        std::shared_ptr<ScriptedPort> port;
        int code = 0;
        {
            std::lock_guard lock(state->mutex);
            state->paths.push_back(path);
            // Injected failures come first and use up no port: after FailOpens(2) the third open
            // gets the first port of a sequence.
            if (state->failTimes > 0) {
                --state->failTimes;
                code = state->failError;
            } else if (!state->sequence) {
                port = state->ports.empty() ? nullptr : state->ports.front();
            } else if (state->next < state->ports.size()) {
                port = state->ports[state->next++];
            }
            if (port) {
                ++state->opens;
            } else {
                ++state->failed;
                // code is still 0 when there was no port to give, or when FailOpens was told to
                // use 0; the caller gets a real error in both cases.
                if (code == 0) code = ENOENT;
            }
        }
        if (!port) {
            if (error) *error = code;
            return nullptr;
        }
        // RecordOpen takes the port's own mutex, so it runs after the state's lock is released and
        // the two are not held together.
        port->RecordOpen();
        return std::make_unique<PortHandle>(std::move(port));
    };
}

int ScriptedPortOpener::OpenCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->opens;
}

int ScriptedPortOpener::FailedOpenCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->failed;
}

std::vector<std::string> ScriptedPortOpener::OpenedPaths() const {
    std::lock_guard lock(state_->mutex);
    // Returns a copy made under the lock, with the paths of failed opens included.
    return state_->paths;
}

}  // namespace vz::test
