#include "config/udev_rule.h"

#include <algorithm>

#include "common/text.h"

namespace vz {
namespace {

bool IsHex4(std::string_view s) {
    return s.size() == 4 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace

std::optional<UsbId> ParsePidLine(std::string_view line) {
    const std::string lowered = ToLowerAscii(line);
    // "vid_" 4 "&pid_" 4: the line is used whole, so nothing may surround it.
    if (lowered.size() != 17 || lowered.compare(0, 4, "vid_") != 0 ||
        lowered.compare(8, 5, "&pid_") != 0) {
        return std::nullopt;
    }
    UsbId id{lowered.substr(4, 4), lowered.substr(13, 4)};
    if (!IsHex4(id.vendor) || !IsHex4(id.product)) return std::nullopt;
    return id;
}

std::string UdevRuleText(const std::vector<std::string>& pidList) {
    std::string text =
        "# Vezodeviru: the USB serial ports of devices in download mode, one pair of lines per\n"
        "# id of PID_LIST in CommEnv.ini. Made by \"vezodeviru-cli udev-rule\"; run it again "
        "after\n"
        "# changing PID_LIST. uaccess gives the logged-in user the port, the group serves remote\n"
        "# logins, and ModemManager is told to leave the port alone (it would send AT commands\n"
        "# into the boot ROM).\n";
    std::vector<std::string> seen;
    for (const std::string& line : pidList) {
        const std::optional<UsbId> id = ParsePidLine(line);
        if (!id) continue;
        const std::string key = id->vendor + ":" + id->product;
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(key);
        const std::string match =
            "ATTRS{idVendor}==\"" + id->vendor + "\", ATTRS{idProduct}==\"" + id->product + "\"";
        text += "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"" +
                id->vendor + "\", ATTR{idProduct}==\"" + id->product +
                "\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n";
        text += "SUBSYSTEM==\"tty\", " + match + ", MODE=\"0660\", GROUP=\"" +
                std::string(kUdevGroup) + "\", TAG+=\"uaccess\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n";
    }
    if (seen.empty()) text += "# PID_LIST holds no id yet, so this file matches no device.\n";
    return text;
}

}  // namespace vz
