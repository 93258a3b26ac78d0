/*
 * Runs a series of checks on the host and prints one marked line for each finding, followed by its
 * remedies. A Report passed through the checks does the printing and counts the problems, and that
 * count alone decides the exit status. The settings check comes first because the device ids it
 * extracts are what the device check and the udev check compare against. The checks go on after a
 * problem, so one run shows the whole picture. The second entry point prints a udev rule for the
 * same id list and shares no state with the checks.
 */
#include "cli/doctor.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "catalogue/message_catalogue.h"
#include "common/text.h"
#include "config/comm_env.h"
#include "config/ini_file.h"
#include "config/udev_rule.h"
#include "platform/host_info.h"
#include "platform/process.h"
#include "platform/usb_enumeration.h"

namespace vz::cli {
namespace {

// Only Problem raises the count behind exit status 1. A check that picks Warning or Note leaves
// the result at 0, so choose Problem just for what stops a download.
enum class Verdict { Ok, Note, Warning, Problem };

// Each mark is six characters wide. With the space after it the finding starts in column eight,
// which is why Add indents its remedy lines by seven spaces.
const char* Mark(Verdict verdict) {
    switch (verdict) {
        case Verdict::Ok:
            return "[ OK ]";
        case Verdict::Note:
            return "[INFO]";
        case Verdict::Warning:
            return "[WARN]";
        case Verdict::Problem:
            return "[FAIL]";
    }
    // Not reached for the four enumerators; it gives the function a value on the path after the
    // switch.
    return "";
}

// Writes findings to a stream it does not own and keeps the tally. The stream has to stay open for
// as long as the report is in use.
class Report {
  public:
    explicit Report(std::FILE* out) : out_(out) {}

    // One finding, then what to do about it, one remedy a line.
    void Add(Verdict verdict, const std::string& found, std::vector<std::string> todo = {}) {
        std::fprintf(out_, "%s %s\n", Mark(verdict), found.c_str());
        for (const std::string& step : todo) std::fprintf(out_, "       -> %s\n", step.c_str());
        if (verdict == Verdict::Problem) ++problems_;
    }
    // Spares callers with a single remedy the braces. The vector type is spelled out so that the
    // call goes to the overload above; passing the plain string on would call this one again
    // without end.
    void Add(Verdict verdict, const std::string& found, const std::string& todo) {
        Add(verdict, found, std::vector<std::string>{todo});
    }
    int Problems() const { return problems_; }

  private:
    std::FILE* out_;
    int problems_ = 0;
};

// The separator goes in front of a part once there is text before it, so neither end gets one:
// {"a", "b"} with ", " gives "a, b", and an empty list gives an empty string.
std::string Joined(const std::vector<std::string>& parts, const char* separator) {
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty()) text += separator;
        text += part;
    }
    return text;
}

// Both halves are lowered so that an id prints the same way whether it came from the settings or
// from the device: "12AB" and "00CD" give "12ab:00cd".
std::string IdText(const std::string& vendor, const std::string& product) {
    return ToLowerAscii(vendor) + ":" + ToLowerAscii(product);
}

// TLoaderAddr as the program reads it, when the text is a C-style number that fits 32 bits
// and nothing follows it.
struct EnvCheck {
    bool readable = false;
    // The usable ids of PID_LIST. It stays empty when CommEnv.ini could not be loaded, and then
    // Matches accepts no device.
    std::vector<UsbId> ids;
};

