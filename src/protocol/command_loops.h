#pragma once

#include "protocol/tboot_protocol.h"

namespace vz {

// The four command loops; `continued` starts with the task's own command instead of the
// synchronisation byte.
bool RunWriteLoop(CTBootProtocol& protocol, bool continued);
bool RunEraseLoop(CTBootProtocol& protocol, bool continued);
bool RunGetInfoLoop(CTBootProtocol& protocol);
bool RunUploadLoop(CTBootProtocol& protocol, bool continued);

// The task flows, called with the port to TBoot open.
bool RunDownloadFlow(CTBootProtocol& protocol);
bool RunUploadFlow(CTBootProtocol& protocol);
bool RunEraseFlow(CTBootProtocol& protocol);
bool RunGetInfoFlow(CTBootProtocol& protocol);

}  // namespace vz
