#include "ui/views/ui_thread.h"

#include <QObject>
#include <QThread>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace vz::ui {

void RunOnThreadOf(QObject* context, const std::function<void()>& f) {
    if (context == nullptr || QThread::currentThread() == context->thread()) {
        f();
        return;
    }
    // The worker waits on our own lock, not on Qt's, so that the hand-over stays visible to
    // the thread checkers, which do not see into Qt's. The posted call's token is destroyed
    // when the call has run or when Qt dropped it; either way the worker goes on.
    struct Completion {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    struct Token {
        explicit Token(std::shared_ptr<Completion> c) : completion(std::move(c)) {}
        Token(const Token&) = delete;
        Token& operator=(const Token&) = delete;
        ~Token() {
            {
                std::lock_guard lock(completion->mutex);
                completion->done = true;
            }
            completion->changed.notify_all();
        }
        std::shared_ptr<Completion> completion;
    };
    auto completion = std::make_shared<Completion>();
    auto token = std::make_shared<Token>(completion);
    QMetaObject::invokeMethod(
        context, [&f, token]() { f(); }, Qt::QueuedConnection);
    token.reset();
    std::unique_lock lock(completion->mutex);
    completion->changed.wait(lock, [&] { return completion->done; });
}

}  // namespace vz::ui
