/*
 * Finds the program's folder through the /proc/self/exe link and takes the arguments from argv
 * unchanged.
 */
#include <unistd.h>

#include <climits>
#include <string>

#include "platform/program_path.h"

namespace vz::platform {

std::string ExecutableFolder() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    // readlink adds no terminator, so the length comes from n.
    std::string path(buffer, static_cast<std::size_t>(n));
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    // "/opt/vz/app" gives "/opt/vz"; "/app" gives "/", since empty means unknown.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

}  // namespace vz::platform
