#pragma once

#include "common/result.h"
#include "protocol/tboot_protocol.h"

namespace vz {

// Where a command loop begins: with the synchronisation byte and the partition table, or,
// when TBoot already knows them, with the task's own command.
enum class LoopStart { WithSync, Continued };

// Continued once TBoot has answered in this or an earlier session.
constexpr LoopStart StartAfter(bool tbootReady) {
    return tbootReady ? LoopStart::Continued : LoopStart::WithSync;
}

// The four command loops (one loop, run with a row per operation) and the task flows (called
// with the port to TBoot open) answer Stopped after the stop request (line 114), FileAccess for
// an image or upload file that cannot be read or written, BadInput for a combined image whose
// header or table changed since it was checked (904, 987) or a task without commands, and
// Device for a device that refused, answered wrongly or not at all. Every failure has posted
// its lines; its text is empty where they were several.
Status RunWriteLoop(CTBootProtocol& protocol, LoopStart start);
Status RunEraseLoop(CTBootProtocol& protocol, LoopStart start);
Status RunGetInfoLoop(CTBootProtocol& protocol);
Status RunUploadLoop(CTBootProtocol& protocol, LoopStart start);

Status RunDownloadFlow(CTBootProtocol& protocol, const DownloadRequest& request);
Status RunUploadFlow(CTBootProtocol& protocol, const UploadRequest& request);
// A completed erase of some partitions clears the chosen ones.
Status RunEraseFlow(CTBootProtocol& protocol, EraseSelection& selection);
// The answer goes to the session's GetInfoResult, empty until it comes.
Status RunGetInfoFlow(CTBootProtocol& protocol, const GetInfoRequest& request);

}  // namespace vz
