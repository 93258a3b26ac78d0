#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "common/manual_reset_event.h"
#include "common/reporter.h"
#include "devicelink/uart_comm.h"

namespace vz {

// The two process-wide events. protocolProcess is the one-session gate: signalled while no
// session runs; setting it during a session is the stop request. appExit is set when the
// program closes.
struct SessionEvents {
    ManualResetEvent protocolProcess{true};
    ManualResetEvent appExit{false};
    // Set by a starter that has taken the gate for the thread it starts: the thread must not
    // take it again, or a stop request made before the thread got going would be lost.
    std::atomic<bool> gateTakenForThread{false};
};

struct FoundPort {
    std::string portPath;
    std::string serviceName;
};

// The first attached device that matches a PID_LIST line "VID_vvvv&PID_pppp" (letter case
// ignored; lines in list order, devices in sorted order of their folder names).
std::optional<FoundPort> FindDevicePort(const std::vector<std::string>& pidList,
                                        const std::string& deviceRoot);

// Waits for a known device, opens and configures its port. The PID_LIST is read fresh from
// programFolder's CommEnv.ini; the device tree from platform::DeviceRoot().
bool ConnectDevice(CUartComm& channel, const LineSettings& settings,
                   const std::string& programFolder, SessionEvents& events, Reporter& reporter);

// Nothing to clean up on this platform.
void ForgetDriverDevices(CUartComm& channel);

}  // namespace vz
