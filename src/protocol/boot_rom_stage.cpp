#include "protocol/boot_rom_stage.h"

#include <array>
#include <limits>

#include "catalogue/message_catalogue.h"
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
    int opening[3];
    int done;
    int failed;
    int syncProgress;
    int errorCodes[4];
    int errorMessages[4];
};

constexpr StageTexts kTLoaderTexts{{124, 126, 130},     131, 132, 2, {0, 1, 2, 3},
                                   {106, 107, 108, 109}};
constexpr StageTexts kTBootTexts{{134, 130, 0},       137, 138, 7, {100, 101, 102, 103},
                                 {110, 139, 316, 355}};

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

}  // namespace

bool CBootRomStage::PrepareStep(const Bytes& image, std::uint32_t loadAddress) {
    const StepInfo* step = nullptr;
    if (!started_) {
        started_ = true;
        step = FindStep(current_);
    } else if (stepSucceeded_) {
        if (current_ == kAddressAgain) {
            done_ = true;
        } else {
            const StepInfo* previous = FindStep(current_);
            if (previous != nullptr) step = previous + 1;
        }
    } else if (retryCounter_ > 0) {
        --retryCounter_;
        step = FindStep(current_);
    }

    if (done_) {
        transfer_.ReleaseSteps();
        return false;
    }
    if (step == nullptr) {
        current_ = kFailed;
        return false;
    }

    transfer_.ReleaseSteps();
    stepSucceeded_ = false;
    current_ = step->id;
    if (step->id != kSync) {
        retryCounter_ = 0;
    } else if (retryArm_ != 0) {
        retryCounter_ = kSyncRepeats;
        retryArm_ = 0;
    }

    const bool tboot = stage_ == BootStage::TBoot;
    const std::size_t header = tboot ? kTBootHeaderSize : 0;
    switch (step->id) {
        case kSync:
        case kSetAddress:
        case kStart:
            transfer_.sendBuffer = {static_cast<std::uint8_t>(step->id)};
            break;
        case kAddress:
        case kAddressAgain:
            transfer_.sendBuffer = BE32Bytes(loadAddress);
            break;
        case kLength:
            transfer_.sendBuffer = BE32Bytes(static_cast<std::uint32_t>(image.size() - header));
            break;
        case kData:
            imageOffset_ += header;
            transfer_.sendBuffer.assign(image.begin() + static_cast<std::ptrdiff_t>(imageOffset_),
                                        image.end());
            break;
        default:
            break;
    }
    transfer_.stepTimeMs = tboot ? step->tbootMs : step->tloaderMs;
    if (step->hasReply) {
        transfer_.receiveCapacity = 1;
        transfer_.receiveBuffer.assign(1, 0);
        transfer_.steps = {StepKind::Send, StepKind::Receive};
    } else {
        transfer_.steps = {StepKind::Send};
        stepSucceeded_ = true;
    }
    return true;
}

bool CBootRomStage::Run(SessionServices& services) {
    Reporter& reporter = services.reporter;
    const bool tboot = stage_ == BootStage::TBoot;
    const StageTexts& texts = tboot ? kTBootTexts : kTLoaderTexts;
    Bytes& image = tboot ? services.images.tboot : services.images.tloader;
    const std::uint32_t loadAddress =
        tboot ? services.images.tbootLoadAddress : services.tloaderAddress;

    // Without data after the header the stage cannot succeed; say so instead of trying.
    if (tboot && image.size() <= kTBootHeaderSize) {
        reporter.Log(Msg(905));
        return false;
    }
    // The length goes to the device as 32 bits.
    if (image.size() > std::numeric_limits<std::uint32_t>::max()) {
        reporter.Log(MsgF(901, tboot ? "TBoot" : "TLoader"));
        return false;
    }

    for (int id : texts.opening) {
        if (id != 0) reporter.Log(Msg(id));
    }

    started_ = false;
    current_ = kSync;
    stepSucceeded_ = false;
    done_ = false;
    imageOffset_ = 0;
    // A counter left over from an earlier run that ended early must not give this run the
    // repeats that only the first run has.
    if (retryArm_ == 0) retryCounter_ = 0;

    if (!ConnectDevice(services.channel, services.lineSettings, services.programFolder,
                       services.scope, services.events, reporter)) {
        return false;
    }

    SessionEvents& events = services.events;
    const CUartComm::StopTest stopRequested = [&events] {
        return events.appExit.IsSet() || events.protocolProcess.IsSet();
    };
    for (;;) {
        if (stopRequested()) {
            reporter.Log(Msg(114));
            return false;
        }
        if (!PrepareStep(image, loadAddress)) break;
        const bool ran =
            services.channel.RunSteps(transfer_, SendVariant::BootRom, reporter, stopRequested);
        transfer_.lastStepOk = ran;
        // A stop that cut the steps short leaves no reply to judge.
        if (stopRequested()) {
            reporter.Log(Msg(114));
            return false;
        }

        if (transfer_.receiveAttempted != 0) {
            const StepInfo* step = FindStep(current_);
            if (!transfer_.lastStepOk) {
                reporter.Log(ErrorCodeLine(554, MsgF(398, step->name)));
                return false;
            }
            if (transfer_.receiveBuffer.empty() || transfer_.receiveBuffer[0] != step->reply) {
                reporter.Log(ErrorCodeLine(texts.errorCodes[step->errorIndex],
                                           Msg(texts.errorMessages[step->errorIndex])));
                // TBoot answers the same sync byte with its own reply: a board that still runs
                // it from an earlier session only starts over after a replug.
                if (!tboot && current_ == kSync && !transfer_.receiveBuffer.empty() &&
                    transfer_.receiveBuffer[0] == kTBootSyncReply) {
                    reporter.Log(Msg(967));
                }
                return false;
            }
            stepSucceeded_ = true;
            if (current_ == kSync) {
                reporter.Log(Msg(133));
                reporter.Progress(texts.syncProgress);
            }
        }

        if (events.appExit.IsSet()) {
            reporter.Log(Msg(114));
            return false;
        }
    }

    CUartComm& channel = services.channel;
    const bool done = done_;
    reporter.Log(Msg(done ? texts.done : texts.failed));
    channel.PurgeForSessionEnd();
    if (done) channel.PurgeForSessionEnd();
    channel.Close();
    Bytes().swap(image);
    return done;
}

bool LoadTLoader(SessionServices& services) {
    return services.stages.tloader.Run(services);
}

bool LoadTBoot(SessionServices& services) {
    return services.stages.tboot.Run(services);
}

}  // namespace vz
