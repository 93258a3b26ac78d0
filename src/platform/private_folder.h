#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Folders that one process owns: made exclusively for it, and told apart from those of a
// process that has ended, even when the system gave its id to another process since.
namespace vz::platform {

// A process as it can be recognised later: its id and when it started (in the system's own
// units; 0 where the system does not tell).
struct ProcessStamp {
    std::uint64_t pid = 0;
    std::uint64_t started = 0;
    bool operator==(const ProcessStamp&) const = default;
};

ProcessStamp CurrentProcessStamp();

// The stamp of the running process pid; nullopt when no such process runs.
std::optional<ProcessStamp> StampOfProcess(std::uint64_t pid);

// True while the process of stamp runs: its id is in use by a process that started when it
// did. A start time of 0 compares the id only.
bool ProcessIsAlive(const ProcessStamp& stamp);

// Creates a new folder parent/<prefix><unique part>, which no other call in any process gets,
// readable and writable by this user only (mode 0700 on POSIX). The parent must exist. Answers
// the folder's path; nullopt with error set to an errno value when it could not be made.
std::optional<std::string> CreatePrivateFolder(const std::string& parent, const std::string& prefix,
                                               int* error = nullptr);

}  // namespace vz::platform
