#pragma once

#include <QWidget>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "protocol/session_worker.h"

namespace vz::ui {

// What the operation views share with the program: the process-wide session (its state,
// the one-session gate, the loaded images, the reporter that posts to the main frame and the
// program folder) and the account level of the logged-in user.
struct ViewContext {
    DeviceSession& session;
    int accountLevel = 0;
    // Worker threads of views that report through the session's reporter; the program waits
    // for them before it frees the reporter.
    std::shared_ptr<std::atomic<int>> runningJobs = std::make_shared<std::atomic<int>>(0);

    Reporter& reporter() const { return session.services.reporter; }
    const std::string& programFolder() const { return session.services.programFolder; }
    SessionEvents& events() const { return session.services.events; }
    LoadedImages& images() const { return session.services.images; }
};

// The form inside an operation view's frame. The frame owns the toolbar (toolbar resource of
// the frame's number) and hands its buttons to the view.
class OperationView : public QWidget {
  public:
    using QWidget::QWidget;
    virtual void OnCommand(int commandId) = 0;
    virtual bool IsCommandEnabled(int /*commandId*/) const { return true; }
    // A toolbar button shown pressed.
    virtual bool IsCommandChecked(int /*commandId*/) const { return false; }
    // The frame lost MDI activation.
    virtual void OnDeactivated() {}
    // Work runs that closing the program or leaving the view would cut short; the main frame
    // asks first, and after a Yes stops it with StopWork and waits until the view is idle.
    virtual bool IsBusy() const { return false; }
    virtual void StopWork() {}
};

// What a view's device session will send over the port, for its progress line.
class SessionSizeSource {
  public:
    virtual ~SessionSizeSource() = default;
    virtual std::uint64_t PlannedSessionBytes() const = 0;
};

// A view whose session ends with an answer the operator came for (a device variable); the
// result banner shows it beside the verdict, where it is seen without looking for it.
class SessionAnswerSource {
  public:
    virtual ~SessionAnswerSource() = default;
    virtual QString SessionAnswer() const = 0;
};

// The download view tells the status bar how many rows it lists and how many are checked.
class ListCountSource {
  public:
    virtual ~ListCountSource() = default;
    virtual int CheckedRowCount() const = 0;
    virtual int RowCount() const = 0;
};

}  // namespace vz::ui
