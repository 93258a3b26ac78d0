#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/private_folder.h"

namespace vz::platform {
namespace {

// Field 22 of /proc/<pid>/stat: the start time in clock ticks after boot. The command name
// (field 2) may hold blanks and parentheses, so the fields are counted after its last ')'.
std::uint64_t StartTicks(std::uint64_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    for (int index = 3; fields >> field; ++index) {
        if (index == 22) return std::strtoull(field.c_str(), nullptr, 10);
    }
    return 0;
}

bool IdInUse(std::uint64_t pid) {
    if (pid == 0 || pid > static_cast<std::uint64_t>(INT32_MAX)) return false;
    // EPERM: the process exists but belongs to another user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

ProcessStamp CurrentProcessStamp() {
    const auto pid = static_cast<std::uint64_t>(::getpid());
    return {pid, StartTicks(pid)};
}

std::optional<ProcessStamp> StampOfProcess(std::uint64_t pid) {
    if (!IdInUse(pid)) return std::nullopt;
    return ProcessStamp{pid, StartTicks(pid)};
}

bool ProcessIsAlive(const ProcessStamp& stamp) {
    if (!IdInUse(stamp.pid)) return false;
    if (stamp.started == 0) return true;
    const std::uint64_t now = StartTicks(stamp.pid);
    // Without /proc the id is all there is to go by.
    return now == 0 || now == stamp.started;
}

std::optional<std::string> CreatePrivateFolder(const std::string& parent, const std::string& prefix,
                                               int* error) {
    std::string pattern = parent + "/" + prefix + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkdtemp makes the folder with mode 0700 and fails rather than reuse an existing name.
    if (::mkdtemp(name.data()) == nullptr) {
        if (error != nullptr) *error = errno;
        return std::nullopt;
    }
    return std::string(name.data());
}

}  // namespace vz::platform
