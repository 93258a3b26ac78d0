#pragma once

#include "protocol/tboot_protocol.h"

namespace vz {

// Where a command loop begins: with the synchronisation byte and the partition table, or,
// when TBoot already knows them, with the task's own command.
enum class LoopStart { WithSync, Continued };

// Continued once TBoot has answered in this or an earlier session.
constexpr LoopStart StartAfter(bool tbootReady) {
    return tbootReady ? LoopStart::Continued : LoopStart::WithSync;
}

// The four command loops.
bool RunWriteLoop(CTBootProtocol& protocol, LoopStart start);
bool RunEraseLoop(CTBootProtocol& protocol, LoopStart start);
bool RunGetInfoLoop(CTBootProtocol& protocol);
bool RunUploadLoop(CTBootProtocol& protocol, LoopStart start);

// The task flows, called with the port to TBoot open.
bool RunDownloadFlow(CTBootProtocol& protocol);
bool RunUploadFlow(CTBootProtocol& protocol);
bool RunEraseFlow(CTBootProtocol& protocol);
bool RunGetInfoFlow(CTBootProtocol& protocol);

}  // namespace vz
