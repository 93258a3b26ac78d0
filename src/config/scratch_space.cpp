/*
 * Gives a session a temporary folder whose name carries its owner's process id and start time. The
 * first Folder call creates the root, sweeps out folders of ended processes, then makes the new
 * one and remembers its path; Release deletes the tree and forgets the path. The sweep knows
 * owners by name alone, so OwnerPrefix and OwnerOf must change together.
 */
#include "config/scratch_space.h"

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <system_error>
#include <vector>

#include "catalogue/message_catalogue.h"
#include "common/paths.h"
#include "platform/file.h"
#include "platform/private_folder.h"

namespace vz {
namespace {

namespace fs = std::filesystem;

// "vz-<pid>-<start>-" and the unique part: the owner is known from the name alone, so no
// other process ever sees a folder whose owner it cannot tell.
constexpr std::string_view kPrefix = "vz-";

std::string OwnerPrefix(const platform::ProcessStamp& stamp) {
    return std::string(kPrefix) + std::to_string(stamp.pid) + "-" + std::to_string(stamp.started) +
           "-";
}

// "vz-12-345-ab" gives pid 12 and start 345; "vz-12-345" is refused because no dash ends the start
// time. A refused name keeps the entry out of the sweep.
std::optional<platform::ProcessStamp> OwnerOf(std::string_view name) {
    if (!name.starts_with(kPrefix)) return std::nullopt;
    name.remove_prefix(kPrefix.size());
    platform::ProcessStamp stamp;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), stamp.pid);
    // The end test comes before the dereference, as a view has no terminator to stop at.
    if (error != std::errc{} || end == name.data() + name.size() || *end != '-') {
        return std::nullopt;
    }
    const char* startText = end + 1;
    auto [last, startError] = std::from_chars(startText, name.data() + name.size(), stamp.started);
    if (startError != std::errc{} || last == startText || last == name.data() + name.size() ||
        *last != '-') {
        return std::nullopt;
    }
    return stamp;
}

// A tool may leave read-only folders behind, which remove_all cannot empty; links are
// removed, never followed.
void RemoveTree(const fs::path& path) {
    std::error_code ec;
    if (fs::symlink_status(path, ec).type() == fs::file_type::directory) {
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        // Listed in full first, since removing entries during the iteration may or may not show in
        // it.
        std::vector<fs::path> entries;
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
            entries.push_back(it->path());
        }
        for (const fs::path& entry : entries) RemoveTree(entry);
    }
    // Files and links come straight here, folders once emptied; a failure is dropped and the entry
    // stays.
    fs::remove(path, ec);
}

}  // namespace

std::string ScratchRoot(const std::string& workRoot) {
    return workRoot + "/scratch";
}

// A plain move may leave text in the source's folder_, and its destructor would then delete the
// folder handed over.
ScratchSpace::ScratchSpace(ScratchSpace&& other) noexcept
    : workRoot_(std::move(other.workRoot_)), folder_(std::exchange(other.folder_, {})) {}

ScratchSpace& ScratchSpace::operator=(ScratchSpace&& other) noexcept {
    if (this != &other) {
        // The old folder goes first, while its path is still known; without the self check this
        // would delete the folder being kept.
        Release();
        workRoot_ = std::move(other.workRoot_);
        folder_ = std::exchange(other.folder_, {});
    }
    return *this;
}

Result<std::string> ScratchSpace::Folder() {
    if (!folder_.empty()) return folder_;
    const std::string root = ScratchRoot(workRoot_);
    const auto failed = [&root](const std::string& reason) {
        return Fail(Fault::FileAccess,
                    MsgF(msg::kScratchFolderFailed, root.c_str(), reason.c_str()));
    };
    // Without a work root the folder would land at the top of the file system.
    if (workRoot_.empty()) return failed(platform::ErrorText(ENOENT));
    std::error_code ec;
    fs::create_directories(PathFromUtf8(root), ec);
    if (ec) return failed(ec.message());
    // This process is alive, so its other sessions' folders survive the sweep.
    RemoveStaleScratch(workRoot_);
    int error = 0;
    std::optional<std::string> made =
        platform::CreatePrivateFolder(root, OwnerPrefix(platform::CurrentProcessStamp()), &error);
    if (!made) return failed(platform::ErrorText(error));
    folder_ = std::move(*made);
    return folder_;
}

void ScratchSpace::Release() {
    if (folder_.empty()) return;
    RemoveTree(PathFromUtf8(folder_));
    folder_.clear();
}

int RemoveStaleScratch(const std::string& workRoot) {
    std::error_code ec;
    std::vector<fs::path> stale;
    // A missing root sets ec and ends the loop at once, giving 0.
    for (fs::directory_iterator it(PathFromUtf8(ScratchRoot(workRoot)), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::optional<platform::ProcessStamp> owner =
            OwnerOf(PathToUtf8(it->path().filename()));
        std::error_code typeError;
        // is_directory follows links, so links are ruled out separately.
        if (owner && it->is_directory(typeError) && !it->is_symlink(typeError) &&
            !platform::ProcessIsAlive(*owner)) {
            stale.push_back(it->path());
        }
    }
    for (const fs::path& folder : stale) RemoveTree(folder);
    return static_cast<int>(stale.size());
}

}  // namespace vz