// Checks three things in turn: that CommEnv.ini loads, what its PID_LIST yields, and TLoaderAddr.
// A file that does not load ends the check early, since complaints about its contents would only
// repeat the first problem.
EnvCheck CheckCommEnv(const ProgramFolders& folders, Report& report) {
    EnvCheck result;
    const std::string& programFolder = folders.program;
    // Shown where the user edits it: the configuration folder, not the link to it.
    const std::string path = folders.config + "/" + std::string(kCommEnvFile);
    const platform::FileAccess access = platform::AccessOf(path);
    std::optional<IniDocument> env;
    // Loading is tried only on a file that exists, so an empty env beside access.exists means the
    // file is there but unreadable. The message below is chosen on that difference.
    if (access.exists) env = IniDocument::TryLoad(path);
    if (!access.exists || !env) {
        report.Add(Verdict::Problem,
                   MsgF(access.exists ? msg::kDoctorUnreadable : msg::kDoctorMissing, path.c_str()),
                   Msg(msg::kDoctorReinstall));
        return result;
    }
    result.readable = true;

    // The review sorts the lines into ids, unusable lines and repeated lines. The last two only
    // earn warnings, because the remaining ids still work.
    const PidListReview review = ReviewPidList(ReadPidList(programFolder));
    result.ids = review.ids;
    std::vector<std::string> shown;
    for (const UsbId& id : review.ids) shown.push_back(IdText(id.vendor, id.product));
    for (const std::string& line : review.unusable) {
        report.Add(Verdict::Warning, MsgF(msg::kDoctorBadPidLine, line.c_str()),
                   MsgF(msg::kDoctorHowToAddIds, path.c_str()));
    }
    for (const std::string& line : review.repeated) {
        report.Add(Verdict::Warning, MsgF(msg::kDoctorRepeatedPidLine, line.c_str()));
    }
    // No usable id at all is a Problem, even when each bad line has already had its warning:
    // without ids no attached device can match.
    if (result.ids.empty()) {
        report.Add(Verdict::Problem, MsgF(msg::kDoctorPidListEmpty, path.c_str()),
                   MsgF(msg::kDoctorHowToAddIds, path.c_str()));
    } else {
        report.Add(Verdict::Ok, MsgF(msg::kDoctorPidList, Joined(shown, ", ").c_str()));
    }

    const std::optional<std::string> addr = env->Get("GeneralSetting", "TLoaderAddr");
    // A missing key and a malformed number both end as no value. The report below then quotes the
    // text found, or an empty one when the key is missing.
    const std::optional<std::uint32_t> value =
        addr ? WellFormedTLoaderAddr(*addr) : std::optional<std::uint32_t>();
    if (value) {
        report.Add(Verdict::Ok, MsgF(msg::kDoctorTLoaderAddr, *value));
    } else {
        report.Add(Verdict::Problem, MsgF(msg::kDoctorBadTLoaderAddr, addr ? addr->c_str() : ""),
                   MsgF(msg::kDoctorHowToSetTLoaderAddr, path.c_str()));
    }
    return result;
}

// A test tree may bring processes of its own; the simulated device's ports are real
// pseudo-terminals that the system's processes hold.
std::string ProcessRoot(const std::string& deviceRoot) {
    return platform::AccessOf(deviceRoot + "/proc").exists ? deviceRoot : std::string("/");
}

// Vendor and product must both match within the same entry, letter case ignored. Half a match from
// each of two entries does not count, and an empty list matches nothing.
bool Matches(const std::vector<UsbId>& ids, const platform::UsbSerialDevice& device) {
    return std::any_of(ids.begin(), ids.end(), [&](const UsbId& id) {
        return IEquals(id.vendor, device.vendorId) && IEquals(id.product, device.productId);
    });
}

// Looks for two services known to take hold of serial ports. Names are collected first, so several
// processes of one name give a single warning.
void CheckProcesses(const std::string& deviceRoot, Report& report) {
    std::vector<std::string> running;
    for (const platform::ProcessInfo& p : platform::ListProcesses(ProcessRoot(deviceRoot))) {
        if ((p.name == "ModemManager" || p.name == "brltty") &&
            std::find(running.begin(), running.end(), p.name) == running.end()) {
            running.push_back(p.name);
        }
    }
    for (const std::string& name : running) {
        // The hint is a two-way choice that relies on the name filter above. A third name added
        // there would get the ModemManager hint unless this line learns about it too.
        report.Add(Verdict::Warning, MsgF(msg::kDoctorRuns, name.c_str()),
                   Msg(name == "brltty" ? msg::kDoctorBrlttyHint : msg::kDoctorModemManagerHint));
    }
}

