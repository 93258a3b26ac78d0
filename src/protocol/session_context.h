#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "common/reporter.h"
#include "common/result.h"
#include "config/scratch_space.h"
#include "devicelink/device_discovery.h"
#include "devicelink/uart_comm.h"
#include "formats/image_kind.h"
#include "formats/loaded_images.h"
#include "protocol/boot_rom_stage.h"
#include "protocol/tboot_commands.h"

namespace vz {

// The task a session runs; the codes are those the views' table and the logs use.
enum class TaskMode : int {
    kNone = -1,
    kDownload = 0,
    kUploadJob = 1,
    kErase = 2,
    kGetInfo = 3,
    kMergeSplit = 4,
    kUploadPartition = 6,
};
namespace task_mode {
using enum TaskMode;
}  // namespace task_mode

// What one erase command takes: a partition of the table, or the device's own scopes.
enum class EraseScope { Partition, All, Auto };

struct EraseRequest {
    EraseScope scope = EraseScope::Partition;
    std::string partition;  // for EraseScope::Partition

    // The device reads "erase all" and "erase auto" as its scopes, whatever the table holds.
    static EraseRequest ForPartition(std::string name) {
        if (name == "all") return {EraseScope::All, {}};
        if (name == "auto") return {EraseScope::Auto, {}};
        return {EraseScope::Partition, std::move(name)};
    }
};

// One range of one partition read into one file.
struct UploadRequest {
    std::string partition;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::string outputPath;
    std::string readCommand{kReadCommand};
};

// The erase view's lists as the erase flow reads them.
struct EraseSelection {
    std::vector<std::string> chosen;
    std::vector<std::string> all;
};

// The images a download writes, in list order: a combined image first, when there is one.
struct DownloadRequest {
    std::vector<tag_downloaditem> images;
};

// One get-information query, such as "getvar plat"; its answer is the session's
// GetInfoResult.
struct GetInfoRequest {
    std::string command;
};

class CTBootProtocol;
// The upload job's own flow (a single upload or the NV backup), run with the port to TBoot open.
struct UploadJobFlow {
    std::function<Status(CTBootProtocol&)> run;
};

// What one command session does: a download, the read of one partition into one file (the
// download job's NV read-back), the upload job's flow, an erase or a get-information query.
using SessionRequest =
    std::variant<DownloadRequest, UploadRequest, UploadJobFlow, EraseSelection, GetInfoRequest>;

// The task a request runs, for its opening line, the engine's transitions and the views' Stop.
TaskMode TaskOf(const SessionRequest& request);

// What a session keeps between its requests and shows its front ends. The session worker and
// the engine write it, from the requests they run; front ends only read it. One instance per
// session; nothing of it is shared between sessions.
struct SessionState {
    // The task of the running job, then of its command session; it stays after them.
    std::atomic<TaskMode> taskMode{TaskMode::kNone};
    // TBoot runs and holds the partition table since a command sequence of this job exchanged
    // it and finished: the job's later sessions load no stages and send no synchronisation
    // byte first. A new job starts without it; a finished download's reboot ends it.
    bool tbootReady = false;

    // Written by the session while a view may read it.
    void SetGetInfoResult(std::string text) {
        std::lock_guard lock(getInfoMutex_);
        getInfoResult_ = std::move(text);
    }
    std::string GetInfoResult() const {
        std::lock_guard lock(getInfoMutex_);
        return getInfoResult_;
    }

  private:
    mutable std::mutex getInfoMutex_;
    std::string getInfoResult_;
};

// What one session uses and owns. The referenced objects belong to the session's owner (a
// front end's DeviceTask, the desktop program's app object, a test) and serve this session only.
struct SessionServices {
    SessionServices(Reporter& r, CUartComm& c, SessionEvents& e, LoadedImages& i,
                    std::string folder = {}, LineSettings settings = {}, std::uint32_t tloader = 0,
                    DeviceScope deviceScope = {})
        : reporter(r),
          channel(c),
          events(e),
          images(i),
          programFolder(std::move(folder)),
          scratch(programFolder),
          lineSettings(settings),
          tloaderAddress(tloader),
          scope(std::move(deviceScope)) {}

    Reporter& reporter;
    CUartComm& channel;
    SessionEvents& events;
    LoadedImages& images;
    std::string programFolder;  // where config/CommEnv.ini (PID_LIST) lies
    // The private folder of the running job, for every temporary file of its sessions; the
    // session thread's end removes it.
    ScratchSpace scratch;
    LineSettings lineSettings;
    std::uint32_t tloaderAddress = 0;
    DeviceScope scope;  // the device tree and, when bound, the USB port path
    BootRomStages stages;
    ResidentTBoot residentTBoot;
    ReplyMode replyMode;
    // The download reads every written range back and compares it with what was written.
    bool verifyAfterWrite = false;
};

// The settings that the front ends change between sessions (the property pane, the TLoader
// address dialog, a program's start), as one value. Read by DeviceSession::Settings(), changed
// only by DeviceSession::ApplySettings(): a running session reads them without a lock.
struct SessionSettings {
    LineSettings lineSettings;
    std::uint32_t tloaderAddress = 0;
    std::uint32_t tbootLoadAddress = 0;  // loading a TBoot image replaces it again
    ReplyMode replyMode;
    bool verifyAfterWrite = false;
};

}  // namespace vz
