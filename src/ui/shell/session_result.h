#pragma once

#include <QDateTime>
#include <QFile>
#include <QFrame>
#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>

#include "common/result.h"

class QLabel;

namespace vz::ui {

// What one device session did, as the operator reads it: how it ended, how long it took, the
// file being written and the bytes sent so far, fed from the lines the session posts.
class SessionTracker {
  public:
    using Clock = std::chrono::steady_clock;
    enum class State { Idle, Running, Passed, Failed, Stopped };

    // plannedBytes: what the session will send over the port, 0 when not known.
    void Begin(std::uint64_t plannedBytes, Clock::time_point now = Clock::now());
    void OnLine(const QString& text);
    void End(const Status& result, Clock::time_point now = Clock::now());

    State state() const { return state_; }
    bool running() const { return state_ == State::Running; }
    std::uint64_t bytesDone() const { return bytesDone_; }
    std::uint64_t plannedBytes() const { return planned_; }
    const QString& currentFile() const { return currentFile_; }
    // The line that tells why a failed session failed.
    const QString& failureLine() const { return failureLine_; }
    std::chrono::milliseconds Elapsed(Clock::time_point now = Clock::now()) const;

    // "√ PASSED", "× FAILED", ... in the active language.
    QString Headline() const;
    // While running: the file written (or the read), bytes done of planned, speed and time
    // left; empty before bytes flow and for a session without a plan.
    QString ProgressLine(Clock::time_point now = Clock::now()) const;
    // Percent of the planned bytes sent, or -1 when nothing is planned.
    int Percent() const;

  private:
    State state_ = State::Idle;
    Clock::time_point start_{};
    Clock::time_point end_{};
    Clock::time_point firstBytes_{};
    std::uint64_t planned_ = 0;
    std::uint64_t bytesDone_ = 0;
    bool nameFollows_ = false;
    bool reading_ = false;  // an upload: its own lines count the bytes read
    QString currentFile_;
    QString currentPartition_;
    QString failureLine_;
    QString lastLine_;
};

// "00:42", "1:02:03".
QString FormatDuration(std::chrono::milliseconds elapsed);
// "512 B", "3.4 KiB", "12.0 MiB".
QString FormatBytes(std::uint64_t bytes);

// One session's log file in the program's log folder, named by its start time and port.
class CSessionLog {
  public:
    // The folder the session logs go to: "log" in the program folder, or in the user's data
    // folder when the program folder cannot be written. Created when missing.
    static QString LogFolder(const QString& programFolder);
    // Removes the session logs older than maxAge from the folder.
    static void RemoveOld(const QString& folder, std::chrono::hours maxAge);

    // Starts a file; false (and problem() says why) when it cannot be written.
    bool Open(const QString& folder, const QDateTime& started);
    void Write(const QString& stampedLine);
    // Names the file after the port the session used, and closes it; the final path.
    QString Close(const QString& portName);
    const QString& path() const { return path_; }
    const QString& problem() const { return problem_; }

  private:
    std::unique_ptr<QFile> file_;
    QString path_;
    QString problem_;
};

// The banner of a device view: the result in large type, a word and a symbol with its colour,
// the time taken, the reason of a failure or the progress of a running session, and the log
// file's name. Hidden until the view's first session.
class CResultArea : public QFrame {
    Q_OBJECT

  public:
    explicit CResultArea(QWidget* parent = nullptr);

    // answer: what a passed session found out, shown in place of a failure's reason.
    void Show(const SessionTracker& tracker, const QString& logLine, const QString& answer = {});

    QString headline() const;
    QString detail() const;
    QString logLine() const;

  private:
    QLabel* headline_;
    QLabel* detail_;
    QLabel* log_;
};

}  // namespace vz::ui
