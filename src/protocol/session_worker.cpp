#include "protocol/session_worker.h"

#include <chrono>
#include <system_error>

#include "catalogue/message_catalogue.h"
#include "common/posted_failure.h"
#include "devicelink/device_discovery.h"
#include "protocol/command_loops.h"

namespace vz {
namespace {

constexpr auto kSessionEndPause = std::chrono::milliseconds(500);

// The opening line of a command session, none for a mode that has no session.
MessageId OpeningLine(TaskMode taskMode) {
    switch (taskMode) {
        case task_mode::kDownload:
            return msg::kDownloadStarting;
        case task_mode::kUploadJob:
        case task_mode::kUploadPartition:
            return msg::kUploadStarting;
        case task_mode::kErase:
            return msg::kEraseStarting;
        case task_mode::kGetInfo:
            return msg::kGetInfoStarting;
        default:
            return {};
    }
}

Status RunFlow(DeviceSession& session, TaskMode taskMode, const UploadJobFlow& uploadJobFlow) {
    CTBootProtocol& protocol = session.protocol;
    switch (taskMode) {
        case task_mode::kDownload:
            return RunDownloadFlow(protocol);
        case task_mode::kUploadPartition:
            return RunUploadFlow(protocol);
        case task_mode::kErase:
            return RunEraseFlow(protocol);
        case task_mode::kGetInfo:
            return RunGetInfoFlow(protocol);
        case task_mode::kUploadJob:
            if (uploadJobFlow) return uploadJobFlow(protocol);
            break;
        default:
            break;
    }
    return Fail(Fault::BadInput);
}

// Once per command session: which reply rule its reads follow.
void LogReplyMode(SessionServices& services) {
    const ReplyMode& mode = services.replyMode;
    services.reporter.Log(mode.fast ? MsgF(msg::kReplyModeFast, mode.gapMs)
                                    : Msg(msg::kReplyModeDefault));
}

// Takes the gate for a session; after the owner's stop request it stays signalled.
void TakeGate(SessionEvents& events) {
    events.protocolProcess.Reset();
    if (events.stopHeld.load()) events.protocolProcess.Set();
}

}  // namespace

int EndSessionThread(SessionServices& services) {
    services.reporter.ProgressEnd();
    services.events.protocolProcess.Set();
    return 0;
}

int EndSessionThreadAfterFailure(SessionServices& services) {
    services.reporter.Progress(0);
    return EndSessionThread(services);
}

Status OpenSessionThread(SessionServices& services, bool loadStages, bool residentTBootWelcome) {
    Reporter& reporter = services.reporter;
    if (!services.events.gateTakenForThread.exchange(false)) TakeGate(services.events);
    reporter.ProgressBegin();
    reporter.Progress(0);
    if (!loadStages) return {};
    ResidentTBoot& resident = services.residentTBoot;
    resident.welcome = residentTBootWelcome;
    resident.found = false;
    Status tloader = LoadTLoader(services);
    resident.welcome = false;
    if (tloader && resident.found) return {};
    if (Status loaded = std::move(tloader); !loaded) {
        EndSessionThreadAfterFailure(services);
        reporter.Log(Msg(msg::kTLoaderDownloadFailed));
        return loaded;
    }
    if (Status loaded = LoadTBoot(services); !loaded) {
        EndSessionThreadAfterFailure(services);
        reporter.Log(Msg(msg::kTBootDownloadFailed));
        return loaded;
    }
    return {};
}

Status RunCommandSession(DeviceSession& session, const UploadJobFlow& uploadJobFlow) {
    SessionServices& services = session.services;
    session.protocol.BeginSession();

    const TaskMode taskMode = session.inputs.taskMode.load();
    Status done = Fail(Fault::BadInput);
    if (const MessageId line = OpeningLine(taskMode)) {
        // A session that was stopped or given up starts no later phase, nor says it does; the
        // stop's line was posted where it was noticed.
        if (services.events.StopRequested() || services.events.appExit.IsSet()) {
            return StopFailureOf(services.events);
        }
        services.reporter.Log(Msg(line));
        LogReplyMode(services);
        if (Status connected =
                ConnectDevice(services.channel, services.lineSettings, services.programFolder,
                              services.scope, services.events, services.reporter);
            !connected) {
            return connected;
        }
        done = RunFlow(session, taskMode, uploadJobFlow);
        // A finished download ends with "reboot": its TBoot is gone.
        if (done && taskMode == task_mode::kDownload) services.residentTBoot.usbPath.clear();
    }

    std::this_thread::sleep_for(kSessionEndPause);
    services.channel.PurgeForSessionEnd();
    services.channel.Close();
    return done;
}

Status SessionThread(DeviceSession& session) {
    SessionServices& services = session.services;
    if (Status opened = OpenSessionThread(services, !session.inputs.tbootReady, true); !opened) {
        return opened;
    }
    Status done = RunCommandSession(session);
    if (!done) {
        EndSessionThreadAfterFailure(services);
        return done;
    }
    EndSessionThread(services);
    return {};
}

bool StartSession(DeviceSession& session, TaskMode taskMode, std::thread& thread,
                  SessionBody body) {
    ManualResetEvent& gate = session.services.events.protocolProcess;
    if (!session.Idle()) {
        session.services.reporter.ShowMessage(Msg(msg::kTaskAlreadyRunning));
        return false;
    }
    // The previous session's thread has returned; joining it only collects it.
    if (thread.joinable()) thread.join();

    TakeGate(session.services.events);
    session.services.events.gateTakenForThread = true;
    session.inputs.taskMode = taskMode;
    session.threadRunning = true;
    session.SetLastResult(Fail(Fault::Device));
    try {
        if (!body) body = SessionThread;
        thread = std::thread([&session, body = std::move(body)] {
            session.SetLastResult(body(session));
            session.services.scratch.Release();
            session.threadRunning = false;
        });
    } catch (const std::system_error&) {
        session.threadRunning = false;
        session.services.events.gateTakenForThread = false;
        gate.Set();
        return false;
    }
    return true;
}

void StopSession(DeviceSession& session, const StopRequest& request) {
    SessionEvents& events = session.services.events;
    const std::optional<TaskMode>& viewTask = request.viewTask();
    if (!viewTask) {
        if (request.asked()) events.stopAsked = true;
        events.stopHeld = true;
        events.protocolProcess.Set();
        return;
    }
    if (*viewTask != task_mode::kErase) session.services.reporter.ProgressEnd();
    if (session.inputs.taskMode.load() == *viewTask) events.protocolProcess.Set();
}

SessionSettings DeviceSession::Settings() const {
    return {services.lineSettings, services.tloaderAddress, services.images.tbootLoadAddress,
            services.replyMode, services.verifyAfterWrite};
}

Status DeviceSession::ApplySettings(const SessionSettings& settings) {
    // Called by the thread that starts the sessions: none starts between the test and the writes.
    if (!Idle()) {
        return ShownFailure(services.reporter, Fault::BadInput, Msg(msg::kTaskAlreadyRunning));
    }
    services.lineSettings = settings.lineSettings;
    services.tloaderAddress = settings.tloaderAddress;
    services.images.tbootLoadAddress = settings.tbootLoadAddress;
    services.replyMode = settings.replyMode;
    services.verifyAfterWrite = settings.verifyAfterWrite;
    return {};
}

}  // namespace vz