// Each device goes through the id match, then the access test, then the search for processes
// holding its port. The last runs even when the port cannot be opened, so both causes show up in
// one run.
void CheckDevices(const std::string& deviceRoot, const std::vector<UsbId>& ids,
                  const platform::UserIdentity& user, Report& report) {
    int matching = 0;
    int unreadable = 0;
    for (const platform::UsbSerialDevice& device :
         platform::EnumerateUsbSerialDevices(deviceRoot)) {
        const std::string id = IdText(device.vendorId, device.productId);
        if (!Matches(ids, device)) {
            // A device with a foreign id is mentioned and left at that. Its permissions and
            // holders are not examined, so it can never make the run fail.
            report.Add(Verdict::Note, MsgF(msg::kDoctorOtherDevice, id.c_str(),
                                           device.deviceName.c_str(), device.portPath.c_str()));
            continue;
        }
        ++matching;
        const platform::FileAccess access = platform::AccessOf(device.portPath);
        if (access.readWrite) {
            report.Add(Verdict::Ok, MsgF(msg::kDoctorDeviceOpenable, id.c_str(),
                                         device.deviceName.c_str(), device.portPath.c_str()));
        } else {
            // Two remedies are offered: installing the udev rule, or joining the group that owns
            // this very port, which is read from the port itself and need not be kUdevGroup.
            report.Add(Verdict::Problem,
                       MsgF(msg::kDoctorDeviceNotOpenable, id.c_str(), device.deviceName.c_str(),
                            device.portPath.c_str(), access.owner.c_str(), access.group.c_str(),
                            access.mode),
                       {MsgF(msg::kDoctorHowToInstallRule, std::string(kUdevRuleFile).c_str()),
                        MsgF(msg::kDoctorHowToJoin, access.group.c_str(), user.name.c_str())});
        }
        const platform::ProcessScan scan =
            platform::ProcessesHolding(ProcessRoot(deviceRoot), device.portPath);
        for (const platform::ProcessInfo& holder : scan.processes) {
            report.Add(
                Verdict::Problem,
                MsgF(msg::kDoctorHeldBy, device.portPath.c_str(), holder.name.c_str(), holder.pid),
                Msg(msg::kDoctorCloseHolder));
        }
        // The largest count is kept, not the sum, because every scan walks the same process tree.
        // Three ports with 4 unreadable processes each are reported as 4, not 12.
        unreadable = std::max(unreadable, scan.unreadable);
    }
    // No matching device is a Note, so a host with nothing plugged in can still pass.
    if (matching == 0) report.Add(Verdict::Note, Msg(msg::kDoctorNoDevice));
    if (unreadable > 0)
        report.Add(Verdict::Note, MsgF(msg::kDoctorUnreadableProcesses, unreadable));
}

void CheckGroup(const platform::UserIdentity& user, Report& report) {
    // The superuser opens every port; a group says nothing about it.
    if (user.superuser) return;
    const std::string group(kUdevGroup);
    if (std::find(user.groups.begin(), user.groups.end(), group) != user.groups.end()) {
        report.Add(Verdict::Ok, MsgF(msg::kDoctorInGroup, user.name.c_str(), group.c_str()));
    } else {
        // Just a Note: group membership is one way to gain access, and CheckDevices judges whether
        // an attached port really opens.
        report.Add(Verdict::Note, MsgF(msg::kDoctorNotInGroup, user.name.c_str(), group.c_str()),
                   MsgF(msg::kDoctorHowToJoin, group.c_str(), user.name.c_str()));
    }
}

