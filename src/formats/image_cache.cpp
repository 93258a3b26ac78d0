/*
 * Keeps byte ranges of image files and passed digest checks in memory, held per path and tied to
 * the file's stamp. Both public methods take the lock, stamp the file, fetch its state through
 * Current and answer from it if they can. Otherwise they do the work and stamp the file again, and
 * the result is stored only if the two stamps match.
 */
#include "formats/image_cache.h"

#include <system_error>

#include "common/paths.h"
#include "formats/combined_image.h"
#include "platform/file.h"

namespace vz {

std::optional<ImageCache::Stamp> ImageCache::StampOf(const std::string& path) {
    const std::filesystem::path file = PathFromUtf8(path);
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec) return std::nullopt;
    const std::filesystem::file_time_type modified = std::filesystem::last_write_time(file, ec);
    if (ec) return std::nullopt;
    return Stamp{size, modified};
}

ImageCache::FileState* ImageCache::Current(const std::string& path,
                                           const std::optional<Stamp>& now) {
    // Without a stamp a later change could not be noticed, so the old state goes and the callers
    // work uncached.
    if (!now) {
        files_.erase(path);
        return nullptr;
    }
    FileState& state = files_[path];
    // Sessions still sending from a dropped copy keep it until they are done.
    if (state.stamp != *now) state = FileState{*now, false, {}};
    // The pointer stays good after the return because std::map does not move its nodes and the
    // callers keep holding mutex_.
    return &state;
}

Status ImageCache::VerifyCombinedOnce(const std::string& path, Reporter& reporter) {
    std::lock_guard lock(mutex_);
    const std::optional<Stamp> before = StampOf(path);
    FileState* state = Current(path, before);
    // Only a pass is remembered, so a failed check runs again at the next call.
    if (state != nullptr && state->digestPassed) return {};
    Status verified = VerifyCombinedImage(path, reporter);
    // A file that changed while it was read passed as neither version.
    if (verified && state != nullptr && StampOf(path) == before) state->digestPassed = true;
    return verified;
}

Result<SharedBytes> ImageCache::ReadRange(const std::string& path, std::uint64_t offset,
                                          std::uint64_t length) {
    std::lock_guard lock(mutex_);
    const std::optional<Stamp> before = StampOf(path);
    FileState* state = Current(path, before);
    // The key is the exact pair: {0, 512} and {0, 1024} overlap but are held as separate copies.
    const std::pair key{offset, length};
    if (state != nullptr) {
        if (auto found = state->ranges.find(key); found != state->ranges.end()) {
            return found->second;
        }
    }
    int error = 0;
    std::optional<platform::File> file =
        platform::File::Open(path, platform::File::Mode::Read, &error);
    if (!file) return Fail(Fault::FileAccess, platform::ErrorText(error));
    Result<Bytes> read = platform::ReadFileRange(*file, offset, length);
    if (!read) return read.failure();
    SharedBytes bytes(std::move(*read));
    if (state != nullptr && StampOf(path) == before) state->ranges.emplace(key, bytes);
    return bytes;
}

}  // namespace vz
