#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <mutex>

#include "common/reporter.h"

class QMessageBox;

namespace vz::ui {

// The four worker messages as Qt events, numbered like the window messages they stand for.
namespace worker_event {
inline constexpr QEvent::Type kLogLine = static_cast<QEvent::Type>(QEvent::User + 1);
inline constexpr QEvent::Type kProgressPos = static_cast<QEvent::Type>(QEvent::User + 2);
inline constexpr QEvent::Type kProgressBegin = static_cast<QEvent::Type>(QEvent::User + 3);
inline constexpr QEvent::Type kProgressEnd = static_cast<QEvent::Type>(QEvent::User + 4);
}  // namespace worker_event

// A log line; the event owns its text, so whoever ends the event's life frees it, also when
// the receiver never sees it.
class LogLineEvent final : public QEvent {
  public:
    LogLineEvent(QString text, LineMode mode);
    ~LogLineEvent() override;
    LogLineEvent(const LogLineEvent&) = delete;
    LogLineEvent& operator=(const LogLineEvent&) = delete;

    const QString& text() const { return text_; }
    LineMode mode() const { return mode_; }

    // Events alive in the process, so tests can see that every line is freed exactly once.
    static int LiveCount();

  private:
    QString text_;
    LineMode mode_;
    static std::atomic<int> live_;
};

class ProgressPosEvent final : public QEvent {
  public:
    explicit ProgressPosEvent(int value) : QEvent(worker_event::kProgressPos), value_(value) {}
    int value() const { return value_; }

  private:
    int value_;
};

// The desktop program's Reporter. Calls from a worker thread post events to the receiver (the
// main frame) and never wait for it; calls on the user-interface thread deliver at once, so
// that a long operation there shows its lines while it runs. Message boxes and questions from
// a worker run on the user-interface thread while the worker waits for the answer.
// Create it on the user-interface thread; it must outlive every thread that reports to it.
class CWorkerReporter : public QObject, public Reporter {
    Q_OBJECT

  public:
    explicit CWorkerReporter(QObject* parent = nullptr);
    ~CWorkerReporter() override;

    // User-interface thread only. With no receiver log lines and progress are dropped and the
    // modal boxes have no parent. A receiver that goes away must reset this first.
    void SetReceiver(QObject* receiver);
    // Called by the receiver before it looks at any event. A worker posts under our lock, and
    // taking it here makes the hand-over through Qt's queue, whose locks the thread checkers
    // cannot see, visible to them.
    void ReceiveDelivered() const;
    // From now on everything is dropped and questions answer No (the program is ending).
    void Close();

    void ProgressBegin() override;
    void Progress(int value) override;
    void ProgressEnd() override;

  protected:
    void OnLog(std::string_view text, LineMode mode) override;
    void OnMessage(std::string_view text, MessageIcon icon, std::string_view caption) override;
    bool OnQuestion(std::string_view text, MessageIcon icon, std::string_view caption) override;

    // The modal boxes themselves, on the user-interface thread; tests replace them.
    virtual void ShowModalMessage(QWidget* parent, const QString& text, MessageIcon icon,
                                  const QString& caption);
    virtual bool AskModalQuestion(QWidget* parent, const QString& text, MessageIcon icon,
                                  const QString& caption);

  private:
    void Deliver(QEvent* event);
    bool OnUiThread() const;
    QWidget* DialogParent() const;
    void RunOnUiThread(const std::function<void()>& f);

    mutable std::mutex mutex_;  // orders SetReceiver against posting
    QObject* receiver_ = nullptr;
    std::atomic<bool> closed_{false};
};

// Widens a message box so that its caption shows whole.
void FitCaption(QMessageBox& box);

}  // namespace vz::ui
