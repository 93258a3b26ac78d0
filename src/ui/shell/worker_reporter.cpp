/*
 * Brings log lines, progress and message boxes from the calling thread to the user-interface
 * thread. Lines and progress become heap events that go through Deliver, which sends them at once
 * or posts them; boxes go through RunOnUiThread, and a question brings its answer back. The
 * receiver is shared between threads under mutex_, while closed_ is an atomic that can be read
 * without it.
 */
#include "ui/shell/worker_reporter.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <QThread>
#include <QWidget>
#include <memory>

#include "ui/packs/language_pack.h"
#include "ui/views/ui_thread.h"

namespace vz::ui {

std::atomic<int> LogLineEvent::live_{0};

LogLineEvent::LogLineEvent(QString text, LineMode mode)
    : QEvent(worker_event::kLogLine), text_(std::move(text)), mode_(mode) {
    live_.fetch_add(1);
}

LogLineEvent::~LogLineEvent() {
    live_.fetch_sub(1);
}

int LogLineEvent::LiveCount() {
    return live_.load();
}

namespace {

// Copies the bytes by length, so the view needs no closing zero and may end before the event is
// read.
QString Utf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString CaptionOrTitle(std::string_view caption) {
    if (!caption.empty()) return Utf8(caption);
    const QString title = Text(msg::kAppTitle);
    return title.isEmpty() ? QStringLiteral("Vezodeviru") : title;
}

}  // namespace

CWorkerReporter::CWorkerReporter(QObject* parent) : QObject(parent) {}

CWorkerReporter::~CWorkerReporter() = default;

void CWorkerReporter::SetReceiver(QObject* receiver) {
    std::lock_guard lock(mutex_);
    receiver_ = receiver;
}

void CWorkerReporter::ReceiveDelivered() const {
    std::lock_guard lock(mutex_);
}

// closed_ is never set back, so a later SetReceiver does not start delivery again. Events already
// posted stay in Qt's queue.
void CWorkerReporter::Close() {
    closed_.store(true);
    SetReceiver(nullptr);
}

// Compares with the thread this object lives in, which is why the place of its creation matters.
bool CWorkerReporter::OnUiThread() const {
    return QThread::currentThread() == thread();
}

// Takes over the event on every path: deleted here, or handed to Qt's queue.
void CWorkerReporter::Deliver(QEvent* event) {
    if (OnUiThread()) {
        // Only this thread changes the receiver, so it cannot go away during the call.
        QObject* receiver = nullptr;
        {
            // The lock covers only the copy. mutex_ is not recursive, so a handler that calls
            // ReceiveDelivered during sendEvent would deadlock if it were still held.
            std::lock_guard lock(mutex_);
            receiver = receiver_;
        }
        if (receiver != nullptr && !closed_.load()) QCoreApplication::sendEvent(receiver, event);
        delete event;
        return;
    }
    // Held over both the check and the post, so SetReceiver(nullptr) cannot finish in between and
    // let the receiver be destroyed before postEvent uses it.
    std::lock_guard lock(mutex_);
    if (receiver_ == nullptr || closed_.load()) {
        delete event;
        return;
    }
    // Qt keeps posted events in order and deletes them after delivery, or with the receiver.
    QCoreApplication::postEvent(receiver_, event);
}

void CWorkerReporter::OnLog(std::string_view text, LineMode mode) {
    Deliver(new LogLineEvent(Utf8(text), mode));
}

void CWorkerReporter::ProgressBegin() {
    Deliver(new QEvent(worker_event::kProgressBegin));
}

void CWorkerReporter::Progress(int value) {
    Deliver(new ProgressPosEvent(value));
}

void CWorkerReporter::ProgressEnd() {
    Deliver(new QEvent(worker_event::kProgressEnd));
}

// Null when there is no receiver or it is not a widget; the box then opens without a parent.
QWidget* CWorkerReporter::DialogParent() const {
    std::lock_guard lock(mutex_);
    return qobject_cast<QWidget*>(receiver_);
}

void CWorkerReporter::RunOnUiThread(const std::function<void()>& f) {
    // Queued to this object, so a call for a reporter that went away is dropped, not run.
    RunOnThreadOf(this, f);
}

// The lambda borrows body and title from this stack frame, so the call must be over or dropped
// before this returns.
void CWorkerReporter::OnMessage(std::string_view text, MessageIcon icon, std::string_view caption) {
    if (closed_.load()) return;
    const QString body = Utf8(text);
    const QString title = CaptionOrTitle(caption);
    RunOnUiThread([&] { ShowModalMessage(DialogParent(), body, icon, title); });
}

bool CWorkerReporter::OnQuestion(std::string_view text, MessageIcon icon,
                                 std::string_view caption) {
    if (closed_.load()) return false;
    const QString body = Utf8(text);
    const QString title = CaptionOrTitle(caption);
    // Starts as No, so a question that is dropped before it is shown counts as refused.
    bool yes = false;
    RunOnUiThread([&] { yes = AskModalQuestion(DialogParent(), body, icon, title); });
    return yes;
}

namespace {}  // namespace

void FitCaption(QMessageBox& box) {
    // A box sizes itself to its text; a short text would cut the caption in the title bar.
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (grid == nullptr) return;
    // Reads the window title, so the caption must be set before the call; one 80 pixels wide gives
    // 80 + 140 = 220.
    const int width = box.fontMetrics().horizontalAdvance(box.windowTitle()) + 140;
    // An empty row below the last, across all columns: it adds no height but sets a least width.
    // The layout owns the spacer.
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

namespace {

QMessageBox::Icon BoxIcon(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Information:
            return QMessageBox::Information;
        case MessageIcon::Warning:
            return QMessageBox::Warning;
        case MessageIcon::Error:
            return QMessageBox::Critical;
        case MessageIcon::Question:
            return QMessageBox::Question;
    }
    return QMessageBox::Information;
}

}  // namespace

void CWorkerReporter::ShowModalMessage(QWidget* parent, const QString& text, MessageIcon icon,
                                       const QString& caption) {
    QMessageBox box(BoxIcon(icon), caption, text, QMessageBox::Ok, parent);
    FitCaption(box);
    box.exec();
}

bool CWorkerReporter::AskModalQuestion(QWidget* parent, const QString& text, MessageIcon icon,
                                       const QString& caption) {
    QMessageBox box(BoxIcon(icon), caption, text, QMessageBox::Yes | QMessageBox::No, parent);
    // Enter on an untouched box must not agree to anything.
    box.setDefaultButton(QMessageBox::No);
    FitCaption(box);
    return box.exec() == QMessageBox::Yes;
}

}  // namespace vz::ui
