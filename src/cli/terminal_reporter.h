#pragma once

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/reporter.h"

namespace vz::cli {

// Log lines go to standard error with the output pane's time stamp; progress is a bar that
// is redrawn in place, only when standard error is a terminal; questions are asked on the
// terminal unless the caller fixed the answer.
class TerminalReporter final : public Reporter {
  public:
    explicit TerminalReporter(std::FILE* err = stderr);
    ~TerminalReporter() override;

    // Fixed answer for every Yes/No question (--yes / --no); without one the terminal is asked,
    // and without a terminal the answer is No.
    void SetAnswer(std::optional<bool> answer) { answer_ = answer; }
    void SetProgressBar(bool enabled) { progressBar_ = enabled; }
    // Status lines kept below the log lines on a terminal, one per active unit of a station
    // run, redrawn whenever they change; empty removes them. Nothing is shown without a bar.
    void SetUnitLines(std::vector<std::string> lines);

    // A question whose Yes only a person may give: a fixed No answers it, a fixed Yes does not
    // (the terminal is asked); without a terminal the answer is No, and noTerminalHint says
    // how a script gives its consent instead.
    bool AskPerson(std::string_view text, std::string_view noTerminalHint);

    void ProgressBegin() override;
    void Progress(int value) override;
    void ProgressEnd() override;

    const std::vector<std::string>& Messages() const { return messages_; }

  protected:
    void OnLog(std::string_view text, LineMode mode) override;
    void OnMessage(std::string_view text, MessageIcon icon, std::string_view caption) override;
    bool OnQuestion(std::string_view text, MessageIcon icon, std::string_view caption) override;

  private:
    bool Ask(std::string_view question, std::optional<bool> fixed, std::string_view hint);
    void ClearBarLocked();
    void DrawBarLocked();

    std::FILE* err_;
    std::mutex mutex_;
    std::optional<bool> answer_;
    bool progressBar_ = false;
    bool barActive_ = false;
    bool barShown_ = false;
    bool lastWasLog_ = false;
    int value_ = 0;
    std::vector<std::string> unitLines_;
    int unitLinesShown_ = 0;
    std::vector<std::string> messages_;
};

}  // namespace vz::cli
