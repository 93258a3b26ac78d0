/*
 * Runs device jobs on a session thread and blocks the caller until they end. Erase,
 * get-information and download requests meet in RunJob, which starts the thread, and WaitForJob,
 * which watches and joins it. Both threads share the Monitor: ports wrapped in WatchedStream
 * report opening and closing, and the waiting side uses this to notice when no port has been open
 * for waitSeconds. The stop flags in events_ then decide whether a failure is returned as the
 * owner's stop, as a timeout or unchanged.
 */
#include "jobs/device_task.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "catalogue/message_catalogue.h"
#include "common/posted_failure.h"
#include "common/text.h"
#include "config/comm_env.h"
#include "config/udev_rule.h"
#include "formats/partition_table.h"
#include "jobs/download_job.h"
#include "jobs/erase_job.h"
#include "jobs/get_info_job.h"
#include "jobs/upload_job.h"
#include "platform/usb_enumeration.h"

namespace vz {

namespace {

using Clock = std::chrono::steady_clock;

// How often the waiting front end looks at the session besides being woken.
constexpr auto kMonitorRound = std::chrono::milliseconds(20);

}  // namespace

// What the session thread's ports tell the waiting task.
struct DeviceTask::Monitor {
    // Guards the three data fields below, which the session's ports write and the waiting task
    // reads.
    std::mutex mutex;
    std::condition_variable changed;
    int openPorts = 0;
    // Meaningful only while openPorts is 0.
    Clock::time_point idleSince = Clock::now();
    std::string lastUsbPath;

    void PortOpened(std::string usbPath) {
        {
            std::lock_guard lock(mutex);
            ++openPorts;
            // An unknown path leaves the previous one in place.
            if (!usbPath.empty()) lastUsbPath = std::move(usbPath);
        }
        changed.notify_all();
    }
    void PortClosed() {
        {
            std::lock_guard lock(mutex);
            // Only the close that brings the count to 0 restarts the wait budget.
            if (--openPorts == 0) idleSince = Clock::now();
        }
        changed.notify_all();
    }
};

namespace {

// A port's bytes, passed on while the monitor counts the port as open, so that the task knows
// whether it is waiting for a device without looking into the channel from another thread.
class WatchedStream final : public platform::ByteStream {
  public:
    // Ties the count to the object's lifetime, so each open is matched by one close however the
    // stream is given up. Port and monitor are borrowed and must outlive it.
    WatchedStream(platform::ByteStream& port, DeviceTask::Monitor& monitor, std::string usbPath)
        : port_(port), monitor_(monitor) {
        monitor_.PortOpened(std::move(usbPath));
    }
    ~WatchedStream() override { monitor_.PortClosed(); }

    std::size_t Write(const std::uint8_t* data, std::size_t size) override {
        return port_.Write(data, size);
    }
    bool Queued(std::size_t& count) override { return port_.Queued(count); }
    bool WaitReadable(int timeoutMs) override { return port_.WaitReadable(timeoutMs); }
    std::size_t ReadUpTo(std::uint8_t* buffer, std::size_t capacity) override {
        return port_.ReadUpTo(buffer, capacity);
    }
    int LastError() const override { return port_.LastError(); }

