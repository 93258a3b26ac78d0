#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/bytes.h"
#include "common/reporter.h"
#include "common/result.h"

namespace vz {

// The images that the sessions of one station run share: each range of a file is read into
// one read-only copy that every session sends from, and a combined image's digest is checked
// once. A file counts as unchanged while its size and modification time stay; a change drops
// its copies and its check, and the next use reads and checks it again. Copies live as long as
// the cache (the run). Thread-safe: a read or check holds the others back, so that sessions
// that start together wait for the one copy instead of each making its own.
class ImageCache {
  public:
    // VerifyCombinedImage, unless this version of the file has passed it already.
    Status VerifyCombinedOnce(const std::string& path, Reporter& reporter);
    // Exactly length bytes at offset, as platform::ReadFileRange reads them.
    Result<SharedBytes> ReadRange(const std::string& path, std::uint64_t offset,
                                  std::uint64_t length);

  private:
    struct Stamp {
        std::uint64_t size = 0;
        std::filesystem::file_time_type modified;
        bool operator==(const Stamp&) const = default;
    };
    struct FileState {
        Stamp stamp;
        bool digestPassed = false;
        std::map<std::pair<std::uint64_t, std::uint64_t>, SharedBytes> ranges;
    };
    static std::optional<Stamp> StampOf(const std::string& path);
    // The state of the file as it is now; nullptr when it cannot be examined. Under mutex_.
    FileState* Current(const std::string& path, const std::optional<Stamp>& now);

    std::mutex mutex_;
    std::map<std::string, FileState> files_;
};

}  // namespace vz
