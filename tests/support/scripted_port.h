#pragma once

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "platform/serial_port.h"

namespace vz::test {

enum class PortCall {
    Open,
    ApplyLineSettings,
    ApplyTimeouts,
    PurgeOutput,
    PurgeInput,
    Write,
    Queued,
    WaitReadable,
    ReadUpTo,
    Close,
};

const char* PortCallName(PortCall call);

// A serial port that plays a script: the writes it expects, in order, and the bytes that become
// readable after each of them. Reads and waits follow the real time-out rules on the real
// clock, so a reply split by a pause exercises the 500 ms gap and the 1000 ms total rules.
// Thread-safe: a test may extend the script or feed bytes from another thread while the code
// under test uses the port.
//
//   port->ExpectWrite({0x5A}).Reply({0xA5});
//   port->ExpectWriteText("getvar plat").ReplyText("OKAY").Reply({'x'}, 600);
//
// Replies that follow a write in the script are scheduled when that write happens; a reply
// that reaches the head of the script with no write before it is scheduled at once. Each
// reply's delay counts from the previous reply's arrival, or from the write (or the call that
// added it) when that is later. The destructor fails the test when write steps are left over;
// call VerifyConsumed() to check earlier.
class ScriptedPort : public platform::SerialPort {
  public:
    static constexpr std::size_t kAnySize = static_cast<std::size_t>(-1);
    static constexpr std::size_t kAll = static_cast<std::size_t>(-1);

    struct CallRecord {
        PortCall call;
        std::size_t argument = 0;  // write size, read capacity or wait time-out in ms
        std::size_t result = 0;    // bytes written or read; 1/0 for the other calls
        std::chrono::steady_clock::time_point at;
    };

    ScriptedPort() = default;
    ~ScriptedPort() override;
    ScriptedPort(const ScriptedPort&) = delete;
    ScriptedPort& operator=(const ScriptedPort&) = delete;

    // The next write must carry exactly these bytes. accepted < size gives a short write;
    // 0 a failed write whose LastError() is error.
    ScriptedPort& ExpectWrite(Bytes bytes, std::size_t accepted = kAll, int error = EIO);
    ScriptedPort& ExpectWriteText(std::string_view text, std::size_t accepted = kAll,
                                  int error = EIO);
    // The next write may carry any bytes, of exactly size bytes unless size is kAnySize; the
    // bytes are kept in Writes().
    ScriptedPort& ExpectAnyWrite(std::size_t size = kAnySize, std::size_t accepted = kAll,
                                 int error = EIO);
    ScriptedPort& Reply(Bytes bytes, int delayMs = 0);
    ScriptedPort& ReplyText(std::string_view text, int delayMs = 0);
    // Documents that the preceding write gets no answer.
    ScriptedPort& NoReply();

    // Makes bytes readable delayMs from now, outside the script.
    void Feed(Bytes bytes, int delayMs = 0);
    // Runs action on the writing thread, outside the port's lock, once the write with this
    // number (1: the first) has been taken: an event that must come between a send and the wait
    // for its reply, whatever the machine's load.
    void AfterWrite(std::size_t number, std::function<void()> action);

    // The next `times` calls of that kind fail with error (times < 0: every call from now on).
    // Valid for ApplyLineSettings, ApplyTimeouts, PurgeOutput, PurgeInput, Queued, Close,
    // WaitReadable and ReadUpTo.
    void Fail(PortCall call, int times = -1, int error = EIO);

    // Fails the test when write steps are left in the script.
    void VerifyConsumed();
    // Stops the destructor from checking (for tests that end early on purpose).
    void DiscardScript();

    std::vector<CallRecord> Calls() const;
    std::vector<PortCall> CallKinds() const;
    std::size_t CountCalls(PortCall call) const;
    // The bytes of every write call, as offered.
    std::vector<Bytes> Writes() const;
    // Every line settings record passed to ApplyLineSettings, successful or not.
    std::vector<platform::LineSettings> AppliedSettings() const;
    // Bytes readable now plus bytes still scheduled.
    std::size_t PendingInput() const;
    bool IsClosed() const;

    bool ApplyLineSettings(const platform::LineSettings& settings) override;
    bool ApplyTimeouts() override;
    bool PurgeOutput() override;
    bool PurgeInput() override;
    std::size_t Write(const std::uint8_t* data, std::size_t size) override;
    bool Queued(std::size_t& count) override;
    bool WaitReadable(int timeoutMs) override;
    std::size_t ReadUpTo(std::uint8_t* buffer, std::size_t capacity) override;
    int LastError() const override;
    bool Close() override;

    // Used by ScriptedPortOpener.
    void RecordOpen();

  private:
    using Clock = std::chrono::steady_clock;

    struct Step {
        enum class Kind { Write, Reply, NoReply } kind;
        Bytes bytes;  // expected bytes (write) or reply bytes
        bool anyBytes = false;
        std::size_t size = kAnySize;  // write of any bytes: required size
        std::size_t accepted = kAll;
        int error = 0;
        int delayMs = 0;
    };
    struct Chunk {
        Clock::time_point at;
        Bytes bytes;
        std::size_t offset = 0;
    };
    struct Failure {
        PortCall call;
        int times;
        int error;
    };

    std::size_t WriteLocked(const std::uint8_t* data, std::size_t size,
                            std::function<void()>& after);
    void AddStepLocked(Step step);
    void ReleaseRepliesLocked(Clock::time_point now);
    void ScheduleLocked(Bytes bytes, Clock::time_point at);
    bool FailsLocked(PortCall call);
    void RecordLocked(PortCall call, std::size_t argument, std::size_t result);
    std::size_t AvailableLocked(Clock::time_point now) const;
    const Chunk* NextFutureLocked(Clock::time_point now) const;
    // Takes from the oldest chunk if it arrived by limit.
    std::size_t TakeLocked(Clock::time_point limit, std::uint8_t* out, std::size_t room,
                           Clock::time_point* arrival);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Step> script_;
    std::deque<Chunk> input_;  // ordered by arrival time
    Clock::time_point lastReplyAt_{};
    std::vector<Failure> failures_;
    std::vector<CallRecord> calls_;
    std::vector<Bytes> writes_;
    std::vector<platform::LineSettings> settings_;
    std::size_t afterWriteNumber_ = 0;
    std::function<void()> afterWrite_;
    int lastError_ = 0;
    bool closed_ = false;
    bool verifyOnDestroy_ = true;
};

// Hands scripted ports to CUartComm through its port opener: the same port for every open,
// or one port per open in sequence (opens past the last fail with ENOENT), after failing the
// first opens if asked to.
class ScriptedPortOpener {
  public:
    using Opener =
        std::function<std::unique_ptr<platform::SerialPort>(const std::string& path, int* error)>;

    explicit ScriptedPortOpener(std::shared_ptr<ScriptedPort> port);
    explicit ScriptedPortOpener(std::vector<std::shared_ptr<ScriptedPort>> sequence);

    void FailOpens(int times, int error = ENOENT);

    // A callable for CUartComm's constructor; it shares this opener's state.
    Opener opener() const;
    operator Opener() const { return opener(); }

    int OpenCount() const;  // successful opens
    int FailedOpenCount() const;
    std::vector<std::string> OpenedPaths() const;  // every path asked for

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace vz::test
