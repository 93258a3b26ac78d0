#pragma once

#include <string>
#include <string_view>

namespace vz {

// Identifiers of the TBoot commands: the byte sent for the sync byte, a key for the others.
// Each has its row in kCommandTable (tboot_protocol.cpp).
namespace cmd {
inline constexpr unsigned kSyncByte = 0x5A;
inline constexpr unsigned kSetPartition = 0x9C;
inline constexpr unsigned kSendPartData = 0x9D;
inline constexpr unsigned kAutoErase = 0x9E;
inline constexpr unsigned kEraseAll = 0x9F;
inline constexpr unsigned kWrite = 0x93;
inline constexpr unsigned kData = 0x94;
inline constexpr unsigned kGetUploadValidSize = 0xA0;
inline constexpr unsigned kRead = 0x95;
inline constexpr unsigned kOk = 0x96;
inline constexpr unsigned kFinalOk = 0x98;
inline constexpr unsigned kErase = 0x99;
inline constexpr unsigned kReboot = 0x9A;
inline constexpr unsigned kGetInfo = 0x9B;

// Not commands: the two ends of a sequence. They take a command's place as the next step in
// the transition table and as the engine's current() once the sequence is over, and lie
// outside the range of a byte, so no command can ever have their value.
inline constexpr unsigned kFinished = 0x100;  // the task's commands are done
inline constexpr unsigned kFailed = 0x101;    // the sequence cannot go on; its line is posted
}  // namespace cmd

// The words of the text commands that requests from outside the engine carry.
inline constexpr std::string_view kReadCommand = "compat_read";

// A get-information query: "getvar plat" for the key "plat".
inline std::string GetVarCommand(std::string_view key) {
    return "getvar " + std::string(key);
}

// The keys that get-information queries ask for.
namespace getvar {
inline constexpr std::string_view kPlatform = "plat";
inline constexpr std::string_view kNv = "nv";
inline constexpr std::string_view kSerialNumber = "num";
inline constexpr std::string_view kBoot = "boot";
// Every key the device answers, in the order the command line names them.
inline constexpr std::array<std::string_view, 4> kKeys = {kPlatform, kNv, kSerialNumber, kBoot};
}  // namespace getvar

constexpr bool IsSequenceEnd(unsigned id) {
    return id == cmd::kFinished || id == cmd::kFailed;
}

}  // namespace vz
