#pragma once

#include <string>
#include <string_view>

namespace vz {

// How a log line joins the output pane: a repeated status line uses Replace to stay on one line.
enum class LineMode : int { New = 0, Append = 1, Replace = 2 };

// Senders may carry any integer; unknown modes behave as New.
constexpr LineMode LineModeFromInt(int mode) {
    return (mode == 1 || mode == 2) ? static_cast<LineMode>(mode) : LineMode::New;
}

enum class MessageIcon { Information, Warning, Error, Question };

// The one channel through which the core talks to whoever runs it: the desktop program,
// the command line, or a test recorder. Calls may come from any thread; implementations
// must keep the order of calls from one sender and never block a worker on the receiver,
// except for the two modal calls, which wait for the user by nature.
class Reporter {
  public:
    virtual ~Reporter() = default;

    // An empty text is never delivered.
    void Log(std::string_view text, LineMode mode = LineMode::New) {
        if (!text.empty()) OnLog(text, mode);
    }
    virtual void ProgressBegin() = 0;
    virtual void Progress(int value) = 0;
    virtual void ProgressEnd() = 0;

    // Modal message; an empty caption means the application title.
    void ShowMessage(std::string_view text, MessageIcon icon = MessageIcon::Information,
                     std::string_view caption = {}) {
        OnMessage(text, icon, caption);
    }
    // Modal Yes/No question; true for Yes. A warning icon marks questions about data loss.
    bool AskYesNo(std::string_view text, MessageIcon icon = MessageIcon::Question,
                  std::string_view caption = {}) {
        return OnQuestion(text, icon, caption);
    }

  protected:
    virtual void OnLog(std::string_view text, LineMode mode) = 0;
    virtual void OnMessage(std::string_view text, MessageIcon icon, std::string_view caption) = 0;
    virtual bool OnQuestion(std::string_view text, MessageIcon icon, std::string_view caption) = 0;
};

// Swallows everything; questions answer No.
class NullReporter final : public Reporter {
  public:
    void ProgressBegin() override {}
    void Progress(int) override {}
    void ProgressEnd() override {}

  protected:
    void OnLog(std::string_view, LineMode) override {}
    void OnMessage(std::string_view, MessageIcon, std::string_view) override {}
    bool OnQuestion(std::string_view, MessageIcon, std::string_view) override { return false; }
};

}  // namespace vz
