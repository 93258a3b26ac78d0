/*
 * Turns the lines of a PID_LIST into USB ids, and those into warnings and the text of a udev rule
 * file. A list goes through ReviewPidList, which has ParsePidLine judge each line and sorts the
 * results into usable ids, unusable lines and repeated lines. UdevRuleText runs that review
 * itself, while PidListWarnings takes a finished one, so both follow the same view of which lines
 * count. Nothing is kept between calls, and no file is read or written here.
 */
#include "config/udev_rule.h"

#include <algorithm>

#include "catalogue/message_catalogue.h"
#include "common/text.h"

namespace vz {
namespace {

// Accepts lower-case digits only, so the caller has to lower the text first.
bool IsHex4(std::string_view s) {
    return s.size() == 4 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace

// The offsets follow from the fixed form: "VID_1A2b&PID_00FF" is lowered to "vid_1a2b&pid_00ff",
// 4+4+5+4 = 17 characters, with the vendor "1a2b" at 4 and the product "00ff" at 13. The length is
// tested first because compare throws when its start lies past the end of a shorter line.
std::optional<UsbId> ParsePidLine(std::string_view line) {
    const std::string lowered = ToLowerAscii(line);
    // "vid_" 4 "&pid_" 4: the line is used whole, so nothing may surround it.
    if (lowered.size() != 17 || lowered.compare(0, 4, "vid_") != 0 ||
        lowered.compare(8, 5, "&pid_") != 0) {
        return std::nullopt;
    }
    UsbId id{lowered.substr(4, 4), lowered.substr(13, 4)};
    // Only hexadecimal digits pass, so UdevRuleText can put an id between quotes without escaping
    // it.
    if (!IsHex4(id.vendor) || !IsHex4(id.product)) return std::nullopt;
    return id;
}

PidListReview ReviewPidList(const std::vector<std::string>& pidList) {
    PidListReview review;
    const auto listed = [](const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    for (const std::string& line : pidList) {
        const std::optional<UsbId> id = ParsePidLine(line);
        if (!id) {
            if (!listed(review.unusable, line)) review.unusable.push_back(line);
            continue;
        }
        // Ids are compared after lowering, but listed compares the raw text. Thus
        // "VID_1A2B&PID_0001" followed by "vid_1a2b&pid_0001" gives one id and one repeated line,
        // the second as it was written.
        const bool seen = std::any_of(review.ids.begin(), review.ids.end(), [&](const UsbId& u) {
            return u.vendor == id->vendor && u.product == id->product;
        });
        if (!seen) {
            review.ids.push_back(*id);
        } else if (!listed(review.repeated, line)) {
            review.repeated.push_back(line);
        }
    }
    return review;
}

std::vector<std::string> PidListWarnings(const PidListReview& review,
                                         const std::string& commEnvPath) {
    std::vector<std::string> lines;
    for (const std::string& line : review.unusable) {
        lines.push_back(MsgF(msg::kPidListLineUnusable, line.c_str(), commEnvPath.c_str()));
    }
    for (const std::string& line : review.repeated) {
        lines.push_back(MsgF(msg::kPidListLineRepeated, line.c_str(), commEnvPath.c_str()));
    }
    return lines;
}

std::string UdevRuleText(const std::vector<std::string>& pidList) {
    std::string text =
        "# Vezodeviru: the USB serial ports of devices in download mode, one pair of lines per\n"
        "# id of PID_LIST in CommEnv.ini. Made by \"vezodeviru-cli udev-rule\"; run it again "
        "after\n"
        "# changing PID_LIST. uaccess gives the logged-in user the port, the group serves remote\n"
        "# logins, and ModemManager is told to leave the port alone (it would send AT commands\n"
        "# into the boot ROM).\n";
    const std::vector<UsbId> ids = ReviewPidList(pidList).ids;
    for (const UsbId& id : ids) {
        // ATTRS also searches the parents of the tty, where the USB ids are found, and udev wants
        // both matches on the same parent. The usb rule below uses ATTR, since there the device
        // itself carries them.
        const std::string match =
            "ATTRS{idVendor}==\"" + id.vendor + "\", ATTRS{idProduct}==\"" + id.product + "\"";
        text += "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"" + id.vendor +
                "\", ATTR{idProduct}==\"" + id.product + "\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n";
        text += "SUBSYSTEM==\"tty\", " + match + ", MODE=\"0660\", GROUP=\"" +
                std::string(kUdevGroup) + "\", TAG+=\"uaccess\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n";
    }
    if (ids.empty()) text += "# PID_LIST holds no id yet, so this file matches no device.\n";
    return text;
}

}  // namespace vz
