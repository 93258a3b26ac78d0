#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "devicelink/uart_comm.h"

namespace vz {

struct SessionServices;

enum class BootStage { TLoader, TBoot };

// The TBoot that a session loaded and has not rebooted since. A task that may go on with it
// (erase, get-information, upload) finds it by the TLoader stage's sync byte: the board at the
// same USB port answers as TBoot instead of as the boot ROM.
struct ResidentTBoot {
    std::string usbPath;   // the board's USB port path; empty: none known
    bool welcome = false;  // the task being opened may use it instead of loading the stages
    bool found = false;    // the last TLoader stage met it and loaded nothing
};

// The byte protocol that loads one loader into the device's RAM. One engine per stage lives
// as long as its session: its retry arm flag gives only the session's first run the 200 sync
// repeats.
class CBootRomStage {
  public:
    explicit CBootRomStage(BootStage stage) : stage_(stage) {}

    // Connects, runs the steps and closes the port; releases the stage's image in images on
    // the way out of the step loop as the protocol says. Every failure has posted its lines.
    Status Run(SessionServices& services);

    // Step identifiers; the single-byte steps are the bytes sent.
    static constexpr unsigned kSync = 0x5A, kSetAddress = 0x7A, kAddress = 0x90, kLength = 0x91,
                              kData = 0x92, kStart = 0x8A, kAddressAgain = 0x97;

  private:
    // What follows a step: the next one is prepared, or the stage has ended.
    enum class Next { Prepared, Loaded, Failed };
    Next PrepareStep(const Bytes& image, std::uint32_t loadAddress);
    // The reply of a step whose receive step was reached (ran: a reply came); the stage's
    // result when it ends here.
    std::optional<Status> JudgeReply(SessionServices& services, bool ran);
    // Closes the port and releases the image; a loaded TBoot becomes the session's resident
    // one, on the board at usbPath.
    Status EndStepLoop(SessionServices& services, bool loaded, const std::string& usbPath);
    // Back to the first step for a new run.
    void Restart();

    BootStage stage_;
    TransferContext transfer_;
    std::size_t imageOffset_ = 0;  // the image data pointer
    bool started_ = false;
    unsigned current_ = kSync;
    bool stepSucceeded_ = false;
    bool loaded_ = false;  // the last step was acknowledged
    int retryCounter_ = 0;
    bool retryArm_ = true;
};

// A session's two stage engines.
struct BootRomStages {
    CBootRomStage tloader{BootStage::TLoader};
    CBootRomStage tboot{BootStage::TBoot};
};

// Runs the stage engine that services own.
Status LoadTLoader(SessionServices& services);
Status LoadTBoot(SessionServices& services);

}  // namespace vz
