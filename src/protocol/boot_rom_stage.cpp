#include "protocol/boot_rom_stage.h"

#include <array>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "catalogue/message_catalogue.h"
#include "common/posted_failure.h"
#include "config/comm_env.h"
#include "devicelink/device_discovery.h"
#include "protocol/error_line.h"
#include "protocol/session_context.h"

namespace vz {

namespace {

// The TBoot image header stays on the host.
constexpr std::size_t kTBootHeaderSize = 64;
constexpr int kSyncRepeats = 200;
constexpr std::uint8_t kTBootSyncReply = 0xA7;

struct StepInfo {
    unsigned id;
    const char* name;  // only the steps with a reply appear in messages
    bool hasReply;
    std::uint8_t reply;
    int tloaderMs;
    int tbootMs;
    int errorIndex;  // into the stage's error codes and messages
};

constexpr std::array<StepInfo, 7> kSteps{{
    {CBootRomStage::kSync, "CMD_SYNC_BYTE", true, 0xA5, 500, 500, 0},
    {CBootRomStage::kSetAddress, "", false, 0, 10, 0, -1},
    {CBootRomStage::kAddress, "", false, 0, 10, 0, -1},
    {CBootRomStage::kLength, "CMD_LEN", true, 0xA1, 10, 10, 1},
    {CBootRomStage::kData, "CMD_DATA_TLTB", true, 0xA7, 300, 300, 2},
    {CBootRomStage::kStart, "", false, 0, 10, 0, -1},
    {CBootRomStage::kAddressAgain, "CMD_ADDR_AGAIN", true, 0xA8, 10, 10, 3},
}};

struct StageTexts {
    MessageId opening[3];
    MessageId done;
    MessageId failed;
    int syncProgress;
    int errorCodes[4];
    MessageId errorMessages[4];
};

constexpr StageTexts kTLoaderTexts{
    {msg::kDownloadProgramStarting, msg::kLoadingTLoader, msg::kSyncingHandset},
    msg::kTLoaderDone,
    msg::kTLoaderFailed,
    2,
    {0, 1, 2, 3},
    {msg::kBootRomSyncFailed, msg::kTLoaderAddressFailed, msg::kTLoaderDownloadNoAck,
     msg::kTLoaderStartNoAck}};
constexpr StageTexts kTBootTexts{{msg::kLoadingTBoot, msg::kSyncingHandset, {}},
                                 msg::kTBootDone,
                                 msg::kTBootFailed,
                                 7,
                                 {100, 101, 102, 103},
                                 {msg::kTLoaderSyncFailed, msg::kTBootAddressFailed,
                                  msg::kTBootDownloadNoAck, msg::kTBootStartNoAck}};

const StepInfo* FindStep(unsigned id) {
    for (const StepInfo& step : kSteps) {
        if (step.id == id) return &step;
    }
    return nullptr;
}

Bytes BE32Bytes(std::uint32_t value) {
    Bytes out(4);
    StoreBE32(out.data(), value);
    return out;
}

// What a step sends; the data step moves the image pointer past the header first.
Bytes StepBytes(unsigned id, const Bytes& image, std::size_t header, std::uint32_t loadAddress,
                std::size_t& imageOffset) {
    switch (id) {
        case CBootRomStage::kSync:
        case CBootRomStage::kSetAddress:
        case CBootRomStage::kStart:
            return {static_cast<std::uint8_t>(id)};
        case CBootRomStage::kAddress:
        case CBootRomStage::kAddressAgain:
            return BE32Bytes(loadAddress);
        case CBootRomStage::kLength:
            return BE32Bytes(static_cast<std::uint32_t>(image.size() - header));
        case CBootRomStage::kData:
            imageOffset += header;
            return Bytes(image.begin() + static_cast<std::ptrdiff_t>(imageOffset), image.end());
        default:
            return {};
    }
}

// Without data after the header the stage cannot succeed; say so instead of trying. The
// length goes to the device as 32 bits.
Status CheckImage(const Bytes& image, bool tboot, Reporter& reporter) {
    if (tboot && image.size() <= kTBootHeaderSize) {
        return LoggedFailure(reporter, Fault::BadInput, Msg(msg::kTBootImageTooShort));
    }
    if (image.size() > std::numeric_limits<std::uint32_t>::max()) {
        return LoggedFailure(reporter, Fault::BadInput,
                             MsgF(msg::kFileTooLarge, tboot ? "TBoot" : "TLoader"));
    }
    return {};
}

Failure LoggedPortFailure(const std::string& portName, int error, Reporter& reporter) {
    Failure lost = PortFailure(portName, error);
    reporter.Log(lost.text);
    return lost;
}

// Judges the reply to a step whose receive step was reached (ran: it got a reply).
Status JudgeStepReply(const TransferContext& transfer, const StepInfo& step, bool tboot, bool ran,
                      const std::string& portName, Reporter& reporter) {
    if (!ran) {
        Failure noReply = ErrorCodeFailure(Fault::Device, 554, msg::kNoReplyForCommand,
                                           MsgF(msg::kNoReplyForCommand, step.name));
        reporter.Log(noReply.text);
        if (transfer.portError == 0) return noReply;
        // The reason a record keeps is the port's, not the silence it caused.
        return LoggedPortFailure(portName, transfer.portError, reporter);
    }
    const Bytes& reply = transfer.receiveBuffer;
    if (!reply.empty() && reply[0] == step.reply) return {};
    const StageTexts& texts = tboot ? kTBootTexts : kTLoaderTexts;
    const MessageId message = texts.errorMessages[step.errorIndex];
    Failure wrong =
        ErrorCodeFailure(Fault::Device, texts.errorCodes[step.errorIndex], message, Msg(message));
    if (!reply.empty()) wrong.reply = Format("0x%02X", static_cast<unsigned>(reply[0]));
    reporter.Log(wrong.text);
    // TBoot answers the same sync byte with its own reply: a board that still runs it from an
    // earlier session only starts over after a replug.
    if (!tboot && step.id == CBootRomStage::kSync && !reply.empty() &&
        reply[0] == kTBootSyncReply) {
        // The hint, not the sync error, is what a record and the result banner should say.
        wrong.message = msg::kStillInTBoot;
        wrong.text = Msg(msg::kStillInTBoot);
        reporter.Log(wrong.text);
    }
    return wrong;
}

// The stage's last line and the port closed; a step that could not be sent because the port
// failed names the port's reason.
Status EndStage(CUartComm& channel, Bytes& image, bool loaded, const StageTexts& texts,
                int portError, Reporter& reporter) {
    const std::string line = Msg(loaded ? texts.done : texts.failed);
    reporter.Log(line);
    const std::string portName = channel.PortName();
    channel.PurgeForSessionEnd();
    if (loaded) channel.PurgeForSessionEnd();
    channel.Close();
    Bytes().swap(image);
    if (loaded) return {};
    if (portError != 0) return LoggedPortFailure(portName, portError, reporter);
    return Fail(Fault::Device, texts.failed, line);
}

// The USB port path of the board whose port the channel holds; empty when it is not listed.
std::string UsbPathOfOpenPort(const SessionServices& services) {
    if (!services.scope.usbPortPath.empty()) return services.scope.usbPortPath;
    const std::vector<std::string> pidList = ReadPidList(services.programFolder);
    for (const FoundPort& port : FindDevicePorts(pidList, services.scope.deviceRoot)) {
        if (port.portPath == services.channel.PortName()) return port.usbPath;
    }
    return {};
}

// The TLoader stage's sync answered as TBoot by the board on which this session loaded it.
bool MeetsResidentTBoot(const TransferContext& transfer, const SessionServices& services) {
    const ResidentTBoot& resident = services.residentTBoot;
    const Bytes& reply = transfer.receiveBuffer;
    return resident.welcome && !resident.usbPath.empty() && !reply.empty() &&
           reply[0] == kTBootSyncReply && UsbPathOfOpenPort(services) == resident.usbPath;
}

// Nothing to load: the command session opens the port again and syncs with TBoot.
Status GoOnWithResidentTBoot(SessionServices& services) {
    ResidentTBoot& resident = services.residentTBoot;
    services.reporter.Log(MsgF(msg::kResidentTBootKept, resident.usbPath.c_str()));
    resident.found = true;
    services.channel.PurgeForSessionEnd();
    services.channel.Close();
    Bytes().swap(services.images.tloader);
    Bytes().swap(services.images.tboot);
    return {};
}

// The boot ROM answered the sync: whatever TBoot ran before is gone.
void ForgetResidentTBoot(SessionServices& services) {
    ResidentTBoot& resident = services.residentTBoot;
    if (resident.usbPath.empty()) return;
    if (resident.welcome) {
        services.reporter.Log(MsgF(msg::kResidentTBootGone, resident.usbPath.c_str()));
    }
    resident.usbPath.clear();
}

}  // namespace

CBootRomStage::Next CBootRomStage::PrepareStep(const Bytes& image, std::uint32_t loadAddress) {
    const StepInfo* step = nullptr;
    if (!started_) {
        started_ = true;
        step = FindStep(current_);
    } else if (stepSucceeded_) {
        if (current_ == kAddressAgain) {
            loaded_ = true;
        } else {
            const StepInfo* previous = FindStep(current_);
            if (previous != nullptr) step = previous + 1;
        }
    } else if (retryCounter_ > 0) {
        --retryCounter_;
        step = FindStep(current_);
    }

    if (loaded_) {
        transfer_.ReleaseSteps();
        return Next::Loaded;
    }
    // The step failed and has no repeats left.
    if (step == nullptr) return Next::Failed;

    transfer_.ReleaseSteps();
    stepSucceeded_ = false;
    current_ = step->id;
    if (step->id != kSync) {
        retryCounter_ = 0;
    } else if (retryArm_) {
        retryCounter_ = kSyncRepeats;
        retryArm_ = false;
    }

    const bool tboot = stage_ == BootStage::TBoot;
    transfer_.sendBuffer =
        StepBytes(step->id, image, tboot ? kTBootHeaderSize : 0, loadAddress, imageOffset_);
    transfer_.stepTimeMs = tboot ? step->tbootMs : step->tloaderMs;
    if (step->hasReply) {
        transfer_.receiveCapacity = 1;
        transfer_.receiveBuffer.assign(1, 0);
        transfer_.steps = {StepKind::Send, StepKind::Receive};
    } else {
        transfer_.steps = {StepKind::Send};
        stepSucceeded_ = true;
    }
    return Next::Prepared;
}

void CBootRomStage::Restart() {
    started_ = false;
    current_ = kSync;
    stepSucceeded_ = false;
    loaded_ = false;
    imageOffset_ = 0;
    // A counter left over from an earlier run that ended early must not give this run the
    // repeats that only the first run has.
    if (!retryArm_) retryCounter_ = 0;
}

Status CBootRomStage::Run(SessionServices& services) {
    Reporter& reporter = services.reporter;
    const bool tboot = stage_ == BootStage::TBoot;
    const StageTexts& texts = tboot ? kTBootTexts : kTLoaderTexts;
    Bytes& image = tboot ? services.images.tboot : services.images.tloader;
    const std::uint32_t loadAddress =
        tboot ? services.images.tbootLoadAddress : services.tloaderAddress;

    if (Status usable = CheckImage(image, tboot, reporter); !usable) return usable;

    for (const MessageId id : texts.opening) {
        if (id) reporter.Log(Msg(id));
    }

    Restart();
    if (Status connected =
            ConnectDevice(services.channel, services.lineSettings, services.programFolder,
                          services.scope, services.events, reporter);
        !connected) {
        return connected;
    }
    // The TBoot about to be loaded comes up on the same hub port.
    const std::string usbPath = tboot ? UsbPathOfOpenPort(services) : std::string();

    SessionEvents& events = services.events;
    const CUartComm::StopTest stopRequested = [&events] {
        return events.appExit.IsSet() || events.StopRequested();
    };
    Next next = Next::Prepared;
    for (;;) {
        if (stopRequested()) return StopFailure(events, reporter);
        if ((next = PrepareStep(image, loadAddress)) != Next::Prepared) break;
        const bool ran =
            services.channel.RunSteps(transfer_, SendVariant::BootRom, reporter, stopRequested);
        // A stop that cut the steps short leaves no reply to judge.
        if (stopRequested()) return StopFailure(events, reporter);

        if (transfer_.receiveAttempted) {
            if (std::optional<Status> end = JudgeReply(services, ran)) return *end;
        }

        if (events.appExit.IsSet()) return StopFailure(events, reporter);
    }

    return EndStepLoop(services, next == Next::Loaded, usbPath);
}

std::optional<Status> CBootRomStage::JudgeReply(SessionServices& services, bool ran) {
    const bool tboot = stage_ == BootStage::TBoot;
    const bool sync = current_ == kSync;
    if (!tboot && sync && ran && MeetsResidentTBoot(transfer_, services)) {
        return GoOnWithResidentTBoot(services);
    }
    Reporter& reporter = services.reporter;
    const StepInfo& step = *FindStep(current_);
    if (Status judged =
            JudgeStepReply(transfer_, step, tboot, ran, services.channel.PortName(), reporter);
        !judged) {
        return judged;
    }
    stepSucceeded_ = true;
    if (sync) {
        if (!tboot) ForgetResidentTBoot(services);
        reporter.Log(Msg(msg::kSyncReplyReceived));
        reporter.Progress((tboot ? kTBootTexts : kTLoaderTexts).syncProgress);
    }
    return std::nullopt;
}

// Loaded, or a step could not be sent and has no repeats left.
Status CBootRomStage::EndStepLoop(SessionServices& services, bool loaded,
                                  const std::string& usbPath) {
    const bool tboot = stage_ == BootStage::TBoot;
    Status ended = EndStage(services.channel, tboot ? services.images.tboot : services.images.tloader,
                            loaded, tboot ? kTBootTexts : kTLoaderTexts, transfer_.portError,
                            services.reporter);
    if (ended && tboot) services.residentTBoot.usbPath = usbPath;
    return ended;
}

Status LoadTLoader(SessionServices& services) {
    return services.stages.tloader.Run(services);
}

Status LoadTBoot(SessionServices& services) {
    return services.stages.tboot.Run(services);
}

}  // namespace vz
