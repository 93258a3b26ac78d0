#include "devicelink/uart_comm.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "catalogue/message_catalogue.h"
#include "platform/file.h"

namespace vz {
namespace {

void SleepMs(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A pause that a stop request cuts short.
void PauseMs(int ms, const CUartComm::StopTest& stop) {
    while (ms > 0 && !(stop && stop())) {
        const int slice = stop ? std::min(ms, CUartComm::kStopSliceMs) : ms;
        SleepMs(slice);
        ms -= slice;
    }
}

// The catalogue's line, then the port and the system's reason in words: a code alone tells
// the operator nothing.
std::string PortWriteFailedLine(const std::string& port, int error) {
    const std::string reason =
        error != 0 ? platform::ErrorText(error) : Msg(msg::kPortWriteTimedOut);
    return Msg(msg::kPortWriteError) + " " +
           MsgF(msg::kPortErrorReason, port.c_str(), reason.c_str());
}

}  // namespace

CUartComm::CUartComm(PortOpener opener, StreamDecorator decorator)
    : opener_(std::move(opener)), decorator_(std::move(decorator)) {}

bool CUartComm::Open(const std::string& portName) {
    // A port whose close failed is still ours; a second handle to it would defeat exclusivity.
    if (port_) return false;
    openError_ = 0;
    port_ = opener_ ? opener_(portName, &openError_) : nullptr;
    if (port_ && decorator_) decorated_ = decorator_(*port_, portName);
    return port_ != nullptr;
}

bool CUartComm::Configure(const LineSettings& settings) {
    return ApplyLineSettings(settings) && ApplyTimeouts() && PurgeAll();
}

bool CUartComm::ApplyLineSettings(const LineSettings& settings) {
    if (!port_) return false;
    LineSettings applied = settings;
    // Parity values past 4 reach the port unchanged: it keeps the parity it has.
    if (applied.stopBits > 2) applied.stopBits = 0;
    return port_->ApplyLineSettings(applied);
}

bool CUartComm::ApplyTimeouts() {
    return port_ && port_->ApplyTimeouts();
}

bool CUartComm::PurgeAll() {
    if (!port_) return false;
    const bool output = port_->PurgeOutput();
    const bool input = port_->PurgeInput();
    return output && input;
}

bool CUartComm::Close() {
    if (!port_) return true;
    if (!port_->Close()) return false;
    decorated_.reset();
    port_.reset();
    return true;
}

void CUartComm::PurgeForSessionEnd() {
    if (!port_) return;
    port_->PurgeOutput();
    port_->PurgeInput();
}

std::size_t CUartComm::Write(const std::uint8_t* data, std::size_t size) {
    return port_ ? Stream().Write(data, size) : 0;
}

std::size_t CUartComm::Queued() {
    std::size_t count = 0;
    if (!port_ || !Stream().Queued(count)) return 0;
    return count;
}

std::size_t CUartComm::ReadUpTo(std::uint8_t* buffer, std::size_t capacity) {
    if (!port_) return 0;
    const std::size_t count = Stream().ReadUpTo(buffer, capacity);
    SleepMs(1);
    return count;
}

int CUartComm::LastError() const {
    return port_ ? Stream().LastError() : 0;
}

bool CUartComm::RunSteps(TransferContext& context, SendVariant variant, Reporter& reporter,
                         const StopTest& stop, const ReplyMode& replyMode) {
    const ReplyMode mode = variant == SendVariant::Command ? replyMode : ReplyMode{};
    context.portError = 0;
    for (const StepKind step : context.steps) {
        const bool ok = step == StepKind::Send
                            ? SendStep(context, variant, reporter, stop, mode.fast)
                            : ReceiveStep(context, stop, mode);
        context.lastStepOk = ok;
        if (!ok) return false;
    }
    return true;
}

bool CUartComm::SendStep(TransferContext& context, SendVariant variant, Reporter& reporter,
                         const StopTest& stop, bool fast) {
    context.receiveAttempted = false;
    const std::uint8_t* data = context.sendBuffer.data();
    const std::size_t size = context.sendBuffer.size();

    // A short write means the port timed out with the rest unsent; the device would then wait
    // for bytes that never come, so it fails like a write of nothing.
    if (variant == SendVariant::BootRom) {
        const std::size_t written = Write(data, size);
        PauseMs(context.stepTimeMs, stop);
        context.writtenCount = written;
        if (written == 0 || written < size) {
            reporter.Log(Msg(msg::kPortWriteError));
            return false;
        }
        return true;
    }

    const std::size_t chunks = size / kCommandChunkSize + (size % kCommandChunkSize ? 1 : 0);
    if (chunks == 1) {
        reporter.Log(Msg(msg::kPortWriteStarting));
        const std::size_t written = Write(data, size);
        const int error = LastError();
        reporter.Log(MsgF(msg::kPortBytesWritten, static_cast<int>(written)));
        if (!fast) SleepMs(20);
        context.writtenCount = written;
        if (written < size) {
            reporter.Log(PortWriteFailedLine(PortName(), error));
            context.portError = error;
            context.sendDone = false;
            return false;
        }
        context.sendDone = true;
        return true;
    }
    for (std::size_t offset = 0; offset < size; offset += kCommandChunkSize) {
        const std::size_t length = std::min(kCommandChunkSize, size - offset);
        const std::size_t written = Write(data + offset, length);
        const int error = LastError();
        if (!fast) SleepMs(10);
        context.writtenCount = written;
        if (written < length) {
            reporter.Log(PortWriteFailedLine(PortName(), error));
            context.portError = error;
            context.sendDone = false;
            return false;
        }
    }
    context.sendDone = true;
    return true;
}

// Replies may take minutes (a write packet, erase all), so the wait is cut into slices that
// look at the stop request between them.
bool CUartComm::WaitForReply(int waitMs, const StopTest& stop) {
    if (!port_ || waitMs <= 0) return true;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return true;
        const auto slice = std::min<std::chrono::milliseconds::rep>(
            left.count(), stop ? kStopSliceMs : left.count());
        const auto sliceEnd = Clock::now() + std::chrono::milliseconds(slice);
        if (Stream().WaitReadable(static_cast<int>(slice))) return true;
        // An early false is a port error or hang-up, not a quiet line: waiting on is useless.
        if (Clock::now() < sliceEnd) return false;
        if (stop && stop()) return true;
    }
}

bool CUartComm::ReceiveStep(TransferContext& context, const StopTest& stop,
                            const ReplyMode& replyMode) {
    context.receiveAttempted = true;
    // The wait is counted in 2 ms rounds, so a budget of 0 or 1 ms does not wait at all.
    const bool portAlive = WaitForReply((context.stepTimeMs / 2) * 2, stop);
    if (stop && stop()) return false;
    if (Queued() == 0) {
        if (!portAlive) context.portError = LastError() != 0 ? LastError() : EIO;
        return false;
    }

    if (context.receiveBuffer.size() < context.receiveCapacity)
        context.receiveBuffer.resize(context.receiveCapacity, 0);
    std::size_t count = 0;
    if (replyMode.fast) {
        count = ReadReplyFast(Stream(), context.receiveBuffer.data(), context.receiveCapacity,
                              replyMode.gapMs, context.textReply);
    } else {
        count = ReadUpTo(context.receiveBuffer.data(), context.receiveCapacity);
        SleepMs(10);
    }
    if (count == 0) return false;
    context.receivedCount = count;
    return true;
}

}  // namespace vz
