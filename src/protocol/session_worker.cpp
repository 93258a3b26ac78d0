/*
 * Runs a request to the device on a thread of its own, from taking the session gate to freeing it.
 * StartSession takes the gate and starts the thread; SessionThread brings up the loader stages
 * where needed, has RunCommandSession connect and run the request's flow, and then ends the
 * progress bar and frees the gate. The gate is the event protocolProcess: signalled while no
 * session runs, reset while one does, and signalled early to ask a running one to stop. Because of
 * that double meaning, threadRunning tells separately whether the thread is still busy.
 */
#include "protocol/session_worker.h"

#include <chrono>
#include <system_error>
#include <variant>

#include "catalogue/message_catalogue.h"
#include "common/posted_failure.h"
#include "devicelink/device_discovery.h"
#include "protocol/command_loops.h"

namespace vz {
namespace {

constexpr auto kSessionEndPause = std::chrono::milliseconds(500);

// The opening line of a command session.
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

// The request's flow, with the port to TBoot open.
struct FlowOf {
    CTBootProtocol& protocol;

    Status operator()(const DownloadRequest& r) const { return RunDownloadFlow(protocol, r); }
    Status operator()(const UploadRequest& r) const { return RunUploadFlow(protocol, r); }
    Status operator()(const UploadJobFlow& r) const { return r.run(protocol); }
    // The one flow that takes its request by non-const reference, so the variant passed to
    // std::visit must be modifiable.
    Status operator()(EraseSelection& r) const { return RunEraseFlow(protocol, r); }
    Status operator()(const GetInfoRequest& r) const { return RunGetInfoFlow(protocol, r); }
};

// Once per command session: which reply rule its reads follow.
void LogReplyMode(SessionServices& services) {
    const ReplyMode& mode = services.replyMode;
    services.reporter.Log(mode.fast ? MsgF(msg::kReplyModeFast, mode.gapMs)
                                    : Msg(msg::kReplyModeDefault));
}

// Takes the gate for a session; after the owner's stop request it stays signalled.
void TakeGate(SessionEvents& events) {
    // StopSession sets stopHeld before it signals the gate. An owner's stop that lands after this
    // reset is therefore either seen by the test below or signals the gate itself; testing first
    // and resetting afterwards could wipe it out.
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
    // StartSession has already taken the gate for the thread it starts. Taking it again here would
    // reset a view's stop that came in between, which stopHeld does not record.
    if (!services.events.gateTakenForThread.exchange(false)) TakeGate(services.events);
    reporter.ProgressBegin();
    reporter.Progress(0);
    if (!loadStages) return {};
    ResidentTBoot& resident = services.residentTBoot;
    resident.welcome = residentTBootWelcome;
    // Cleared first, so that a value left from an earlier session cannot skip LoadTBoot below.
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

// An alternative of SessionRequest that no overload accepts fails the build here instead of
// running under a wrong task.
TaskMode TaskOf(const SessionRequest& request) {
    struct Task {
        TaskMode operator()(const DownloadRequest&) const { return task_mode::kDownload; }
        TaskMode operator()(const UploadRequest&) const { return task_mode::kUploadPartition; }
        TaskMode operator()(const UploadJobFlow&) const { return task_mode::kUploadJob; }
        TaskMode operator()(const EraseSelection&) const { return task_mode::kErase; }
        TaskMode operator()(const GetInfoRequest&) const { return task_mode::kGetInfo; }
    };
    return std::visit(Task{}, request);
}

Status RunCommandSession(DeviceSession& session, SessionRequest request) {
    SessionServices& services = session.services;
    session.protocol.BeginSession();

    const TaskMode taskMode = TaskOf(request);
    session.state.taskMode = taskMode;
    const auto* jobFlow = std::get_if<UploadJobFlow>(&request);
    // Stays the result of an upload job without a flow, which skips the connection but still
    // passes the pause and the closing below.
    Status done = Fail(Fault::BadInput);
    if (jobFlow == nullptr || jobFlow->run) {
        const MessageId line = OpeningLine(taskMode);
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
        done = std::visit(FlowOf{session.protocol}, request);
        // A finished download ends with "reboot": its TBoot is gone.
        if (done && taskMode == task_mode::kDownload) {
            services.residentTBoot.usbPath.clear();
            session.state.tbootReady = false;
        }
    }

    // A failed flow comes through here as well; only a stop seen before connecting and a failed
    // connection return earlier.
    std::this_thread::sleep_for(kSessionEndPause);
    services.channel.PurgeForSessionEnd();
    services.channel.Close();
    return done;
}

Status SessionThread(DeviceSession& session, SessionRequest request) {
    SessionServices& services = session.services;
    // On failure OpenSessionThread has already removed the bar and freed the gate, so this return
    // needs no ending of its own.
    if (Status opened = OpenSessionThread(services, !session.state.tbootReady, true); !opened) {
        return opened;
    }
    Status done = RunCommandSession(session, std::move(request));
    if (!done) {
        EndSessionThreadAfterFailure(services);
        return done;
    }
    EndSessionThread(services);
    return {};
}

bool StartSession(DeviceSession& session, TaskMode job, std::thread& thread, SessionBody body) {
    ManualResetEvent& gate = session.services.events.protocolProcess;
    if (!session.Idle()) {
        session.services.reporter.ShowMessage(Msg(msg::kTaskAlreadyRunning));
        return false;
    }
    // The previous session's thread has returned; joining it only collects it.
    if (thread.joinable()) thread.join();

    TakeGate(session.services.events);
    session.services.events.gateTakenForThread = true;
    session.state.taskMode = job;
    session.state.tbootReady = false;
    // Set before the thread exists, so Idle answers false from here on and the new thread cannot
    // clear the flag before it is set.
    session.threadRunning = true;
    // Replaces the previous session's outcome, so a reader during the run does not take it for
    // this one's.
    session.SetLastResult(Fail(Fault::Device));
    try {
        thread = std::thread([&session, body = std::move(body)] {
            // threadRunning falls last: once Idle is true, another start may join this thread and
            // a waiting front end may read the result, so both the result and the scratch release
            // must be done by then.
            session.SetLastResult(body(session));
            session.services.scratch.Release();
            session.threadRunning = false;
        });
    } catch (const std::system_error&) {
        // Undoes the start. A gateTakenForThread left true would make the next OpenSessionThread
        // skip taking the gate.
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
    // A view whose task is not the session's leaves the gate alone. stopHeld stays untouched, so
    // this stop ends with the session: the next TakeGate resets it.
    if (session.state.taskMode.load() == *viewTask) events.protocolProcess.Set();
}

bool StartSession(DeviceSession& session, SessionRequest request, std::thread& thread) {
    const TaskMode task = TaskOf(request);
    return StartSession(session, task, thread,
                        [request = std::move(request)](DeviceSession& s) mutable {
                            return SessionThread(s, std::move(request));
                        });
}

void MarkTaskWithoutSession(DeviceSession& session, TaskMode task) {
    if (session.Idle()) {
        session.state.taskMode = task;
    }
}

SessionSettings DeviceSession::Settings() const {
    // ApplySettings writes the same five values back; a setting added to one belongs in the other
    // too.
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
