/*
 * Follows one device session from the lines it posts to its result, its log file and its banner.
 * SessionTracker is a small state machine: Begin resets it, OnLine picks file names and byte
 * counts out of the message texts, and End fixes the outcome and the reason of a failure.
 * CSessionLog works apart from it and expects Open, then Write, then Close, which adds the port to
 * the file's name. CResultArea keeps no session state of its own; Show reads the tracker and
 * repaints the banner. Lines are recognised by the catalogue texts of the active language, so
 * posted lines must be in that language too.
 */
#include "ui/shell/session_result.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <algorithm>

#include "catalogue/message_catalogue.h"
#include "common/text.h"
#include "formats/image_kind.h"
#include "ui/packs/language_pack.h"

namespace vz::ui {

namespace {

// The part of a catalogue text before its first placeholder: how a line of that message begins.
QString LeadOf(MessageId id) {
    const QString text = Text(id);
    const qsizetype at = text.indexOf(QLatin1Char('%'));
    return at < 0 ? text : text.left(at);
}

bool StartsWithLead(const QString& line, MessageId id) {
    const QString lead = LeadOf(id);
    // An empty lead would match every line, so it counts as no match.
    return !lead.isEmpty() && line.startsWith(lead);
}

// Puts the values into the "%s" places from left to right. Values left over are dropped, and
// places left over stay in the text as they are.
QString Fill(MessageId id, const QStringList& values) {
    QString text = Text(id);
    for (const QString& value : values) {
        const qsizetype at = text.indexOf(QStringLiteral("%s"));
        if (at < 0) break;
        text.replace(at, 2, value);
    }
    return text;
}

}  // namespace

QString FormatDuration(std::chrono::milliseconds elapsed) {
    // Part seconds are cut off and a negative time counts as zero. For 3723000 ms the total is
    // 3723, which gives h = 1, m = 62 % 60 = 2 and s = 3, so "1:02:03".
    const long long total = std::max<long long>(0, elapsed.count() / 1000);
    const long long h = total / 3600;
    const long long m = (total / 60) % 60;
    const long long s = total % 60;
    if (h > 0) return QString::asprintf("%lld:%02lld:%02lld", h, m, s);
    return QString::asprintf("%02lld:%02lld", m, s);
}

QString FormatBytes(std::uint64_t bytes) {
    // The units are steps of 1024: 1023 stays "1023 B", while 3482 / 1024 is shown as "3.4 KiB".
    // MiB is the largest unit, so 2 GiB reads "2048.0 MiB".
    if (bytes < 1024) return QStringLiteral("%1 B").arg(bytes);
    const double kib = static_cast<double>(bytes) / 1024.0;
    if (kib < 1024.0) return QStringLiteral("%1 KiB").arg(kib, 0, 'f', 1);
    return QStringLiteral("%1 MiB").arg(kib / 1024.0, 0, 'f', 1);
}

void SessionTracker::Begin(std::uint64_t plannedBytes, Clock::time_point now) {
    *this = SessionTracker{};
    state_ = State::Running;
    start_ = now;
    planned_ = plannedBytes;
}

void SessionTracker::OnLine(const QString& text) {
    // Lines posted before Begin or after End change nothing, so a finished result stays as it was.
    if (state_ != State::Running) return;
    // This comes before the other tests because the line after a starting message is taken as a
    // name whatever it looks like.
    if (nameFollows_) {
        currentFile_ = QFileInfo(QDir::fromNativeSeparators(text)).fileName();
        // The partition as the image's name gives it, which is where the download writes it.
        std::uint32_t address = 0;
        currentPartition_ =
            QString::fromStdString(ParseImageFileName(currentFile_.toStdString(), address));
        nameFollows_ = false;
        return;
    }
    // Once a read has reported its progress, written bytes are no longer added; they would mix
    // with the read's own count.
    if (!reading_ && StartsWithLead(text, msg::kPortBytesWritten)) {
        bool ok = false;
        const long long n =
            text.mid(LeadOf(msg::kPortBytesWritten).size()).trimmed().toLongLong(&ok);
        // The rest of the line must be a plain number above zero. Each such line is an increment:
        // 4096 and then 512 give 4608.
        if (ok && n > 0) {
            // The clock for the speed starts with the first counted bytes, not with the session.
            if (bytesDone_ == 0) firstBytes_ = Clock::now();
            bytesDone_ += static_cast<std::uint64_t>(n);
        }
        return;
    }
    if (StartsWithLead(text, msg::kUploadProgress)) {
        // "uploaded: N, to upload: M, ...": the read's own count of its bytes.
        static const QRegularExpression numbers(QStringLiteral("(\\d+)\\D+(\\d+)"));
        // The match starts behind the lead, so digits within the lead cannot be taken for a count.
        const QRegularExpressionMatch m = numbers.match(text, LeadOf(msg::kUploadProgress).size());
        if (m.hasMatch()) {
            // The first progress line of a read restarts the speed clock. The counts here are
            // totals, so they replace bytesDone_ and the plan given to Begin instead of adding to
            // them.
            if (!reading_) firstBytes_ = Clock::now();
            reading_ = true;
            bytesDone_ = m.captured(1).toULongLong();
            planned_ = m.captured(2).toULongLong();
        }
        return;
    }
    // The path or inner file name follows the line that starts each image.
    if (StartsWithLead(text, msg::kFileNDownloadStarting) ||
        StartsWithLead(text, msg::kCombinedEntryStarting)) {
        nameFollows_ = true;
        return;
    }
    // Only lines that were not used as a name, a count or a starting message get here, so progress
    // lines never stand in as the reason of a failure.
    lastLine_ = text;
}

void SessionTracker::End(const Status& result, Clock::time_point now) {
    end_ = now;
    if (result.ok()) {
        state_ = State::Passed;
        return;
    }
    // A stop is an outcome of its own and leaves failureLine_ empty.
    state_ = result.fault() == Fault::Stopped ? State::Stopped : State::Failed;
    if (state_ != State::Failed) return;
    // The failure's own line and the device's reply it was judged on; the last line posted
    // only for a failure whose line went out in parts.
    const Failure& failure = result.failure();
    failureLine_ = QString::fromStdString(failure.text).trimmed();
    if (!failure.reply.empty()) {
        const QString reply = QString::fromStdString(MsgF(msg::kTBootReply, failure.reply.c_str()));
        failureLine_ =
            failureLine_.isEmpty() ? reply : failureLine_ + QStringLiteral(" · ") + reply;
    }
    if (failureLine_.isEmpty()) failureLine_ = lastLine_;
}

std::chrono::milliseconds SessionTracker::Elapsed(Clock::time_point now) const {
    if (state_ == State::Idle) return {};
    // A running session is measured up to now; an ended one keeps the time that End recorded.
    const Clock::time_point until = state_ == State::Running ? now : end_;
    return std::chrono::duration_cast<std::chrono::milliseconds>(until - start_);
}

QString SessionTracker::Headline() const {
    switch (state_) {
        case State::Idle:
            return {};
        case State::Running:
            return Text(msg::kSessionResultRunning);
        case State::Passed:
            return Text(msg::kSessionResultPassed);
        case State::Failed:
            return Text(msg::kSessionResultFailed);
        case State::Stopped:
            return Text(msg::kSessionResultStopped);
    }
    return {};
}

int SessionTracker::Percent() const {
    if (planned_ == 0) return -1;
    // The count is capped at the plan, so the result stays within 100. Multiplying first keeps the
    // integer division from giving 0: 50 of 200 is 5000 / 200 = 25.
    return static_cast<int>(std::min<std::uint64_t>(bytesDone_, planned_) * 100 / planned_);
}

QString SessionTracker::ProgressLine(Clock::time_point now) const {
    if (state_ != State::Running || bytesDone_ == 0) return {};
    // The loader stages before the first counted write say nothing about the write speed.
    const auto sending = std::chrono::duration_cast<std::chrono::milliseconds>(now - firstBytes_);
    // The floor of one millisecond avoids a division by zero when asked at the very moment of the
    // first bytes.
    const double seconds = std::max(0.001, static_cast<double>(sending.count()) / 1000.0);
    const double speed = static_cast<double>(bytesDone_) / seconds;
    // A speed measured over the first packets only would promise nonsense.
    const bool measured = sending >= std::chrono::seconds(1);
    const QString unknown = QStringLiteral("…");
    const QString perSecond = measured ? FormatBytes(static_cast<std::uint64_t>(speed)) : unknown;
    // Without a plan the written bytes are only the commands'.
    if (planned_ == 0) return {};
    // Without the cap, planned_ - done would wrap around to a huge unsigned number once more bytes
    // than planned are counted.
    const std::uint64_t done = std::min(bytesDone_, planned_);
    // With 2 MiB done in 4 s the speed is 524288 bytes per second; of 10 MiB planned, 8 MiB are
    // left, which takes 16 s and is shown as "00:16".
    const auto left = std::chrono::milliseconds(
        static_cast<long long>(static_cast<double>(planned_ - done) / speed * 1000.0));
    const QString leftText = measured ? FormatDuration(left) : unknown;
    if (reading_) {
        return Fill(msg::kSessionReadingProgress,
                    {FormatBytes(done), FormatBytes(planned_), perSecond, leftText});
    }
    QString file = currentFile_.isEmpty() ? QStringLiteral("-") : currentFile_;
    // With a known partition the file name goes in brackets behind it; before any name has come, a
    // dash stands for the file.
    if (!currentPartition_.isEmpty()) file = currentPartition_ + QStringLiteral(" (") + file + ')';
    return Fill(msg::kSessionWritingProgress,
                {file, FormatBytes(done), FormatBytes(planned_), perSecond, leftText});
}

QString CSessionLog::LogFolder(const QString& programFolder) {
    const QString own = QDir(programFolder).filePath(QStringLiteral("log"));
    // mkpath also succeeds for a folder that already exists, so whether it can be written to is
    // asked separately.
    if (QDir().mkpath(own) && QFileInfo(own).isWritable()) return own;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QString fallback = QDir(data).filePath(QStringLiteral("log"));
    QDir().mkpath(fallback);
    return fallback;
}

void CSessionLog::RemoveOld(const QString& folder, std::chrono::hours maxAge) {
    const QDateTime limit = QDateTime::currentDateTime().addSecs(
        -std::chrono::duration_cast<std::chrono::seconds>(maxAge).count());
    // The name pattern keeps other files in the folder out of the clean-up. Age goes by the last
    // change of the file, not by the time in its name.
    const QFileInfoList files =
        QDir(folder).entryInfoList({QStringLiteral("session_*.log")}, QDir::Files);
    for (const QFileInfo& file : files) {
        if (file.lastModified() < limit) QFile::remove(file.filePath());
    }
}

bool CSessionLog::Open(const QString& folder, const QDateTime& started) {
    problem_.clear();
    // The inner quotes keep "session_" and ".log" from being read as date codes. Milliseconds in
    // the name keep sessions started within the same second apart.
    path_ = QDir(folder).filePath(
        started.toString(QStringLiteral("'session_'yyyyMMdd-HHmmss-zzz'.log'")));
    file_ = std::make_unique<QFile>(path_);
    if (!file_->open(QIODevice::WriteOnly | QIODevice::Text)) {
        problem_ = file_->errorString();
        // Without a file, Write does nothing and Close only returns the path, so callers may go on
        // after a failed Open.
        file_.reset();
        return false;
    }
    return true;
}

void CSessionLog::Write(const QString& stampedLine) {
    // The file is open in text mode, so on Windows the line break is written as "\r\n".
    if (file_) file_->write((stampedLine + QLatin1Char('\n')).toUtf8());
}

QString CSessionLog::Close(const QString& portName) {
    if (!file_) return path_;
    // Closed before the rename below, since Windows does not rename a file that is still open this
    // way.
    file_->close();
    file_.reset();
    // The port's own name, without its folder, as a file name can hold it.
    QString port = QFileInfo(QDir::fromNativeSeparators(portName)).fileName();
    port.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
    if (port.isEmpty()) return path_;
    QString named = path_;
    // The last four characters are ".log", so the port goes in front of them: "session_X.log"
    // becomes "session_X_COM3.log".
    named.insert(named.size() - 4, QLatin1Char('_') + port);
    // rename does not overwrite an existing file. When it fails, the log keeps its first name and
    // that path is returned.
    if (QFile::rename(path_, named)) path_ = named;
    return path_;
}

CResultArea::CResultArea(QWidget* parent)
    : QFrame(parent), headline_(new QLabel), detail_(new QLabel), log_(new QLabel) {
    setObjectName(QStringLiteral("resultArea"));
    setFrameShape(QFrame::StyledPanel);
    // Without this the frame would not paint the window colour that Show sets for each state.
    setAutoFillBackground(true);
    headline_->setObjectName(QStringLiteral("resultHeadline"));
    detail_->setObjectName(QStringLiteral("resultDetail"));
    log_->setObjectName(QStringLiteral("resultLogFile"));
    QFont big = headline_->font();
    big.setPixelSize(26);
    big.setBold(true);
    headline_->setFont(big);
    QFont middle = detail_->font();
    middle.setPixelSize(15);
    detail_->setFont(middle);
    detail_->setWordWrap(true);
    // A serial number or a log file's name is copied from here.
    detail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    log_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Device replies and file names are shown letter by letter; automatic detection could take a
    // "<" in them for markup.
    for (QLabel* label : {headline_, detail_, log_}) label->setTextFormat(Qt::PlainText);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 6, 10, 6);
    layout->setSpacing(2);
    // The labels were made without a parent; adding them to this frame's layout makes the frame
    // their owner.
    layout->addWidget(headline_);
    layout->addWidget(detail_);
    layout->addWidget(log_);
    hide();
}

