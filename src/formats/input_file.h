#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vz {

// Why a path cannot be read as an input file (it is missing, a folder, or a FIFO, device or
// socket, which could block or read as nonsense); nullopt for a regular file. The text names
// the path, in the language of the run.
std::optional<std::string> InputFileProblem(const std::string& path);

// The line that refuses output when it names one of inputs (the same file, also through a hard
// or symbolic link), else nullopt. Writers ask before they write anything: an output that
// replaced its own input would destroy it.
std::optional<std::string> OutputIsInput(const std::string& output,
                                         const std::vector<std::string>& inputs);

// Why a path cannot take files as a target folder; nullopt for a folder.
std::optional<std::string> TargetFolderProblem(const std::string& path);

// The reason for a failed file operation with this system error code, in the language of the
// run where the catalogue has it, else the system's own text.
std::string FileErrorReason(int error);

// "Creating <path> failed: <reason>" and "Writing <path> failed: <reason>".
std::string CreateFailedText(const std::string& path, int error);
std::string WriteFailedText(const std::string& path, int error);

}  // namespace vz
