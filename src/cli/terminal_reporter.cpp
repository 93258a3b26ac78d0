/*
 * Writes log lines, messages, questions and a redrawn status area to one stream. The calls that
 * print take mutex_, directly or through Ask, and the Locked helpers expect it to be held. A call
 * that prints a line first erases the status area, writes its text, then lets DrawBarLocked put
 * the status back below. barShown_ and unitLinesShown_ record what was drawn, so clearing when
 * nothing is shown writes nothing.
 */
#include "cli/terminal_reporter.h"

#include <algorithm>
#include <iostream>

#include "common/log_stamp.h"
#include "common/text.h"
#include "platform/terminal.h"

namespace vz::cli {

// Only standard error can be tested for being a terminal here, so another stream starts without a
// bar and gets no cursor sequences.
TerminalReporter::TerminalReporter(std::FILE* err)
    : err_(err), progressBar_(err == stderr && platform::IsTerminal(platform::Stream::Error)) {}

TerminalReporter::~TerminalReporter() {
    std::lock_guard lock(mutex_);
    ClearBarLocked();
}

void TerminalReporter::ClearBarLocked() {
    for (; unitLinesShown_ > 0; --unitLinesShown_) std::fputs("\033[1A\033[2K", err_);
    if (!barShown_) return;
    std::fputs("\r\033[2K", err_);
    barShown_ = false;
}

void TerminalReporter::SetUnitLines(std::vector<std::string> lines) {
    std::lock_guard lock(mutex_);
    ClearBarLocked();
    unitLines_.clear();
    for (const std::string& line : lines) unitLines_.push_back(EscapeControlCharacters(line));
    lastWasLog_ = false;
    DrawBarLocked();
    std::fflush(err_);
}

void TerminalReporter::DrawBarLocked() {
    if (progressBar_) {
        for (const std::string& line : unitLines_) {
            std::fputs((line + "\n").c_str(), err_);
            // Counts the rows ClearBarLocked has to climb; it brings the count back to zero.
            ++unitLinesShown_;
        }
    }
    // Unit lines need only a terminal, while the bar also needs a run between ProgressBegin and
    // ProgressEnd.
    if (!progressBar_ || !barActive_) return;
    const int columns = platform::TerminalColumns();
    // Leaves room for the brackets and the percentage: 80 columns give 50 cells, 40 give 30, and
    // 15 still give 10.
    const int width = std::max(10, std::min(50, columns - 10));
    // Values above 100 occur (the split counts its fixed blocks); show them like the status bar.
    const int shown = value_ > 100 ? value_ % 100 : std::max(0, value_);
    // shown lies in 0 to 100, so filled never exceeds width. With 50 cells, value 130 shows as 30%
    // and fills 15.
    const int filled = shown * width / 100;
    std::string bar = "\r[";
    bar.append(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(width - filled), '.');
    bar += Format("] %3d%%", shown);
    std::fputs(bar.c_str(), err_);
    std::fflush(err_);
    barShown_ = true;
}

void TerminalReporter::OnLog(std::string_view text, LineMode mode) {
    std::lock_guard lock(mutex_);
    ClearBarLocked();
    // On a terminal a replacing line (the device-wait line) overwrites the line before it.
    if (mode == LineMode::Replace && lastWasLog_ && progressBar_)
        std::fputs("\033[1A\033[2K", err_);
    // Every line may carry text a device sent (its replies, its names): shown, never obeyed.
    std::string line = LogTimeStamp();
    line.append(EscapeControlCharacters(text));
    line += '\n';
    std::fputs(line.c_str(), err_);
    // Lets the next Replace line climb one row. Progress, unit lines, messages and questions reset
    // it, as the row above may then not be a log line.
    lastWasLog_ = true;
    DrawBarLocked();
    std::fflush(err_);
}

void TerminalReporter::ProgressBegin() {
    std::lock_guard lock(mutex_);
    barActive_ = true;
    value_ = 0;
    DrawBarLocked();
}

void TerminalReporter::Progress(int value) {
    std::lock_guard lock(mutex_);
    value_ = value;
    lastWasLog_ = false;
    DrawBarLocked();
}

void TerminalReporter::ProgressEnd() {
    std::lock_guard lock(mutex_);
    ClearBarLocked();
    // Without this the next log line would draw the bar again.
    barActive_ = false;
    std::fflush(err_);
}

void TerminalReporter::OnMessage(std::string_view text, MessageIcon icon,
                                 std::string_view caption) {
    std::lock_guard lock(mutex_);
    ClearBarLocked();
    const char* tag = icon == MessageIcon::Error     ? "error"
                      : icon == MessageIcon::Warning ? "warning"
                                                     : "message";
    std::string line = Format("[%s] ", tag);
    if (!caption.empty()) line.append(EscapeControlCharacters(caption)).append(": ");
    line.append(EscapeControlCharacters(text));
    line += '\n';
    std::fputs(line.c_str(), err_);
    // Keeps the raw text, without tag, caption or escaping, for Messages().
    messages_.emplace_back(text);
    lastWasLog_ = false;
    DrawBarLocked();
    std::fflush(err_);
}

bool TerminalReporter::OnQuestion(std::string_view text, MessageIcon, std::string_view caption) {
    std::string question;
    if (!caption.empty()) question.append(caption).append(": ");
    question.append(text);
    // Ask escapes the joined text, so caption and text go in raw.
    return Ask(question, answer_, "use --yes or --no");
}

bool TerminalReporter::AskPerson(std::string_view text, std::string_view noTerminalHint) {
    // Only a fixed No passes through; a fixed Yes and no answer both become nullopt.
    const std::optional<bool> fixed =
        answer_ == std::optional<bool>(false) ? answer_ : std::nullopt;
    return Ask(text, fixed, noTerminalHint);
}

bool TerminalReporter::Ask(std::string_view questionText, std::optional<bool> fixed,
                           std::string_view hint) {
    // Held while waiting for the reply, so output from other threads stops until the question is
    // answered.
    std::lock_guard lock(mutex_);
    ClearBarLocked();
    const std::string question = EscapeControlCharacters(questionText);
    bool yes = false;
    if (fixed) {
        yes = *fixed;
        std::fprintf(err_, "[question] %s -> %s\n", question.c_str(), yes ? "yes" : "no");
    } else if (platform::IsTerminal(platform::Stream::Input)) {
        std::fprintf(err_, "[question] %s [y/N] ", question.c_str());
        std::fflush(err_);
        std::string reply;
        // End of input leaves reply empty, which counts as No.
        std::getline(std::cin, reply);
        const auto r = ToLowerAscii(TrimView(reply));
        yes = r == "y" || r == "yes";
    } else {
        std::fprintf(err_, "[question] %s -> no (no terminal; %.*s)\n", question.c_str(),
                     static_cast<int>(hint.size()), hint.data());
    }
    lastWasLog_ = false;
    DrawBarLocked();
    std::fflush(err_);
    return yes;
}

}  // namespace vz::cli
