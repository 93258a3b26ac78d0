#pragma once

#include <functional>

class QObject;

namespace vz::ui {

// Runs f on the thread of context: at once when called there, else queued to context while the
// calling worker waits. The wait also ends when Qt drops the call because context went away.
// The user-interface thread never waits for a worker, so this cannot deadlock.
void RunOnThreadOf(QObject* context, const std::function<void()>& f);

}  // namespace vz::ui
