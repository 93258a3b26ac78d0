#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "catalogue/message_id.h"

namespace vz {

// Why an operation of the core did not succeed. The kind decides what a caller does next
// (an exit code, a unit record, whether to retry); the text says it to the user.
enum class Fault : std::uint8_t {
    Stopped,     // the user or the line asked to stop
    TimedOut,    // given up: no device port was open for as long as the owner would wait
    BadInput,    // a file, list or request the operation cannot use
    FileAccess,  // reading, creating, renaming or writing a file failed
    Device,      // the device refused, answered wrongly or not at all
    Tool,        // an external tool failed
};

// The kind as a unit record and a log name it: "stopped", "bad input", ...
constexpr std::string_view FaultName(Fault fault) {
    switch (fault) {
        case Fault::Stopped: return "stopped";
        case Fault::TimedOut: return "timeout";
        case Fault::BadInput: return "bad input";
        case Fault::FileAccess: return "file access";
        case Fault::Device: return "device";
        case Fault::Tool: return "tool";
    }
    return "unknown";
}

// One failure: its kind and the line that tells it, in the language of the run (empty only
// where the line was already posted in several parts), with the facts a record keeps. The facts
// are filled where the line is made, so that nobody above has to read them back from log text.
//
// The rule for every function of the core that can fail: one that takes a Reporter has posted
// the failure's lines before it returns, and its caller must not post them again; one without a
// Reporter has posted nothing, and its caller posts `text`.
struct Failure {
    Fault fault = Fault::BadInput;
    std::string text;
    // The catalogue line that `text` is (for an error code line, 397, the line inside it);
    // none for a text of its own.
    MessageId message;
    std::optional<int> code;  // the device or protocol error code of line 397, when it has one
    std::string reply;        // the device's reply text the failure was judged on, if any
};

inline Failure Fail(Fault fault, MessageId message, std::string text) {
    Failure failure;
    failure.fault = fault;
    failure.text = std::move(text);
    failure.message = message;
    return failure;
}
inline Failure Fail(Fault fault, std::string text = {}) {
    return Fail(fault, MessageId{}, std::move(text));
}
// The same failure as another kind, its facts kept (a stop that a device wait's end explains).
inline Failure Refault(Failure failure, Fault fault) {
    failure.fault = fault;
    return failure;
}

// A value or the failure that took its place.
template <typename T>
class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::move(value)) {}            // NOLINT: a value converts implicitly
    Result(Failure failure) : state_(std::move(failure)) {}  // NOLINT: so does a failure

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Failure& failure() const { return std::get<1>(state_); }
    Fault fault() const { return failure().fault; }
    // The value, or nullopt for a caller that only asks whether it is there.
    std::optional<T> optional() && {
        if (!ok()) return std::nullopt;
        return std::move(value());
    }

  private:
    std::variant<T, Failure> state_;
};

// Success or the failure, for operations that give no value.
template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Failure failure) : failure_(std::move(failure)) {}  // NOLINT: implicit like above

    bool ok() const { return !failure_.has_value(); }
    explicit operator bool() const { return ok(); }
    const Failure& failure() const { return *failure_; }
    Fault fault() const { return failure_->fault; }

  private:
    std::optional<Failure> failure_;
};

using Status = Result<void>;

}  // namespace vz
