#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "common/reporter.h"
#include "common/result.h"

namespace vz {

// A failure whose line the function that takes the Reporter has posted itself, as a log line or
// as a message box; the text stays in the failure for a caller that keeps it (a record, an exit
// summary).
inline Failure LoggedFailure(Reporter& reporter, Fault fault, std::string text) {
    reporter.Log(text);
    return Fail(fault, std::move(text));
}

// The same, told by catalogue line message (text is that line, filled).
inline Failure LoggedFailure(Reporter& reporter, Fault fault, MessageId message, std::string text) {
    reporter.Log(text);
    return Fail(fault, message, std::move(text));
}

inline Failure ShownFailure(Reporter& reporter, Fault fault, std::string text,
                            MessageIcon icon = MessageIcon::Information,
                            std::string_view caption = {}) {
    reporter.ShowMessage(text, icon, caption);
    return Fail(fault, std::move(text));
}

}  // namespace vz
