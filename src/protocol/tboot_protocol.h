#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "common/result.h"
#include "devicelink/uart_comm.h"
#include "platform/file.h"
#include "protocol/session_context.h"
#include "protocol/tboot_commands.h"

namespace vz {

// One file of a download as the write commands send it.
struct WriteRequest {
    std::string command{"compat_write"};
    std::string partition;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;  // what the write command announces
    SharedBytes data;        // the file's bytes; never read past, whatever size says
    // The list entry the file completes, or -1 while more files of the entry follow (the
    // inner files of a combined image before the last).
    int listPosition = -1;
    std::string fileName;  // where the bytes come from, for the lines that name it
};

// One file a download sent whole: its name as the list gave it (for an entry of a combined
// image, the entry's), its partition, and the size and MD5 of the very bytes that went out.
struct SentImage {
    std::string fileName;
    std::string partition;
    std::uint64_t size = 0;
    std::string md5;  // lower-case hexadecimal
};

// The command context and engine of one TBoot command sequence: prepares one command at a
// time, judges its reply and chooses the next command for the task mode; one instance per
// session. The loops and jobs change its state only through the operations below; the
// groups are readable for them and for tests.
class CTBootProtocol {
  public:
    struct SequenceState {
        unsigned current = cmd::kSyncByte;
        bool started = false;
        bool succeeded = false;  // the current command's reply passed (or it expects none)
        // What a sequence that ends without finishing failed on (the device unless a judge
        // or a transition knew better), with the line that said so and the reply it judged.
        Failure failure = Fail(Fault::Device);
        int repeatCounter = 0;
        bool syncArm = true;
        bool checksum = false;  // the packets carry a CRC-32, as the last DATACRC announced
        // The device took the partition table in this sequence.
        bool tableExchanged = false;
    };
    struct WriteState {
        WriteRequest file;
        std::uint32_t packetSize = 0;  // as the device announced it
        std::uint32_t bytesSent = 0;   // of the file, in the packets prepared
        // Of the list entry, over all its files.
        std::uint32_t bytesExpected = 0;
        std::uint32_t bytesAcknowledged = 0;
        int packetsSent = 0;
        long lastEntry = -1;  // the download list's last index
    };
    struct ReadState {
        UploadRequest request;
        std::uint32_t size = 0;  // the request's length, clipped to the partition's valid space
        std::uint32_t packetSize = 0;
        std::uint32_t bytesRead = 0;
        std::optional<platform::File> output;
    };
    struct EraseState {
        EraseRequest request;
        bool erased = false;  // the last erase command was acknowledged
    };
    struct GetInfoState {
        std::string command;
    };
    // The user's choice after the device found a different partition table: erase first.
    struct TableState {
        bool autoErase = false;
        bool eraseAll = false;
    };
    // Verification after write: the last image ends without "reboot" (rebootDeferred then
    // records that it was due), and a download reads its written ranges back as an upload.
    struct VerifyState {
        bool deferReboot = false;
        bool rebootDeferred = false;
        bool readingBack = false;
    };

    CTBootProtocol(SessionState& state, SessionServices& services)
        : state_(state), services_(services) {}

    // Called by the session worker at the start of every command session.
    void BeginSession() {
        sequence_.syncArm = true;
        erase_.erased = false;
        verify_ = VerifyState{};
    }
    // Called by each loop before its first round.
    void StartSequence(unsigned firstCommand) {
        sequence_.started = false;
        sequence_.current = firstCommand;
        sequence_.succeeded = false;
        sequence_.failure = Fail(Fault::Device);
        sequence_.tableExchanged = false;
    }

    // A download list entry begins at listPosition (-1 while its place is not yet decided):
    // nothing of it is sent or acknowledged yet.
    void BeginListEntry(int listPosition);
    // The next file of the entry; its size adds to what the entry expects.
    void BeginFile(WriteRequest file);
    void EndFile() { write_.file.data = SharedBytes(); }

    // An upload begins: nothing is read yet.
    void BeginRead(const UploadRequest& request);
    // The file the packets go into; an earlier one is closed first.
    void SetOutput(std::optional<platform::File> output) {
        read_.output.reset();
        read_.output = std::move(output);
    }
    bool HasOutput() const { return read_.output.has_value(); }
    // What arrived so far is on disk; the file stays open.
    void FlushOutput() {
        if (read_.output) read_.output->Flush();
    }
    // Flushes and closes; false when the file could not be completed (or none was open).
    bool CloseOutput();
    void DropOutput() { read_.output.reset(); }
    bool ReadComplete() const { return read_.bytesRead >= read_.size; }

