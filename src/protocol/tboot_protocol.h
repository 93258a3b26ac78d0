#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/bytes.h"
#include "devicelink/uart_comm.h"
#include "platform/file.h"
#include "protocol/session_context.h"
#include "protocol/tboot_commands.h"

namespace vz {

// The command context and engine of one TBoot command sequence: prepares one command at a
// time, judges its reply and chooses the next command for the task mode. One instance per
// session.
class CTBootProtocol {
  public:
    CTBootProtocol(SessionInputs& inputs, SessionServices& services)
        : inputs_(inputs), services_(services) {}

    // Called by the session worker at the start of every command session.
    void BeginSession() {
        syncArm = 1;
        eraseSucceeded = 0;
        deferReboot = 0;
        rebootDeferred = 0;
        readingBack = 0;
    }
    // Called by each loop before its first round.
    void StartSequence(unsigned firstCommand) {
        started = 0;
        current = firstCommand;
        succeeded = 0;
    }

    // True when a command is ready to send; false when the sequence has ended (current is
    // then cmd::kFinished or anything else for failure).
    bool PrepareCommand();
    unsigned GetNextCommand();
    // Judges the reply after the steps ran and the receive step was reached.
    void HandleReply();
    // Runs the prepared command's steps on the channel.
    bool RunSteps() {
        return services_.channel.RunSteps(
            transfer, SendVariant::Command, services_.reporter, [this] { return StopRequested(); },
            services_.replyMode);
    }

    // Command context fields.
    TransferContext transfer;
    int checksum = 0;
    int started = 0;
    unsigned current = cmd::kSyncByte;
    int succeeded = 0;
    int repeatCounter = 0;
    int syncArm = 1;
    int autoErase = 0;
    int eraseAll = 0;
    std::uint32_t writePacketSize = 0;
    std::uint32_t bytesAcknowledged = 0;
    int packetsSent = 0;
    std::uint32_t fileSize = 0;
    Bytes fileData;  // the current file's bytes, owned by the write loop's caller
    std::uint32_t writeOffset = 0;
    std::string writeCommand{"compat_write"};
    std::string writePartition;
    int listPosition = -1;
    std::uint32_t bytesExpected = 0;
    std::uint32_t bytesSentSoFar = 0;
    std::uint32_t uploadPacketSize = 0;
    std::uint32_t bytesUploaded = 0;
    std::string outputPath;
    std::uint32_t readOffset = 0;
    std::uint32_t readSize = 0;
    std::string readCommand{"compat_read"};
    std::string readPartition;
    std::optional<platform::File> outputFile;  // owned by the upload loop
    int eraseSucceeded = 0;
    // Verification after write: the last image ends without "reboot" (rebootDeferred then
    // records that it was due), and a download reads its written ranges back as an upload.
    int deferReboot = 0;
    int rebootDeferred = 0;
    int readingBack = 0;

    SessionInputs& inputs() { return inputs_; }
    const SessionInputs& inputs() const { return inputs_; }
    SessionServices& services() { return services_; }

  private:
    bool BuildCommand(unsigned id);
    // The stop request of the session gate, or the program closing.
    bool StopRequested() const {
        return services_.events.protocolProcess.IsSet() || services_.events.appExit.IsSet();
    }

    SessionInputs& inputs_;
    SessionServices& services_;
};

// "错误码%d：%s" filled with the code and the message text of catalogue number messageId.
std::string ErrorLine(int code, int messageId);
// Trimmed, upper-cased reply text up to the first NUL of the receive buffer.
std::string ReplyText(const TransferContext& transfer);
// Removes every occurrence of word, trims, reads hex digits (0 on any other character).
std::uint32_t HexAfterWord(std::string_view reply, std::string_view word);

}  // namespace vz