// A file that cannot be opened yields an empty string, not an error. The callers count on that: an
// empty rule lacks every id, and an empty language pack fails its signature test.
std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void CheckUdevRule(const std::vector<UsbId>& ids, Report& report) {
    const std::string name(kUdevRuleFile);
    std::string found;
    // The first folder that holds the file wins. The order follows udev's own precedence, where a
    // file in /etc replaces one of the same name in /run, and that one the copy under lib.
    for (const char* folder :
         {"/etc/udev/rules.d", "/run/udev/rules.d", "/lib/udev/rules.d", "/usr/lib/udev/rules.d"}) {
        const std::string path = std::string(folder) + "/" + name;
        if (platform::AccessOf(path).exists) {
            found = path;
            break;
        }
    }
    const std::string install = MsgF(msg::kDoctorHowToInstallRule, name.c_str());
    if (found.empty()) {
        report.Add(Verdict::Warning, MsgF(msg::kDoctorRuleMissing, name.c_str()), install);
        return;
    }
    // The whole rule text is lowered, which is why the pattern below spells even the attribute
    // names in lower case.
    const std::string rule = ToLowerAscii(ReadText(found));
    std::vector<std::string> missing;
    for (const UsbId& id : ids) {
        // A plain text search, so vendor must come first with one comma and one space between the
        // pair, as in attrs{idvendor}=="12ab", attrs{idproduct}=="00cd". A rule spaced differently
        // counts as lacking the id. The ids go in as given and have to be lower case like the
        // text.
        const std::string match =
            "attrs{idvendor}==\"" + id.vendor + "\", attrs{idproduct}==\"" + id.product + "\"";
        if (rule.find(match) == std::string::npos) missing.push_back(IdText(id.vendor, id.product));
    }
    if (missing.empty()) {
        report.Add(Verdict::Ok, MsgF(msg::kDoctorFound, found.c_str()));
    } else {
        report.Add(Verdict::Warning,
                   MsgF(msg::kDoctorRuleLacksId, found.c_str(), Joined(missing, ", ").c_str()),
                   install);
    }
}

// With runnable set, the file must also carry execute permission; otherwise being there is enough.
// Either failure is a Problem with the same remedy.
void CheckTool(const std::string& path, bool runnable, const std::string& todo, Report& report) {
    const platform::FileAccess access = platform::AccessOf(path);
    if (!access.exists) {
        report.Add(Verdict::Problem, MsgF(msg::kDoctorMissing, path.c_str()), todo);
    } else if (runnable && !access.executable) {
        report.Add(Verdict::Problem, MsgF(msg::kDoctorNotRunnable, path.c_str()), todo);
    } else {
        report.Add(Verdict::Ok, MsgF(msg::kDoctorFound, path.c_str()));
    }
}

void CheckTools(const ProgramFolders& folders, const platform::HostRequirements& host,
                Report& report) {
    // An empty packer name means this host needs no packer from the system, and the search is
    // skipped.
    if (const std::string& packer = host.systemJffs2Packer; !packer.empty()) {
        // The pack script adds these folders to its PATH itself.
        const std::string found = platform::FindExecutable(packer, {"/usr/sbin", "/sbin"});
        if (found.empty()) {
            report.Add(Verdict::Problem, MsgF(msg::kDoctorMissing, packer.c_str()),
                       Msg(msg::kDoctorInstallMtdUtils));
        } else {
            report.Add(Verdict::Ok, MsgF(msg::kDoctorFound, found.c_str()));
        }
    }
    const std::string tools = folders.program + "/imagefs_tool";
    // Each entry starts with a slash because it is appended straight to the tools folder.
    for (const std::string& tool : {"/jffs2_extract/" + platform::ToolFileName("jffs2extract"),
                                    "/jffs2_extract/vzjffs2x" + host.executableSuffix,
                                    "/pack_image/" + platform::ToolFileName("mkjffs2")}) {
        CheckTool(tools + tool, true, Msg(msg::kDoctorReinstall), report);
    }
}

