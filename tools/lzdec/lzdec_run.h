#pragma once

namespace vz::lzdec {

// The whole tool: decodes the input named on the command line; 0 on success, -1 on failure,
// with the tool's messages on standard output and standard error.
int Run(int argc, const char* const* argv);

}  // namespace vz::lzdec
