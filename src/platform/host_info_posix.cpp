/*
 * Answers questions about the host from POSIX calls, the environment, the proc folder and the
 * fc-list program. Each query looks at the system afresh and keeps no state, so an answer can be
 * outdated as soon as it is returned. Failed lookups appear as empty strings, false, default
 * fields or shorter lists. Process queries build on each other: the pid list is made first, then
 * the open descriptors of each process are compared with the wanted file.
 */
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

#include "platform/host_info.h"

namespace vz::platform {
namespace {

namespace fs = std::filesystem;

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset.
    return value && *value ? std::string(value) : std::string();
}

// A relative XDG value is invalid and is ignored, as the base-folder rules demand.
std::string BaseFolder(const char* variable, const char* belowHome) {
    // With HOME=/home/u and XDG_CONFIG_HOME=conf, the relative value is dropped and the result is
    // /home/u/.config.
    std::string value = Env(variable);
    if (!value.empty() && value.front() == '/') return value;
    const std::string home = Env("HOME");
    return home.empty() ? std::string() : home + "/" + belowHome;
}

std::string UserName(uid_t uid) {
    // The entry lies in storage that a later lookup may overwrite; the return copies the name out
    // at once.
    if (const passwd* pw = ::getpwuid(uid)) return pw->pw_name;
    return std::to_string(uid);
}

std::string GroupName(gid_t gid) {
    if (const group* gr = ::getgrgid(gid)) return gr->gr_name;
    return std::to_string(gid);
}

bool IsPidName(const std::string& name) {
    return !name.empty() &&
           std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Gives an empty string when the file cannot be opened, as when a process ends between the listing
// and this read.
std::string FirstLine(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    if (in) std::getline(in, line);
    return line.substr(0, 256);
}

// An empty result means the path could not be resolved. Callers must test for it before comparing,
// or two unresolvable paths would look the same.
std::string Canonical(const fs::path& path) {
    std::error_code ec;
    const fs::path c = fs::canonical(path, ec);
    return ec ? std::string() : c.string();
}

}  // namespace

std::string UserConfigHome() {
    return BaseFolder("XDG_CONFIG_HOME", ".config");
}

std::string UserDataHome() {
    return BaseFolder("XDG_DATA_HOME", ".local/share");
}

bool IsWritableFolder(const std::string& path) {
    struct stat st {};
    // Creating an entry needs search permission on the folder as well as write permission.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           ::access(path.c_str(), W_OK | X_OK) == 0;
}

bool CreateSymbolicLink(const std::string& target, const std::string& link) {
    return ::symlink(target.c_str(), link.c_str()) == 0;
}

FileAccess AccessOf(const std::string& path) {
    FileAccess result;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return result;
    result.exists = true;
    result.readWrite = ::access(path.c_str(), R_OK | W_OK) == 0;
    // On a folder the execute bit means permission to search, not to run, so folders are left out.
    result.executable = !S_ISDIR(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
    result.owner = UserName(st.st_uid);
    result.group = GroupName(st.st_gid);
    // The mask drops the file type but keeps the set-id and sticky bits above the usual nine.
    result.mode = st.st_mode & 07777;
    return result;
}

UserIdentity CurrentUser() {
    UserIdentity user;
    user.name = UserName(::geteuid());
    user.superuser = ::geteuid() == 0;
    // The system may leave the effective group out of getgroups, so it is entered first. The set
    // removes the duplicate when it is listed after all, and sorts the names.
    std::set<std::string> names{GroupName(::getegid())};
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> groups(static_cast<std::size_t>(count));
        // A failure here gives -1, so the loop does not run and the effective group remains.
        const int got = ::getgroups(count, groups.data());
        for (int i = 0; i < got; ++i) names.insert(GroupName(groups[static_cast<std::size_t>(i)]));
    }
    user.groups.assign(names.begin(), names.end());
    return user;
}

std::vector<ProcessInfo> ListProcesses(const std::string& root) {
    std::vector<ProcessInfo> processes;
    std::error_code ec;
    fs::directory_iterator it(fs::path(root) / "proc", ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Nine digits reach at most 999999999, which fits an int; ten could overflow in atoi.
        if (!IsPidName(name) || name.size() > 9) continue;
        processes.push_back({std::atoi(name.c_str()), FirstLine(it->path() / "comm")});
    }
    // Folder order is unspecified, so the promised pid order has to be made here.
    std::sort(processes.begin(), processes.end(),
              [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
    return processes;
}

ProcessScan ProcessesHolding(const std::string& root, const std::string& path) {
    ProcessScan scan;
    const std::string wanted = Canonical(path);
    for (const ProcessInfo& process : ListProcesses(root)) {
        // What this process inherited is not a competitor for the port.
        if (process.pid == ::getpid()) continue;
        const fs::path fdFolder = fs::path(root) / "proc" / std::to_string(process.pid) / "fd";
        std::error_code ec;
        fs::directory_iterator it(fdFolder, ec), end;
        if (ec) {
            // Gone meanwhile, or another user's: only the latter is worth saying.
            if (ec == std::errc::permission_denied) ++scan.unreadable;
            continue;
        }
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code linkError;
            const fs::path target = fs::read_symlink(it->path(), linkError);
            if (linkError) continue;
            // The plain comparison works even when path cannot be resolved. The second one sees
            // through links: a path that links to /dev/ttyUSB0 matches a descriptor open on
            // /dev/ttyUSB0. Descriptors such as sockets have no real path, resolve to nothing and
            // do not match.
            const bool same =
                target == fs::path(path) ||
                (!wanted.empty() &&
                 Canonical(target.is_absolute() ? target : fdFolder / target) == wanted);
            if (same) {
                scan.processes.push_back(process);
                // One match is enough; going on would list a process once per descriptor.
                break;
            }
        }
    }
    return scan;
}

std::string FindExecutable(const std::string& name, const std::vector<std::string>& extraFolders) {
    std::vector<std::string> folders;
    const std::string path = Env("PATH");
    std::size_t start = 0;
    while (start <= path.size()) {
        // "/bin::/usr/bin" gives /bin and /usr/bin: the empty entry is skipped, and after the last
        // one start becomes 15, past the length of 14, which ends the loop.
        const std::size_t colon = std::min(path.find(':', start), path.size());
        if (colon > start) folders.push_back(path.substr(start, colon - start));
        start = colon + 1;
    }
    folders.insert(folders.end(), extraFolders.begin(), extraFolders.end());
    for (const std::string& folder : folders) {
        const std::string candidate = folder + "/" + name;
        struct stat st {};
        // Folders can pass the X_OK test too, so the regular file test is needed.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

HostRequirements Requirements() {
    return {.deviceAccessByUdev = true, .systemJffs2Packer = "mkfs.jffs2", .executableSuffix = ""};
}

std::vector<std::string> ChineseFontFamilies() {
    std::vector<std::string> families;
    // Without fc-list the shell would have nothing to run, so no pipe is opened.
    if (FindExecutable("fc-list", {}).empty()) return families;
    // A fixed command line: nothing from outside reaches the shell.
    FILE* pipe = ::popen("fc-list :lang=zh-cn family 2>/dev/null", "r");
    if (pipe == nullptr) return families;
    char line[512];
    std::set<std::string> seen;
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string family(line);
        while (!family.empty() && (family.back() == '\n' || family.back() == '\r')) {
            family.pop_back();
        }
        // "WenQuanYi Micro Hei,文泉驛微米黑": the first name is enough.
        family = family.substr(0, family.find(','));
        // Several font files can share a family. The set filters repeats while the vector keeps
        // the order of fc-list.
        if (!family.empty() && seen.insert(family).second) families.push_back(family);
    }
    ::pclose(pipe);
    return families;
}

}  // namespace vz::platform
