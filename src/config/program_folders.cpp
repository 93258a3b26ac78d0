#include "config/program_folders.h"

#include <filesystem>
#include <system_error>

#include "common/paths.h"
#include "platform/host_info.h"

namespace vz {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAppFolder = "vezodeviru";

bool Exists(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Makes link a symbolic link to target unless it already is one; a real file or folder of the
// user's at that place is left alone.
bool EnsureLink(const fs::path& target, const fs::path& link) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(link, ec);
    if (status.type() == fs::file_type::symlink) {
        if (fs::read_symlink(link, ec) == target && !ec) return true;
        fs::remove(link, ec);
    } else if (status.type() != fs::file_type::not_found) {
        return true;
    }
    return platform::CreateSymbolicLink(PathToUtf8(target), PathToUtf8(link));
}

// Mirrors the shipped folder below into the per-user one: real folders, linked files. The tool
// scripts run in their own folder and reach the jobs' folders through "../../", so folders
// must be real.
bool MirrorFolder(const fs::path& shipped, const fs::path& mirror) {
    std::error_code ec;
    fs::create_directories(mirror, ec);
    if (ec) return false;
    bool ok = true;
    fs::directory_iterator it(shipped, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path name = it->path().filename();
        std::error_code typeError;
        if (it->is_directory(typeError) && !it->is_symlink(typeError)) {
            ok = MirrorFolder(it->path(), mirror / name) && ok;
        } else {
            ok = EnsureLink(it->path(), mirror / name) && ok;
        }
    }
    // A file that an update of the package removed leaves a dangling link behind.
    for (fs::directory_iterator m(mirror, ec); !ec && m != end; m.increment(ec)) {
        std::error_code linkError;
        if (!m->is_symlink(linkError)) continue;
        const fs::path target = fs::read_symlink(m->path(), linkError);
        if (!linkError && target.parent_path() == shipped && !Exists(target)) {
            fs::remove(m->path(), linkError);
        }
    }
    return ok && !ec;
}

// Copies each shipped configuration file that the user's folder does not have yet.
bool SeedConfig(const fs::path& shippedConfig, const fs::path& userConfig) {
    std::error_code ec;
    fs::create_directories(userConfig, ec);
    if (ec) return false;
    bool ok = true;
    fs::directory_iterator it(shippedConfig, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code fileError;
        if (!it->is_regular_file(fileError)) continue;
        const fs::path copy = userConfig / it->path().filename();
        if (Exists(copy)) continue;
        fs::copy_file(it->path(), copy, fileError);
        // The shipped file is read-only; the user's copy is for editing.
        fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add,
                        fileError);
        ok = ok && !fileError;
    }
    return ok && !ec;
}

}  // namespace

ProgramFolders PrepareProgramFolders(const std::string& shippedFolder) {
    ProgramFolders folders;
    folders.shipped = shippedFolder;
    folders.program = shippedFolder;
    folders.config = shippedFolder + "/config";
    const bool installed = Exists(PathFromUtf8(shippedFolder) / kPackageMarker);
    if (!installed && platform::IsWritableFolder(shippedFolder)) return folders;

    const std::string configHome = platform::UserConfigHome();
    const std::string dataHome = platform::UserDataHome();
    if (configHome.empty() || dataHome.empty()) {
        folders.problem = "neither HOME nor the XDG folders are set";
        return folders;
    }
    const fs::path shipped = PathFromUtf8(shippedFolder);
    const fs::path program = PathFromUtf8(dataHome) / kAppFolder;
    const fs::path config = PathFromUtf8(configHome) / kAppFolder;
    folders.perUser = true;
    folders.program = PathToUtf8(program);
    folders.config = PathToUtf8(config);

    std::error_code ec;
    fs::create_directories(program, ec);
    bool ok = !ec;
    ok = SeedConfig(shipped / "config", config) && ok;
    ok = EnsureLink(config, program / "config") && ok;
    for (fs::directory_iterator it(shipped, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path name = it->path().filename();
        if (name == "config" || name == kPackageMarker) continue;
        std::error_code typeError;
        if (it->is_directory(typeError) && !it->is_symlink(typeError)) {
            ok = MirrorFolder(it->path(), program / name) && ok;
        } else {
            ok = EnsureLink(it->path(), program / name) && ok;
        }
    }
    if (!ok || ec) folders.problem = "could not prepare " + PathToUtf8(program);
    return folders;
}

}  // namespace vz