// Everything here is at most a Warning: a missing pack or font affects what can be displayed, not
// a download.
void CheckLanguage(const std::string& executableFolder, Report& report) {
    for (const char* pack : {"/lib/LangCHN.rcc", "/lib/LangENG.rcc"}) {
        const std::string path = executableFolder + pack;
        const platform::FileAccess access = platform::AccessOf(path);
        if (!access.exists) {
            report.Add(Verdict::Warning, MsgF(msg::kDoctorMissing, path.c_str()),
                       Msg(msg::kDoctorReinstall));
        } else if (ReadText(path).compare(0, 4, "qres") != 0) {
            report.Add(Verdict::Warning, MsgF(msg::kDoctorUnreadable, path.c_str()),
                       Msg(msg::kDoctorReinstall));
        } else {
            report.Add(Verdict::Ok, MsgF(msg::kDoctorFound, path.c_str()));
        }
    }
    const std::vector<std::string> fonts = platform::ChineseFontFamilies();
    if (fonts.empty()) {
        report.Add(Verdict::Warning, Msg(msg::kDoctorNoChineseFont));
    } else {
        report.Add(Verdict::Ok, MsgF(msg::kDoctorChineseFont, fonts.front().c_str()));
    }
}

}  // namespace

// The checks share the ids and the user identity, each obtained once. CheckCommEnv has to run
// before CheckDevices and CheckUdevRule, which take its ids.
int RunDoctor(const ProgramFolders& folders, const std::string& executableFolder,
              const std::string& deviceRoot, std::FILE* out) {
    Report report(out);
    report.Add(Verdict::Note, MsgF(msg::kDoctorProgramFolder, folders.shipped.c_str()));
    report.Add(Verdict::Note, MsgF(msg::kDoctorSettings, folders.config.c_str()));
    report.Add(Verdict::Note, MsgF(msg::kDoctorWorkFolders, folders.program.c_str()));
    if (const std::string problem = folders.Problem(); !problem.empty()) {
        report.Add(Verdict::Problem, MsgF(msg::kDoctorPerUserProblem, problem.c_str()));
    }
    report.Add(Verdict::Note, MsgF(msg::kDoctorDeviceTree, deviceRoot.c_str()));

    const EnvCheck env = CheckCommEnv(folders, report);
    const platform::UserIdentity user = platform::CurrentUser();
    CheckDevices(deviceRoot, env.ids, user, report);
    CheckProcesses(deviceRoot, report);
    const platform::HostRequirements host = platform::Requirements();
    // Group and rule matter only where udev governs access to the ports; on other hosts these two
    // checks would report remedies that do not apply.
    if (host.deviceAccessByUdev) {
        CheckGroup(user, report);
        CheckUdevRule(env.ids, report);
    }
    CheckTools(folders, host, report);
    CheckLanguage(executableFolder, report);

    if (report.Problems() == 0) {
        std::fprintf(out, "%s\n", Msg(msg::kDoctorAllClear).c_str());
        return 0;
    }
    std::fprintf(out, "%s\n", MsgF(msg::kDoctorProblemCount, report.Problems()).c_str());
    return 1;
}

// Warnings go to err so that out carries nothing but the rule and can be redirected into a file.
// The list is read once, so warnings and rule describe the same lines. A short write returns 1.
int RunUdevRule(const std::string& programFolder, std::FILE* out, std::FILE* err) {
    const std::vector<std::string> pidList = ReadPidList(programFolder);
    for (const std::string& line :
         PidListWarnings(ReviewPidList(pidList), CommEnvPath(programFolder))) {
        std::fprintf(err, "%s\n", line.c_str());
    }
    const std::string text = UdevRuleText(pidList);
    return std::fwrite(text.data(), 1, text.size(), out) == text.size() ? 0 : 1;
}

}  // namespace vz::cli
