#pragma once

#include <string>

#include "simulated_device.h"

namespace vz::sim {

// Adds one fault written as text to faults; false with error filled for a text it cannot read.
//   no-reply:TARGET[@N]            TARGET is a stage step (bootrom.sync, bootrom.length,
//                                  bootrom.image, bootrom.address-again, tloader.…) or a TBoot
//                                  unit by its name in the simulated device's table of units
//                                  (sync, set-partitions, table, write, data, read, getvar, …)
//   wrong-byte:TARGET[@N]=BYTE     a stage step, or sync (TBoot); BYTE such as 0xA7
//   reply:COMMAND[@N]=TEXT         TEXT instead of the normal reply, e.g. reply:write=FAIL
//                                  INVALID PARTITION
//   corrupt-crc:K                  the CRC of upload packet K
//   short-packet:K:LENGTH          upload packet K carries LENGTH bytes
//   lower-case                     replies in lower case
//   disconnect:PHASE:BYTES         vanish after BYTES payload bytes (bootrom, tloader, tboot)
//   disconnect-upload:BYTES        vanish after sending BYTES data bytes of a compat_read
//   keep-tboot                     "reboot" leaves the board running TBoot
//   slow-enum:PHASE:MS             MS more before coming up as PHASE
//   no-enum:PHASE                  never come up as PHASE
//   split-reply:MS[:BYTES]         every text reply in two pieces, the rest (after BYTES,
//                                  2 when absent) MS later
//   bad-store:PARTITION:OFFSET     writes store the byte at OFFSET of PARTITION inverted
// @N is the occurrence (the first when absent; @0 every time).
bool ParseFaultText(const std::string& text, Faults& faults, std::string& error);

// "bootrom", "tloader", "tboot"
bool ParsePhase(const std::string& text, Phase& phase);

}  // namespace vz::sim
