#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/manual_reset_event.h"
#include "common/reporter.h"
#include "common/result.h"
#include "devicelink/uart_comm.h"

namespace vz {

// A session's two events. protocolProcess is the session's gate: signalled while no
// session runs; signalled during a session, it is the stop request (StopSession). appExit is
// set when the program closes.
struct SessionEvents {
    ManualResetEvent protocolProcess{true};
    ManualResetEvent appExit{false};
    // Set by a starter that has taken the gate for the thread it starts: the thread must not
    // take it again, or a stop request made before the thread got going would be lost.
    std::atomic<bool> gateTakenForThread{false};
    // Set by the owner's stop requests (StopSession), never cleared: whoever takes the gate
    // signals it again at once. stopAsked: one of them was asked for, not a device wait's end.
    std::atomic<bool> stopHeld{false};
    std::atomic<bool> stopAsked{false};

    // What the gate means inside a session: asked to stop. The wait gives up after timeout.
    bool StopRequested() const { return protocolProcess.IsSet(); }
    bool AwaitStopRequest(std::chrono::milliseconds timeout) const {
        return protocolProcess.Wait(timeout);
    }
};

// The failure of a session that noticed its stop request: line 114 when someone asked for the
// stop; no text for the end of a device wait, since its owner says why.
Failure StopFailureOf(const SessionEvents& events);
// The same, its line posted.
Failure StopFailure(const SessionEvents& events, Reporter& reporter);

struct FoundPort {
    std::string portPath;
    std::string serviceName;
    std::string usbPath;  // the USB device's folder name in the device tree, e.g. 1-1.2
};

// Where a session looks for its device: the folder that plays "/" (a test tree or the
// simulated device's root) and, when bound, the one USB port path it accepts. The port path
// stays the same while the device re-enumerates between its phases on the same hub port.
struct DeviceScope {
    std::string deviceRoot{"/"};
    std::string usbPortPath;  // empty: any port, as long as only one device is attached
};

// The first attached device that matches a PID_LIST line "VID_vvvv&PID_pppp" (letter case
// ignored; lines in list order, devices in sorted order of their folder names).
std::optional<FoundPort> FindDevicePort(const std::vector<std::string>& pidList,
                                        const std::string& deviceRoot);
// Every attached device that matches a PID_LIST line, once per USB device (its first port),
// in the order FindDevicePort prefers them.
std::vector<FoundPort> FindDevicePorts(const std::vector<std::string>& pidList,
                                       const std::string& deviceRoot);

// Waits for a known device inside scope, opens and configures its port. The PID_LIST is read
// fresh from programFolder's CommEnv.ini. An unbound scope refuses (false, with the devices
// named) when more than one known device is attached, since it could not tell them apart.
// Stopped by the stop request or the program closing; the closing and a port from an earlier
// phase that cannot be closed end without a line.
Status ConnectDevice(CUartComm& channel, const LineSettings& settings,
                     const std::string& programFolder, const DeviceScope& scope,
                     SessionEvents& events, Reporter& reporter);

// Nothing to clean up on this platform.
void ForgetDriverDevices(CUartComm& channel);

}  // namespace vz