void CResultArea::Show(const SessionTracker& tracker, const QString& logLine,
                       const QString& answer) {
    using State = SessionTracker::State;
    const State state = tracker.state();
    // The light blue stays for a running session; each of the three outcomes replaces both
    // colours.
    QColor back(0xE3, 0xEE, 0xFA);
    QColor fore(0x10, 0x3A, 0x70);
    if (state == State::Passed) {
        back = QColor(0x1E, 0x8E, 0x3E);
        fore = Qt::white;
    } else if (state == State::Failed) {
        back = QColor(0xC6, 0x28, 0x28);
        fore = Qt::white;
    } else if (state == State::Stopped) {
        back = QColor(0x70, 0x70, 0x70);
        fore = Qt::white;
    }
    // The labels inherit the text colour from the frame's palette, so one palette colours the
    // whole banner.
    QPalette colours = palette();
    colours.setColor(QPalette::Window, back);
    colours.setColor(QPalette::WindowText, fore);
    setPalette(colours);
    const QString elapsed = Fill(msg::kSessionElapsed, {FormatDuration(tracker.Elapsed())});
    headline_->setText(tracker.Headline() + QStringLiteral("    ") + elapsed);
    if (state == State::Running) {
        detail_->setText(tracker.ProgressLine());
    } else {
        // A stopped session has no failure line, so its detail label is empty and gets hidden
        // below.
        detail_->setText(state == State::Passed ? answer : tracker.failureLine());
    }
    detail_->setVisible(!detail_->text().isEmpty());
    log_->setText(logLine);
    log_->setVisible(!logLine.isEmpty());
    show();
}

QString CResultArea::headline() const {
    return headline_->text();
}

QString CResultArea::detail() const {
    return detail_->text();
}

QString CResultArea::logLine() const {
    return log_->text();
}

}  // namespace vz::ui
