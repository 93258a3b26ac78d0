#pragma once

#include <string>
#include <vector>

namespace vz::platform {

// A USB device that is attached now and has a serial port.
struct UsbSerialDevice {
    std::string deviceName;  // its folder name below <root>/sys/bus/usb/devices
    std::string vendorId;    // four hexadecimal digits as the system reports them
    std::string productId;
    std::string ttyName;   // e.g. ttyACM0
    std::string portPath;  // <root>/dev/<ttyName>
    std::string driver;    // name of the driver bound to the interface, when known
};

// The folder below which the system's device tree lies: "/" unless the environment variable
// VEZODEVIRU_DEVICE_ROOT names another folder (tests and the simulated device use it). Read by
// the front ends once; sessions get the root handed in.
std::string DeviceRoot();

// Attached USB devices with a serial port, in sorted order of their folder names. A device
// with several ports is listed once per port, ports in sorted order.
std::vector<UsbSerialDevice> EnumerateUsbSerialDevices(const std::string& deviceRoot);

}  // namespace vz::platform
