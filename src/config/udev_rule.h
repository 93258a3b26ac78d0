#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The udev rule that lets the logged-in user open the devices of PID_LIST and keeps
// ModemManager away from them.
namespace vz {

inline constexpr std::string_view kUdevRuleFile = "70-vezodeviru.rules";
// The group the rule gives the ports to, for users without a local seat (remote logins).
inline constexpr std::string_view kUdevGroup = "plugdev";

struct UsbId {
    std::string vendor;  // four lower-case hexadecimal digits
    std::string product;
};

// A PID_LIST line of the form VID_vvvv&PID_pppp (letter case ignored), else nullopt.
std::optional<UsbId> ParsePidLine(std::string_view line);

// PID_LIST read line by line: the ids to use, each once, in list order; the lines that are not
// of the form (each once); the lines whose id an earlier line gave already (each once).
struct PidListReview {
    std::vector<UsbId> ids;
    std::vector<std::string> unusable;
    std::vector<std::string> repeated;
};
PidListReview ReviewPidList(const std::vector<std::string>& pidList);

// A warning line for every unusable and every repeated line, naming commEnvPath.
std::vector<std::string> PidListWarnings(const PidListReview& review,
                                         const std::string& commEnvPath);

// The rule file for the well-formed lines of pidList, each id once, in list order.
std::string UdevRuleText(const std::vector<std::string>& pidList);

}  // namespace vz