  private:
    platform::ByteStream& port_;
    DeviceTask::Monitor& monitor_;
};

}  // namespace

std::string UploadPartialPath(const std::string& outputPath) {
    return outputPath + ".part";
}

std::vector<std::string> CommEnvWarnings(const std::string& programFolder) {
    std::vector<std::string> lines =
        PidListWarnings(ReviewPidList(ReadPidList(programFolder)), CommEnvPath(programFolder));
    if (auto addr = TLoaderAddrWarning(programFolder)) lines.push_back(std::move(*addr));
    return lines;
}

// The initialisers read settings_ because the parameter has been moved from. The lambda's raw
// monitor pointer relies on monitor_ being declared before channel_, hence built earlier and
// destroyed later.
DeviceTask::DeviceTask(Reporter& reporter, LoadedImages& images, DeviceTaskSettings settings)
    : reporter_(reporter),
      images_(images),
      settings_(std::move(settings)),
      monitor_(std::make_unique<Monitor>()),
      channel_(
          settings_.opener,
          [monitor = monitor_.get(), scope = settings_.scope](
              platform::ByteStream& port,
              const std::string& path) -> std::unique_ptr<platform::ByteStream> {
              // Which board this is, for the records of an unbound task.
              std::string usbPath = scope.usbPortPath;
              // Only an unbound task has to enumerate devices to match the opened port; without a
              // match the path stays empty.
              if (usbPath.empty()) {
                  for (const auto& device : platform::EnumerateUsbSerialDevices(scope.deviceRoot)) {
                      if (device.portPath == path) usbPath = device.deviceName;
                  }
              }
              return std::make_unique<WatchedStream>(port, *monitor, std::move(usbPath));
          }) {
    session_ = std::make_unique<DeviceSession>(SessionServices{
        reporter_, channel_, events_, images_, settings_.programFolder, settings_.lineSettings,
        ReadTLoaderAddr(settings_.programFolder), settings_.scope});
    // Starts from the session's current settings so that fields not set here keep their values.
    SessionSettings start = session_->Settings();
    start.replyMode = settings_.replyMode;
    start.verifyAfterWrite = settings_.verifyAfterWrite;
    // A session that was just made is idle: nothing refuses.
    static_cast<void>(session_->ApplySettings(start));
}

// Defined here because destroying the unique_ptr needs the complete Monitor, which the header only
// declares.
DeviceTask::~DeviceTask() = default;

std::string DeviceTask::LastUsbPath() const {
    std::lock_guard lock(monitor_->mutex);
    return monitor_->lastUsbPath;
}

Status DeviceTask::RunJob(TaskMode job, JobBody body) {
    {
        std::lock_guard lock(monitor_->mutex);
        // Time between jobs must not count: with a budget of 30 seconds, a job begun a minute
        // after the last port closed would otherwise be stopped at once.
        monitor_->idleSince = Clock::now();
    }
    std::thread thread;
    // This return does not join, so it relies on a refused start leaving thread empty; destroying
    // a joinable std::thread terminates the program.
    if (!StartSession(*session_, job, thread, std::move(body))) return Fail(Fault::BadInput);
    return WaitForJob(thread);
}

Status DeviceTask::RunJob(SessionRequest request) {
    // Must be read before the capture below moves the request away.
    const TaskMode job = TaskOf(request);
    return RunJob(job, [request = std::move(request)](DeviceSession& session) mutable {
        // Moves the captured request out, so this body can run only once.
        return SessionThread(session, std::move(request));
    });
}

Status DeviceTask::WaitForJob(std::thread& thread) {
    const auto budget = std::chrono::seconds(settings_.waitSeconds);
    std::unique_lock lock(monitor_->mutex);
    while (session_->threadRunning.load()) {
        Monitor& m = *monitor_;
        // A stop already held switches the budget off, which also keeps the two lines from being
        // logged again each round.
        if (!events_.stopHeld.load() && settings_.waitSeconds > 0 && m.openPorts == 0 &&
            Clock::now() - m.idleSince >= budget) {
            // Ports take this mutex when they open or close, so holding it while logging and
            // stopping would block the session thread.
            lock.unlock();
            reporter_.Log(MsgF(msg::kNoPortWithin, settings_.waitSeconds));
            reporter_.Log(
                MsgF(msg::kDoctorIsDeviceAttached, CommEnvPath(settings_.programFolder).c_str()));
            StopSession(*session_, StopRequest::ForDeviceWait());
            lock.lock();
        }
        // The thread's end notifies nobody; the 20 ms limit bounds how late that or a spent budget
        // is noticed.
        m.changed.wait_for(lock, kMonitorRound);
    }
    const bool stopAsked = events_.stopAsked.load();
    const bool budgetStop = events_.stopHeld.load() && !stopAsked;
    // Joining with the mutex held could deadlock, since a port closing on the session thread needs
    // it in PortClosed.
    lock.unlock();
    thread.join();
    const Status outcome = session_->LastResult();
    // Only failures are recast: a job that succeeded despite a late stop stays a success.
    if (!outcome && stopAsked) return Refault(outcome.failure(), Fault::Stopped);
    // The wait budget's stop is the task's own: the device never came, and nobody stopped it.
    if (!outcome && budgetStop && outcome.fault() == Fault::Stopped) {
        // Any fault other than Stopped keeps its own cause even when the budget ran out.
        return Fail(Fault::TimedOut, msg::kNoPortWithin,
                    MsgF(msg::kNoPortWithin, settings_.waitSeconds));
    }
    return outcome;
}

Status DeviceTask::Download(const std::vector<std::string>& files) {
    // The session thread uses this local view; that works because RunJob joins the thread before
    // returning.
    FileListView view(files, reporter_);
    return RunDownloadTask(*this, view);
}

Status DeviceTask::Download(const std::vector<std::string>& files,
                            std::vector<DeviceQuery>& queries) {
    FileListView view(files, reporter_);
    return RunDownloadTask(*this, view, &queries);
}

Status DeviceTask::Upload(const std::vector<std::string>& bootFiles, const UploadRequest& request) {
    UploadJobRequest job;
    job.read = request;
    return RunUploadTask(*this, bootFiles, job);
}

Status DeviceTask::NvBackup(const std::vector<std::string>& bootFiles, const std::string& folder) {
    UploadJobRequest job;
    job.mode = UploadMode::NvBackup;
    // The view hands over the folder with one separator appended.
    job.backupFolder = folder.empty() ? folder : folder + "/";
    // The folder prefix must be set first, as the items are loaded with it. "backup" becomes
    // "backup/", while an empty folder stays empty instead of turning into "/".
    job.items = LoadNvBackupItems(settings_.programFolder, job.backupFolder);
    return RunUploadTask(*this, bootFiles, job);
}

Status DeviceTask::Erase(const std::vector<std::string>& bootFiles,
                         const std::vector<std::string>& partitions) {
    return RunErase(bootFiles, EraseChoice{std::nullopt, partitions});
}

Status DeviceTask::EraseAll(const std::vector<std::string>& bootFiles) {
    return RunErase(bootFiles, EraseChoice{});
}

Status DeviceTask::RunErase(const std::vector<std::string>& bootFiles, const EraseChoice& choice) {
    // Runs on the caller's thread, so a refused selection returns before a session starts.
    Result<EraseSelection> selection = PrepareErase(bootFiles, choice, images_, reporter_);
    if (!selection) return selection.failure();
    return RunJob(std::move(*selection));
}

bool DeviceTask::GetInfo(const std::vector<std::string>& bootFiles, std::string_view command,
                         std::string& result) {
    // Cleared first so that a failing command cannot hand back an earlier answer.
    session_->state.SetGetInfoResult({});
    result.clear();
    Result<GetInfoRequest> request =
        PrepareGetInfo(command, bootFiles.size(), bootFiles, images_, reporter_);
    if (!request) return false;
    const bool ok = RunJob(std::move(*request)).ok();
    // Copied whether or not the job succeeded; callers go by the returned bool.
    result = session_->state.GetInfoResult();
    return ok;
}

}  // namespace vz
