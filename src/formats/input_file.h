#pragma once

#include <optional>
#include <string>

namespace vz {

// Why a path cannot be read as an input file (it is missing, a folder, or a FIFO, device or
// socket, which could block or read as nonsense); nullopt for a regular file. The text names
// the path, in the language of the run.
std::optional<std::string> InputFileProblem(const std::string& path);

// Why a path cannot take files as a target folder; nullopt for a folder.
std::optional<std::string> TargetFolderProblem(const std::string& path);

// The reason for a failed file operation with this system error code, in the language of the
// run where the catalogue has it, else the system's own text.
std::string FileErrorReason(int error);

// "Creating <path> failed: <reason>" and "Writing <path> failed: <reason>".
std::string CreateFailedText(const std::string& path, int error);
std::string WriteFailedText(const std::string& path, int error);

}  // namespace vz
