#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/reporter.h"
#include "devicelink/reply_reader.h"
#include "platform/serial_port.h"

namespace vz {

using LineSettings = platform::LineSettings;

enum class StepKind { Send, Receive };

// How a send step writes and pauses: one write and the step time (boot ROM stages), or in
// 2 MiB chunks with the command protocol's lines and pauses.
enum class SendVariant { BootRom, Command };

inline constexpr std::size_t kCommandChunkSize = 2u << 20;

// The fields every protocol engine embeds and the step executor reads and writes.
struct TransferContext {
    Bytes sendBuffer;
    Bytes receiveBuffer;  // zero-filled by the engine, receiveCapacity bytes
    std::size_t receiveCapacity = 0;
    std::size_t receivedCount = 0;
    std::size_t writtenCount = 0;
    bool sendDone = false;        // command variant: the last send step succeeded
    std::vector<StepKind> steps;  // [Send] or [Send, Receive]
    int stepTimeMs = 0;           // boot ROM: pause and wait budget; command: wait budget
    bool receiveAttempted = false;
    bool lastStepOk = false;  // the last step run succeeded
    // The system's code of the port failure that ended the last steps (a write that failed, a
    // port that hung up during the reply wait); 0 when they ended without one.
    int portError = 0;
    // A text reply ends at its NUL under the fast reply mode; a binary one only when full.
    bool textReply = false;

    void ReleaseSteps() {
        sendBuffer.clear();
        receiveBuffer.clear();
        receiveCapacity = 0;
        receivedCount = 0;
        steps.clear();
    }
};

// The one channel to an attached device: at most one open port at a time. Used only by the
// thread that holds the session gate, so it takes no lock.
class CUartComm {
  public:
    using PortOpener =
        std::function<std::unique_ptr<platform::SerialPort>(const std::string& path, int* error)>;
    // Put between the channel and the bytes of each port it opens, for as long as the port is
    // open: a front end watches the channel's ports this way.
    using StreamDecorator = std::function<std::unique_ptr<platform::ByteStream>(
        platform::ByteStream& port, const std::string& path)>;

    // The opener is handed in so that tests can put a scripted port in place of a real one.
    explicit CUartComm(PortOpener opener = platform::OpenSerialPort,
                       StreamDecorator decorator = {});

    const std::string& PortName() const { return portName_; }
    void SetPortName(std::string name) { portName_ = std::move(name); }
    const std::string& ServiceName() const { return serviceName_; }
    void SetServiceName(std::string name) { serviceName_ = std::move(name); }

    bool IsOpen() const { return port_ != nullptr; }
    bool Open(const std::string& portName);
    // The opener's error code of the last failed Open (platform::kPortInUse: another program
    // holds the port).
    int OpenError() const { return openError_; }
    // Line settings, time-outs and a full purge, each of which must succeed.
    bool Configure(const LineSettings& settings);
    bool ApplyLineSettings(const LineSettings& settings);
    bool ApplyTimeouts();
    bool PurgeAll();
    // The handle becomes invalid only when the close succeeds.
    bool Close();
    // Transmit side first, then the receive side.
    void PurgeForSessionEnd();

    std::size_t Write(const std::uint8_t* data, std::size_t size);
    std::size_t Queued();
    std::size_t ReadUpTo(std::uint8_t* buffer, std::size_t capacity);
    int LastError() const;

    // Tested while a receive step waits for its first byte and during the boot ROM pause
    // after a send: true ends the wait (a receive step then fails) within kStopSliceMs.
    using StopTest = std::function<bool()>;
    static constexpr int kStopSliceMs = 100;

    // Runs the context's steps in order and stops at the first that fails. The reply mode
    // applies to the command variant only; the boot ROM stages keep their timing.
    bool RunSteps(TransferContext& context, SendVariant variant, Reporter& reporter,
                  const StopTest& stop = {}, const ReplyMode& replyMode = {});

  private:
    bool SendStep(TransferContext& context, SendVariant variant, Reporter& reporter,
                  const StopTest& stop, bool fast);
    bool ReceiveStep(TransferContext& context, const StopTest& stop, const ReplyMode& replyMode);
    // False when the port failed during the wait (a hang-up), not when the time ran out.
    bool WaitForReply(int waitMs, const StopTest& stop);
    // The open port's bytes, through the decorator when there is one.
    platform::ByteStream& Stream() const { return decorated_ ? *decorated_ : *port_; }

    PortOpener opener_;
    StreamDecorator decorator_;
    std::unique_ptr<platform::SerialPort> port_;
    std::unique_ptr<platform::ByteStream> decorated_;  // declared after port_: destroyed first
    std::string portName_;
    std::string serviceName_;
    int openError_ = 0;
};

}  // namespace vz
