#pragma once

#include <string>

namespace vz::platform {

// Folder of the running executable, without trailing separator; empty when unknown.
std::string ExecutableFolder();

}  // namespace vz::platform
