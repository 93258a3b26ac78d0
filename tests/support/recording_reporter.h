/*
 * Records reporter calls as events with a kind, a text and a number, so that a test can check what
 * was reported and in which order. The overrides append through Add under a mutex, and Events
 * copies the list under the same mutex, so a test may look while another thread still reports. A
 * question is recorded first and then answered from a preset reply, without waiting.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "common/reporter.h"

namespace vz::test {

// Keeps every call in order for assertions.
class RecordingReporter : public Reporter {
  public:
    struct Event {
        enum class Kind { Log, ProgressBegin, Progress, ProgressEnd, Message, Question } kind;
        std::string text;  // log text, message or question
        int value = 0;     // progress value, the LineMode of a log line, or the MessageIcon
    };

    void ProgressBegin() override { Add({Event::Kind::ProgressBegin, {}, 0}); }
    void Progress(int value) override { Add({Event::Kind::Progress, {}, value}); }
    void ProgressEnd() override { Add({Event::Kind::ProgressEnd, {}, 0}); }

    std::vector<Event> Events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> Texts(Event::Kind kind) const;
    std::vector<std::string> Logs() const { return Texts(Event::Kind::Log); }
    std::vector<std::string> Messages() const { return Texts(Event::Kind::Message); }
    std::vector<int> ProgressValues() const;
    void Clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

    // The mutex does not cover this, so set it before another thread can ask a question.
    bool answer = true;  // reply to AskYesNo

  protected:
    void OnLog(std::string_view text, LineMode mode) override {
        Add({Event::Kind::Log, std::string(text), static_cast<int>(mode)});
    }
    // The last argument is not kept, here or in OnQuestion, so tests can't assert on it.
    void OnMessage(std::string_view text, MessageIcon icon, std::string_view) override {
        Add({Event::Kind::Message, std::string(text), static_cast<int>(icon)});
    }
    bool OnQuestion(std::string_view text, MessageIcon icon, std::string_view) override {
        Add({Event::Kind::Question, std::string(text), static_cast<int>(icon)});
        return answer;
    }

  private:
    void Add(Event e) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(e));
    }
    // mutable because const readers such as Events have to lock it.
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

}  // namespace vz::test
