#pragma once

#include <string>

#include "common/result.h"

namespace vz {

// <workRoot>/scratch: where the sessions' private folders are made.
std::string ScratchRoot(const std::string& workRoot);

// The private folder of one session or job, for every temporary file it makes (read-backs,
// unpacked and rebuilt trees, tool logs). Made on first use, exclusively (a unique name, mode
// 0700) below ScratchRoot, with the owning process's id and start time in its name; removed
// with everything in it by Release and by the destructor, whatever the job's outcome. Used by
// one thread at a time: the session's.
class ScratchSpace {
  public:
    ScratchSpace() = default;
    explicit ScratchSpace(std::string workRoot) : workRoot_(std::move(workRoot)) {}
    ~ScratchSpace() { Release(); }
    ScratchSpace(ScratchSpace&& other) noexcept;
    ScratchSpace& operator=(ScratchSpace&& other) noexcept;
    ScratchSpace(const ScratchSpace&) = delete;
    ScratchSpace& operator=(const ScratchSpace&) = delete;

    // The folder, made now if there is none yet (the stale folders of ended processes are
    // removed first). Fault::FileAccess with the catalogue line naming the place and the
    // system's reason when it cannot be made; nothing is posted.
    Result<std::string> Folder();
    // The folder made so far; empty when none is.
    const std::string& Current() const { return folder_; }
    // Removes the folder and its contents; the next Folder makes a new one.
    void Release();

  private:
    std::string workRoot_;
    std::string folder_;
};

// Removes every scratch folder below workRoot whose owning process has ended (a reused
// process id does not keep it); those of running processes and entries that are no scratch
// folder stay. Answers how many were removed.
int RemoveStaleScratch(const std::string& workRoot);

}  // namespace vz
