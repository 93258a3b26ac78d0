#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vz {

// Why an operation of the core did not succeed. The kind decides what a caller does next
// (an exit code, a unit record, whether to retry); the text says it to the user.
enum class Fault : std::uint8_t {
    Stopped,     // the user or the line asked to stop
    BadInput,    // a file, list or request the operation cannot use
    FileAccess,  // reading, creating, renaming or writing a file failed
    Device,      // the device refused, answered wrongly or not at all
    Tool,        // an external tool failed
};

// The kind as a unit record and a log name it: "stopped", "bad input", ...
constexpr std::string_view FaultName(Fault fault) {
    switch (fault) {
        case Fault::Stopped: return "stopped";
        case Fault::BadInput: return "bad input";
        case Fault::FileAccess: return "file access";
        case Fault::Device: return "device";
        case Fault::Tool: return "tool";
    }
    return "unknown";
}

// One failure: its kind and the line that tells it, in the language of the run (empty only
// where the line was already posted in several parts).
//
// The rule for every function of the core that can fail: one that takes a Reporter has posted
// the failure's lines before it returns, and its caller must not post them again; one without a
// Reporter has posted nothing, and its caller posts `text`.
struct Failure {
    Fault fault = Fault::BadInput;
    std::string text;
};

inline Failure Fail(Fault fault, std::string text = {}) { return Failure{fault, std::move(text)}; }

// A value or the failure that took its place.
template <typename T>
class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::move(value)) {}   // NOLINT: a value converts implicitly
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
