#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/reporter.h"
#include "common/result.h"
#include "devicelink/device_discovery.h"
#include "devicelink/uart_comm.h"
#include "formats/boot_file_list.h"
#include "formats/loaded_images.h"
#include "protocol/session_worker.h"

namespace vz {

struct DeviceTaskSettings {
    std::string programFolder;  // its config/CommEnv.ini gives PID_LIST and TLoaderAddr
    LineSettings lineSettings;
    // Seconds without an open device port (before the first stage and between the phases)
    // after which the task makes the stop request; 0 waits as long as it takes.
    int waitSeconds = 0;
    CUartComm::PortOpener opener = platform::OpenSerialPort;
    // The device tree to look in and, for a bound task, the USB port path it serves.
    DeviceScope scope;
    ReplyMode replyMode;
    // The download reads every written range back and compares it with what was written.
    bool verifyAfterWrite = false;
};

struct DeviceQuery;
struct EraseChoice;

// Runs one device task as a front end needs it: the views' Start checks and requests, and the
// desktop program's session (SessionThread on a thread of its own), waited for until it ends.
// One task at a time per object.
class DeviceTask {
  public:
    DeviceTask(Reporter& reporter, LoadedImages& images, DeviceTaskSettings settings);
    ~DeviceTask();
    DeviceTask(const DeviceTask&) = delete;
    DeviceTask& operator=(const DeviceTask&) = delete;

    // The download list, every file checked: TLoader, TBoot, partition table and images, or a
    // combined image first, followed by images that replace its partitions; NV member files
    // rebuild the nvrofs and imagefs images around them.
    Status Download(const std::vector<std::string>& files);
    // The same, with device queries answered before the images are written.
    Status Download(const std::vector<std::string>& files, std::vector<DeviceQuery>& queries);
    // The output file appears only when the upload succeeded; it is written beside the
    // destination under a temporary name until then. An nvrofs or imagefs image is unpacked
    // next to it.
    Status Upload(const std::vector<std::string>& bootFiles, const UploadRequest& request);
    // The one-key NV backup into folder: the device's nvrofs image, its files, and every checked
    // entry of config/NVBackup.ini cut out of nvroall.bin.
    Status NvBackup(const std::vector<std::string>& bootFiles, const std::string& folder);
    // The named partitions, which must be among those the erase view would list (the table's
    // names without "ddr" and "raw").
    Status Erase(const std::vector<std::string>& bootFiles,
                 const std::vector<std::string>& partitions);
    // Every partition the erase view would list.
    Status EraseAll(const std::vector<std::string>& bootFiles);
    // command: a get-information command text such as "getvar plat".
    bool GetInfo(const std::vector<std::string>& bootFiles, std::string_view command,
                 std::string& result);

    // The USB port path of the device whose port was opened last; empty before any.
    std::string LastUsbPath() const;

    // The task owns its session: StopSession(Session(), StopRequest::ForOwner()) is its stop
    // request (Ctrl-C), and it holds for the rest of the object's life.
    DeviceSession& Session() { return *session_; }
    Reporter& GetReporter() { return reporter_; }
    LoadedImages& Images() { return images_; }
    const DeviceTaskSettings& Settings() const { return settings_; }

    // A job run as the session thread; it reports its own failures.
    using JobBody = std::function<Status(DeviceSession&)>;
    // Starts body as the session thread of the job and waits until it has returned, ending
    // the device wait when its budget is spent. The body's Status; any failure after the
    // owner's stop request is Fault::Stopped.
    Status RunJob(TaskMode job, JobBody body);
    // The same for one request on SessionThread.
    Status RunJob(SessionRequest request);

    struct Monitor;

  private:
    Status RunErase(const std::vector<std::string>& bootFiles, const EraseChoice& choice);
    // Waits for the thread started, as RunJob says.
    Status WaitForJob(std::thread& thread);

    Reporter& reporter_;
    LoadedImages& images_;
    DeviceTaskSettings settings_;
    std::unique_ptr<Monitor> monitor_;  // outlives the channel, whose ports report to it
    SessionEvents events_;
    CUartComm channel_;
    std::unique_ptr<DeviceSession> session_;
};

// The temporary name an upload writes to before it is complete.
std::string UploadPartialPath(const std::string& outputPath);

// What the device commands warn about in CommEnv.ini before they start: every PID_LIST line
// that cannot be used (a repeated one once) and a TLoaderAddr that is no number, each with
// what is used instead. The commands go on: a typo should be seen, not stop a line.
std::vector<std::string> CommEnvWarnings(const std::string& programFolder);

}  // namespace vz
