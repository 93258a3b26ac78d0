#include <string>
#include <vector>

#include "lzdec_run.h"
#include "platform/program_path.h"

int main(int argc, char** argv) {
    // The arguments as UTF-8 (on Windows argv holds them in the system's code page).
    const std::vector<std::string> args = vz::platform::CommandLineArguments(argc, argv);
    std::vector<const char*> pointers = {argc > 0 ? argv[0] : "lzdec"};
    for (const std::string& a : args) pointers.push_back(a.c_str());
    pointers.push_back(nullptr);
    return vz::lzdec::Run(static_cast<int>(pointers.size() - 1), pointers.data());
}
