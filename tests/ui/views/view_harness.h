/*
 * Lets a view test pause a worker thread at a known log line and look at the state it left, around
 * a session built from in-memory parts. A test names the line through the reporter before starting
 * work, the logging thread then blocks inside the log call, and the test lets it go. The harness
 * ties reporter, channel, events and images to one session and its view context.
 */
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

#include "devicelink/uart_comm.h"
#include "protocol/session_worker.h"
#include "support/recording_reporter.h"
#include "ui/view_context.h"

namespace vz::test {

// Records message captions too, and can hold a worker at a chosen log line until released.
class ViewReporter : public RecordingReporter {
  public:
    std::vector<std::string> Captions() const {
        std::lock_guard lock(mutex_);
        return captions_;
    }
    void HoldAt(std::string line) {
        std::lock_guard lock(mutex_);
        holdAt_ = std::move(line);
        released_ = false;
    }
    void Release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        cv_.notify_all();
    }

  protected:
    void OnLog(std::string_view text, LineMode mode) override {
        RecordingReporter::OnLog(text, mode);
        std::unique_lock lock(mutex_);
        // The base class has recorded the line by now, so it is visible while the thread waits.
        // Waiting gives up mutex_, which Release and Captions need.
        if (!holdAt_.empty() && text == holdAt_) cv_.wait(lock, [this] { return released_; });
    }
    void OnMessage(std::string_view text, MessageIcon icon, std::string_view caption) override {
        RecordingReporter::OnMessage(text, icon, caption);
        std::lock_guard lock(mutex_);
        captions_.emplace_back(caption);
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> captions_;
    std::string holdAt_;
    bool released_ = true;
};

// A device session and view context around a program folder, without a device.
struct ViewHarness {
    explicit ViewHarness(std::string programFolder)
        : session(
              SessionServices{reporter, channel, events, images, std::move(programFolder), {}, 0}),
          ctx{session, 2} {}

    ViewReporter reporter;
    CUartComm channel;
    SessionEvents events;
    LoadedImages images;
    // Members are built in declaration order, so this must stay below the four it is constructed
    // from.
    DeviceSession session;
    ui::ViewContext ctx;
};

}  // namespace vz::test
