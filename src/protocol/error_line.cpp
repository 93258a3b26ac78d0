/*
 * Words device and port errors from the catalogue; the coded failure and the bare log line share
 * one formatter, so they read alike.
 */
#include "protocol/error_line.h"

#include "catalogue/message_catalogue.h"
#include "platform/file.h"

namespace vz {

std::string ErrorCodeLine(int code, const std::string& message) {
    return MsgF(msg::kErrorCodeLine, code, message.c_str());
}

Failure ErrorCodeFailure(Fault fault, int code, MessageId message, const std::string& text) {
    Failure failure = Fail(fault, message, ErrorCodeLine(code, text));
    // Fail gets the number only inside the text, so the code field is set separately.
    failure.code = code;
    return failure;
}

Failure PortFailure(const std::string& portName, int error) {
    return Fail(Fault::Device, msg::kPortFailed,
                MsgF(msg::kPortFailed, portName.c_str(), platform::ErrorText(error).c_str()));
}

}  // namespace vz
