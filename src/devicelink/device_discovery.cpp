/*
 * Finds the attached USB serial devices that PID_LIST names and brings the channel to an open,
 * configured port. ConnectDevice drives it in short rounds: while the channel has no port name a
 * round searches, once it has one a round tries to open it, and an open port is configured and
 * ends the loop. The channel's own state thus tells which phase is running, and both phases share
 * one round counter. The stop request and the program's closing are looked at between rounds, so
 * each round has to stay short.
 */
#include "devicelink/device_discovery.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "catalogue/message_catalogue.h"
#include "common/posted_failure.h"
#include "common/text.h"
#include "config/comm_env.h"
#include "platform/usb_enumeration.h"

namespace vz {

namespace {

// Twenty of these rounds separate two waiting lines, about one second plus the time the searches
// take.
constexpr auto kWaitRound = std::chrono::milliseconds(50);
constexpr auto kOpenRound = std::chrono::milliseconds(10);
constexpr int kRoundsPerWaitingLine = 20;
// The count is raised before it is compared with >, so the 501st failed try gives up, after about
// 5 s of 10 ms pauses.
constexpr int kMaxOpenRounds = 500;

}  // namespace

// The outer loop runs over the list, so the order of the lines decides which device comes first,
// and the enumeration order decides only among devices matching the same line.
std::vector<FoundPort> FindDevicePorts(const std::vector<std::string>& pidList,
                                       const std::string& deviceRoot) {
    std::vector<FoundPort> found;
    const std::vector<platform::UsbSerialDevice> devices =
        platform::EnumerateUsbSerialDevices(deviceRoot);
    // The whole line is the identifier, so a "key=value" line can never match.
    for (const std::string& line : pidList) {
        for (const platform::UsbSerialDevice& device : devices) {
            if (!IEquals(line, "VID_" + device.vendorId + "&PID_" + device.productId)) continue;
            // Entries are told apart by USB device, not by port. Without this a device with
            // several serial ports, or an id listed twice, would look like several devices and
            // make LookForDevice refuse.
            const bool known = std::any_of(found.begin(), found.end(), [&](const FoundPort& f) {
                return f.usbPath == device.deviceName;
            });
            if (!known) found.push_back({device.portPath, device.driver, device.deviceName});
        }
    }
    return found;
}

namespace {

// Without ids no device can ever be found: say where they go rather than fail mutely.
Failure NoPidList(const std::string& programFolder, Reporter& reporter) {
    const std::string path = CommEnvPath(programFolder);
    Failure noIds = LoggedFailure(reporter, Fault::BadInput, msg::kDoctorPidListEmpty,
                                  MsgF(msg::kDoctorPidListEmpty, path.c_str()));
    reporter.Log(MsgF(msg::kDoctorHowToAddIds, path.c_str()));
    return noIds;
}

}  // namespace

// Only a stop that is held but was not asked for stays without text. A gate signalled with neither
// flag set counts as the user's stop.
Failure StopFailureOf(const SessionEvents& events) {
    if (events.stopHeld.load() && !events.stopAsked.load()) return Fail(Fault::Stopped);
    return Fail(Fault::Stopped, msg::kUserQuit, Msg(msg::kUserQuit));
}

Failure StopFailure(const SessionEvents& events, Reporter& reporter) {
    Failure stopped = StopFailureOf(events);
    if (!stopped.text.empty()) reporter.Log(stopped.text);
    return stopped;
}

std::optional<FoundPort> FindDevicePort(const std::vector<std::string>& pidList,
                                        const std::string& deviceRoot) {
    std::vector<FoundPort> found = FindDevicePorts(pidList, deviceRoot);
    if (found.empty()) return std::nullopt;
    return std::move(found.front());
}

namespace {

// Names each device by its USB path and port, as in "1-1.2 (/dev/ttyUSB0), 1-1.3 (/dev/ttyUSB1)",
// so that the user can tell which ones to unplug.
Failure SeveralDevices(const std::vector<FoundPort>& ports, Reporter& reporter) {
    std::string names;
    for (const FoundPort& p : ports) {
        names += (names.empty() ? "" : ", ") + p.usbPath + " (" + p.portPath + ")";
    }
    return LoggedFailure(reporter, Fault::BadInput, MsgF(msg::kSeveralDevices, names.c_str()));
}

// One round of the wait for a device in scope: names the channel's port once one is there;
// fails when the scope is unbound and several devices are attached.
Status LookForDevice(CUartComm& channel, const std::vector<std::string>& pidList,
                     const DeviceScope& scope, int& rounds, Reporter& reporter) {
    std::vector<FoundPort> ports = FindDevicePorts(pidList, scope.deviceRoot);
    if (!scope.usbPortPath.empty()) {
        // A bound scope drops the devices on other USB paths before anything is counted, so
        // further known devices do not disturb it.
        std::erase_if(ports, [&](const FoundPort& p) { return p.usbPath != scope.usbPortPath; });
    } else if (ports.size() > 1) {
        return SeveralDevices(ports, reporter);
    }
    if (!ports.empty()) {
        FoundPort* found = &ports.front();
        reporter.Log(Msg(msg::kDevicePortFound) + found->portPath);
        // Giving the channel a name is what moves ConnectDevice on to opening. The path is moved
        // out here, so the log line that shows it has to come first.
        channel.SetPortName(std::move(found->portPath));
        channel.SetServiceName(std::move(found->serviceName));
        // TryOpen goes on with the same counter. A search of 200 rounds would otherwise leave it
        // only 300 of its 500 tries.
        rounds = 0;
        return {};
    }
    std::this_thread::sleep_for(kWaitRound);
    ++rounds;
    // Round 20 leaves 20 modulo 40 and posts the text with dots, round 40 leaves 0 and posts the
    // plain one, round 60 the dots again.
    if (rounds % kRoundsPerWaitingLine == 0) {
        // Alternating texts on one replaced line: the dots blink.
        reporter.Log(Msg(rounds % (2 * kRoundsPerWaitingLine) == 0 ? msg::kNoDeviceWaiting
                                                                   : msg::kNoDeviceWaitingDots),
                     LineMode::Replace);
    }
    return {};
}

// One round of opening the named port; fails when the port is busy or stays shut.
Status TryOpen(CUartComm& channel, int& rounds, Reporter& reporter) {
    // A failed open other than a busy port counts as a successful round until the tries run out,
    // so the loop comes back and tries again.
    if (channel.Open(channel.PortName())) return {};
    // Another program's transfer on the port must go on: leave it alone at once.
    if (channel.OpenError() == platform::kPortInUse) {
        return LoggedFailure(reporter, Fault::Device, msg::kPortBusy,
                             MsgF(msg::kPortBusy, channel.PortName().c_str()));
    }
    std::this_thread::sleep_for(kOpenRound);
    if (++rounds > kMaxOpenRounds) {
        reporter.Log(Msg(msg::kPortOpenFailed));
        ForgetDriverDevices(channel);
        return Fail(Fault::Device, msg::kPortOpenFailed, Msg(msg::kPortOpenFailed));
    }
    return {};
}

// Configure ends by purging both directions, so bytes that were queued before are dropped. If it
// fails the port is closed again, since the loop and later calls take an open channel for a usable
// one.
Status ConfigureOpened(CUartComm& channel, const LineSettings& settings, Reporter& reporter) {
    reporter.Log(Msg(msg::kPortOpened));
    if (!channel.Configure(settings)) {
        channel.Close();
        reporter.Log(Msg(msg::kPortSetupFailed));
        ForgetDriverDevices(channel);
        return Fail(Fault::Device, msg::kPortSetupFailed, Msg(msg::kPortSetupFailed));
    }
    return {};
}

}  // namespace

Status ConnectDevice(CUartComm& channel, const LineSettings& settings,
                     const std::string& programFolder, const DeviceScope& scope,
                     SessionEvents& events, Reporter& reporter) {
    reporter.Log(Msg(msg::kConnecting));
    // Open refuses while the channel still holds a port, and the loop below takes an open channel
    // as its goal, so an earlier port must be gone first.
    if (channel.IsOpen() && !channel.Close()) return Fail(Fault::Device);

    const std::vector<std::string> pidList = ReadPidList(programFolder);
    if (pidList.empty()) return NoPidList(programFolder, reporter);

    // The empty name makes the loop search. A name left from an earlier phase would send it
    // straight to opening a port that may no longer exist.
    channel.SetPortName({});
    channel.SetServiceName({});
    if (events.appExit.IsSet()) return Fail(Fault::Stopped);

    int rounds = 0;
    for (;;) {
        if (events.StopRequested()) return StopFailure(events, reporter);
        Status round;
        if (channel.PortName().empty()) {
            round = LookForDevice(channel, pidList, scope, rounds, reporter);
        } else if (!channel.IsOpen()) {
            round = TryOpen(channel, rounds, reporter);
        }
        // A round that merely found nothing is a success; a failure here is final.
        if (!round) return round;
        // Tested before appExit, so a port opened in this round is still configured while the
        // program is closing.
        if (channel.IsOpen()) return ConfigureOpened(channel, settings, reporter);
        if (events.appExit.IsSet()) return Fail(Fault::Stopped);
    }
}

void ForgetDriverDevices(CUartComm&) {}

}  // namespace vz
