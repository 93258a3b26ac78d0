#pragma once

#include <cstddef>
#include <cstdint>

#include "config/comm_env.h"
#include "platform/serial_port.h"

namespace vz {

// One reply read under the fast rule: returns when capacity bytes arrived; when a NUL byte
// arrived (only if endAtNul: binary replies may carry NUL bytes anywhere) and the bytes
// queued behind it were taken; when the line was quiet for gapMs after the last byte; or
// 1000 ms after the call began, with what arrived. Built on the port's queue, wait and read
// calls, so it waits the way they do.
std::size_t ReadReplyFast(platform::ByteStream& port, std::uint8_t* buffer, std::size_t capacity,
                          int gapMs, bool endAtNul);

}  // namespace vz