    // A download of listSize entries begins; verified after write, it leaves the reboot for
    // after the read-back.
    void BeginDownload(std::size_t listSize, bool verifyAfterWrite) {
        write_.lastEntry = static_cast<long>(listSize) - 1;
        verify_.deferReboot = verifyAfterWrite;
        verify_.rebootDeferred = false;
        sent_.clear();
    }
    // The files the download has sent whole so far, in the order they went out; kept after
    // the session for its record.
    void NoteSent(SentImage image) { sent_.push_back(std::move(image)); }
    const std::vector<SentImage>& Sent() const { return sent_; }
    void ForgetSent() { sent_.clear(); }
    // The writes are over: true when the last one left the reboot to be sent now.
    bool EndWrites() {
        verify_.deferReboot = false;
        return std::exchange(verify_.rebootDeferred, false);
    }
    // A download reads a written range back, by the upload's rules.
    void BeginReadBack(const UploadRequest& request) {
        BeginRead(request);
        verify_.readingBack = true;
    }
    void EndReadBack() { verify_.readingBack = false; }

    void BeginErase(EraseRequest request) { erase_.request = std::move(request); }
    void BeginGetInfo(std::string command) { getInfo_.command = std::move(command); }

    // True when a command is ready to send; false when the sequence has ended: current() is
    // then cmd::kFinished, or cmd::kFailed or the command that failed, and fault() says on what.
    bool PrepareCommand();
    // Judges the reply after the steps ran and the receive step was reached.
    void HandleReply();
    // Runs the prepared command's steps on the channel.
    // A port that failed under them is posted (1130) and becomes the sequence's failure.
    bool RunSteps();
    // The end of a finished sequence: the steps released, nothing pending. TBoot holds the
    // table for the job's later sessions once a sequence that exchanged it has finished.
    void EndSequence() {
        transfer_.ReleaseSteps();
        sequence_.succeeded = false;
        if (sequence_.tableExchanged) state_.tbootReady = true;
    }

    unsigned current() const { return sequence_.current; }
    bool succeeded() const { return sequence_.succeeded; }
    // The kind of the failure that ends the sequence, once a reply or a step failed; its lines
    // are posted.
    Fault fault() const { return sequence_.failure.fault; }
    // The whole failure with its facts (the line, its message number and code, the reply).
    const Failure& failure() const { return sequence_.failure; }
    bool checksum() const { return sequence_.checksum; }
    const TransferContext& transfer() const { return transfer_; }
    const WriteState& write() const { return write_; }
    const ReadState& read() const { return read_; }
    const EraseState& erase() const { return erase_; }
    const TableState& table() const { return table_; }
    const VerifyState& verify() const { return verify_; }

    SessionState& state() { return state_; }
    const SessionState& state() const { return state_; }
    SessionServices& services() { return services_; }

  private:
    // The command table's builders and reply judges work on the state directly.
    friend struct TBootCommandAccess;

    unsigned GetNextCommand();
    bool BuildCommand(unsigned id);
    // The stop request of the session gate, or the program closing.
    bool StopRequested() const {
        return services_.events.StopRequested() || services_.events.appExit.IsSet();
    }

    SessionState& state_;
    SessionServices& services_;
    TransferContext transfer_;
    SequenceState sequence_;
    WriteState write_;
    ReadState read_;
    EraseState erase_;
    GetInfoState getInfo_;
    TableState table_;
    VerifyState verify_;
    std::vector<SentImage> sent_;
};

// What the next command depends on besides the task mode and the current command, as
// GetNextCommand reads it from the state groups.
struct TransitionFacts {
    bool autoErase = false, eraseAll = false;
    std::uint32_t fileSize = 0, bytesExpected = 0, bytesAcknowledged = 0;
    int listPosition = -1;
    long lastEntry = 0;  // the download list's last index
    std::uint32_t bytesRead = 0, readSize = 0, readPacketSize = 0;
    bool erased = false;
    bool deferReboot = false, readingBack = false;
};

struct NextStep {
    unsigned command;             // a command, or one of the sequence's ends
    bool rebootLeft = false;      // the reboot that was due waits for the read-back
    Fault fault = Fault::Device;  // for cmd::kFailed: what the sequence failed on
    Failure said;                 // for cmd::kFailed: the line the transition wrote
};

// The command after current, from the transition table; writes the lines a transition
// carries. Unchanged when no row applies.
NextStep NextCommand(TaskMode mode, unsigned current, const TransitionFacts& facts,
                     Reporter& reporter);

// "错误码%d：%s" filled with the code and the message text of catalogue number messageId.
std::string ErrorLine(int code, MessageId messageId);
// Trimmed, upper-cased reply text up to the first NUL of the receive buffer.
std::string ReplyText(const TransferContext& transfer);
// Removes every occurrence of word, trims, reads hex digits (0 on any other character).
std::uint32_t HexAfterWord(std::string_view reply, std::string_view word);

}  // namespace vz
