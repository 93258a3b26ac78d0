#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "common/result.h"
#include "protocol/boot_rom_stage.h"
#include "protocol/session_context.h"
#include "protocol/tboot_protocol.h"

namespace vz {

// A protocol session's world: its state, the services and the command context. The desktop
// program holds one; each command-line task and station unit has its own; tests make their own
// around a scripted or simulated device.
struct DeviceSession {
    DeviceSession(SessionServices s) : services(std::move(s)), protocol(state, services) {}
    SessionState state;
    SessionServices services;
    CTBootProtocol protocol;
    // True from StartSession until its thread has returned. A stopped session sets the gate
    // before its loop notices the stop, so the gate alone cannot tell that the thread is gone.
    std::atomic<bool> threadRunning{false};

    // What the last thread started by StartSession returned, for a front end that waits for
    // the session and reports its outcome; a failure's kind tells a stopped session from a
    // failed one. A failure until the first thread has returned.
    Status LastResult() const {
        std::lock_guard lock(lastResultMutex_);
        return lastResult_;
    }
    void SetLastResult(Status result) {
        std::lock_guard lock(lastResultMutex_);
        lastResult_ = std::move(result);
    }

    // What the front ends ask of the session's state instead of reading its gate. Idle: no
    // session runs, the gate is free and no stopped session's thread is still ending.
    // StopRequested: the gate is signalled, which inside a session is its stop request (and
    // while none runs, the free gate).
    bool Idle() const { return services.events.protocolProcess.IsSet() && !threadRunning.load(); }
    bool StopRequested() const { return services.events.StopRequested(); }

    // The settings the next session uses.
    SessionSettings Settings() const;
    // Replaces them while the session is idle; while one runs, shows message 221 and keeps
    // them as they are (BadInput).
    Status ApplySettings(const SessionSettings& settings);

  private:
    mutable std::mutex lastResultMutex_;
    Status lastResult_ = Fail(Fault::Device);
};

// One command session with TBoot for request: the session's task becomes the request's, then
// it connects, runs the request's flow and closes the port. Every failure has posted its lines,
// except that of an upload job without a flow (BadInput), which connects nowhere and posts
// nothing.
Status RunCommandSession(DeviceSession& session, SessionRequest request);

// A session thread's opening: takes the gate, shows the progress bar at 0 and, when loadStages,
// brings up TLoader and TBoot. A failed stage ends the thread's progress, frees the gate and
// posts line 400 or 401; the stage's failure then. residentTBootWelcome: a board that still
// runs the TBoot this session loaded on it is used as it is (a download loads its own).
Status OpenSessionThread(SessionServices& services, bool loadStages,
                         bool residentTBootWelcome = false);
// A session thread's ends: the bar removed and the gate free; after a failure the bar goes to
// 0 first. Both answer 0.
int EndSessionThread(SessionServices& services);
int EndSessionThreadAfterFailure(SessionServices& services);

// The erase and get-information sessions' thread body: the loader stages unless TBoot is
// ready, then the command session for request.
Status SessionThread(DeviceSession& session, SessionRequest request);

// A session thread's body: SessionThread, or a job that prepares files around its sessions.
// Its result becomes the session's LastResult.
using SessionBody = std::function<Status(DeviceSession&)>;

// The views' start of a job: refuses with message 221 while a session runs (or a stopped one
// has not ended yet); else takes the gate and starts body on a thread of its own, kept in
// thread. The session's task becomes job's, and TBoot counts as not ready until a sequence of
// this job has exchanged the table. True when started.
bool StartSession(DeviceSession& session, TaskMode job, std::thread& thread, SessionBody body);
// The same for one request on SessionThread (the erase and get-information starts).
bool StartSession(DeviceSession& session, SessionRequest request, std::thread& thread);

// A task that runs without a device session (merge, split) marks itself as the session's task
// while no session runs, so that the views' Stop and the frames find it.
void MarkTaskWithoutSession(DeviceSession& session, TaskMode task);

// Who asks a session to stop, which decides the sessions the request reaches.
class StopRequest {
  public:
    // A view's, from its Stop or from the main frame leaving it: the session of the view's
    // task, while it runs. The bar goes at once, whichever session runs, except for the erase
    // view.
    static StopRequest ForView(TaskMode taskMode) { return StopRequest(taskMode, true); }
    // The session owner's (Ctrl-C, the station's stop, the program closing): whatever the
    // session runs now and every session it starts later, so that a request made before a
    // session has taken the gate is not lost. The bar stays until the session ends it.
    static StopRequest ForOwner() { return StopRequest(std::nullopt, true); }
    // The owner's end of a device wait that ran past its budget: held like the owner's
    // request, but nobody asked for it, so SessionEvents::stopAsked stays as it is.
    static StopRequest ForDeviceWait() { return StopRequest(std::nullopt, false); }

    const std::optional<TaskMode>& viewTask() const { return viewTask_; }
    bool asked() const { return asked_; }

  private:
    StopRequest(std::optional<TaskMode> viewTask, bool asked)
        : viewTask_(viewTask), asked_(asked) {}
    std::optional<TaskMode> viewTask_;
    bool asked_;
};

// The stop of every front end: signals the session gate, which every wait of a session tests
// (the device wait, the stages' and TBoot's reply waits, the loops between commands). Safe from
// any thread at any time.
void StopSession(DeviceSession& session, const StopRequest& request);

}  // namespace vz
