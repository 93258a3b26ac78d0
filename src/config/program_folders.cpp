#include "config/program_folders.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/paths.h"
#include "platform/file.h"
#include "platform/host_info.h"

namespace vz {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAppFolder = "vezodeviru";
// In the per-user program folder: the list of the shipped files that it holds as copies, and
// the lock that keeps two starts (the desktop program and a command line, or the processes of
// a production line) from preparing it at the same time.
constexpr const char* kCopyList = ".vz-copies";
constexpr const char* kLockFile = ".vz-prepare.lock";
// A copy is made under this name beside its place and renamed into it when complete.
constexpr const char* kCopySuffix = ".vz-new";

struct ConfigFolderTable {
    std::mutex mutex;
    std::map<std::string, std::string> folders;  // per-user program folder: its configuration
};

ConfigFolderTable& ConfigFolders() {
    static ConfigFolderTable table;
    return table;
}

bool Exists(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

void AddProblem(std::vector<FolderProblem>& problems, MessageId message, const fs::path& path,
                const std::error_code& ec) {
    problems.push_back({message, {PathToUtf8(path), ec.message()}});
}

void AddCopyProblem(std::vector<FolderProblem>& problems, const fs::path& from, const fs::path& to,
                    const std::error_code& ec) {
    problems.push_back({msg::kProgramCopyFailed, {PathToUtf8(from), PathToUtf8(to), ec.message()}});
}

// Makes link a symbolic link to target unless it already is one; a real file or folder of the
// user's at that place is left alone.
bool EnsureLink(const fs::path& target, const fs::path& link, LinkMaker makeLink) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(link, ec);
    if (status.type() == fs::file_type::symlink) {
        if (fs::read_symlink(link, ec) == target && !ec) return true;
        fs::remove(link, ec);
    } else if (status.type() != fs::file_type::not_found) {
        return true;
    }
    return makeLink(PathToUtf8(target), PathToUtf8(link));
}

fs::path TemporaryBeside(const fs::path& path) {
    fs::path temp = path;
    temp += kCopySuffix;
    return temp;
}

// Copies from to the temporary name beside to. The copy may be replaced by the next update's
// and, in the configuration folder, edited, whatever the shipped file's read-only mark.
bool CopyBeside(const fs::path& from, const fs::path& to, std::error_code& ec) {
    const fs::path temp = TemporaryBeside(to);
    std::error_code ignored;
    fs::remove(temp, ignored);
    if (!fs::copy_file(from, temp, ec) || ec) {
        fs::remove(temp, ignored);
        return false;
    }
    fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add,
                    ignored);
    return true;
}

// Copies from to to through a name beside it, so that to holds either what it held or the
// whole copy.
bool CopyIntoPlace(const fs::path& from, const fs::path& to, std::error_code& ec) {
    if (!CopyBeside(from, to, ec)) return false;
    fs::rename(TemporaryBeside(to), to, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(TemporaryBeside(to), ignored);
    }
    return !ec;
}

// Copies from to to, which is missing, unless a file appears there meanwhile: the running
// program may save a configuration file at that moment, and that one is the user's. A hard
// link puts the whole copy in place only where nothing is; a file system without hard links
// gets the copy written at its place, which fails where a file is.
bool CopyIfMissing(const fs::path& from, const fs::path& to, std::error_code& ec) {
    if (!CopyBeside(from, to, ec)) return false;
    const fs::path temp = TemporaryBeside(to);
    fs::create_hard_link(temp, to, ec);
    std::error_code ignored;
    fs::remove(temp, ignored);
    if (!ec || Exists(to)) {
        ec.clear();
        return true;
    }
    ec.clear();
    if (!fs::copy_file(from, to, ec) || ec) return false;
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add,
                    ignored);
    return true;
}

// Copies each shipped configuration file that the user's folder does not have yet; the
// user's files are never replaced.
void SeedConfig(const fs::path& shippedConfig, const fs::path& userConfig,
                std::vector<FolderProblem>& problems) {
    std::error_code ec;
    fs::create_directories(userConfig, ec);
    if (ec) {
        AddProblem(problems, msg::kProgramFolderFailed, userConfig, ec);
        return;
    }
    fs::directory_iterator it(shippedConfig, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code fileError;
        if (!it->is_regular_file(fileError)) continue;
        const fs::path copy = userConfig / it->path().filename();
        if (Exists(copy)) continue;
        if (!CopyIfMissing(it->path(), copy, fileError)) {
            AddCopyProblem(problems, it->path(), copy, fileError);
        }
    }
    if (ec) AddProblem(problems, msg::kProgramFolderUnreadable, shippedConfig, ec);
}

// What tells a shipped file's versions apart: an update of the program changes its size or
// its time.
struct Stamp {
    std::uintmax_t size = UINTMAX_MAX;  // the default matches no file: a copy not made yet
    std::int64_t time = 0;
    bool operator==(const Stamp&) const = default;
};

std::optional<Stamp> StampOf(const fs::path& path, std::error_code& ec) {
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    const fs::file_time_type time = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return Stamp{size, static_cast<std::int64_t>(time.time_since_epoch().count())};
}

// A path of the copy list: relative, and below the folder (the list is a file in the user's
// folder, and its entries are removed when their shipped files go).
bool StaysInside(const fs::path& relative) {
    if (relative.empty() || relative.has_root_name() || relative.has_root_directory()) {
        return false;
    }
    for (const fs::path& part : relative) {
        if (part == ".." || part == ".") return false;
    }
    return true;
}

// A line of the copy list: "<size> <time> <relative path>", the stamp of the shipped file
// that the copy was made from.
std::optional<std::pair<std::string, Stamp>> ParseCopyLine(std::string_view line) {
    Stamp stamp;
    const char* end = line.data() + line.size();
    const auto size = std::from_chars(line.data(), end, stamp.size);
    if (size.ec != std::errc() || size.ptr == end || *size.ptr != ' ') return std::nullopt;
    const auto time = std::from_chars(size.ptr + 1, end, stamp.time);
    if (time.ec != std::errc() || time.ptr == end || *time.ptr != ' ') return std::nullopt;
    std::string relative(time.ptr + 1, end);
    if (!StaysInside(PathFromUtf8(relative))) return std::nullopt;
    return std::pair{std::move(relative), stamp};
}

// The per-user program folder's mirror of the shipped folder: real folders, and in them a
// link to each shipped file, or where the system makes no link a copy. Copies are listed with
// the stamp of the file they were made from, so that an update of the program refreshes them
// and removes those of the files it dropped; a file at a shipped file's place that is neither
// a link nor a listed copy is the user's and is left alone.
class Mirror {
  public:
    Mirror(fs::path shipped, fs::path program, LinkMaker makeLink,
           std::vector<FolderProblem>& problems)
        : shipped_(std::move(shipped)),
          program_(std::move(program)),
          makeLink_(makeLink),
          problems_(problems) {}

    void Run() {
        LoadCopyList();
        RemoveDroppedCopies();
        MirrorFolder({});
        MakeCopies();
        if (copiesChanged_) SaveCopyList();
    }

  private:
    // root / relative without the empty last part that an empty relative path would add.
    static fs::path Below(const fs::path& root, const fs::path& relative) {
        return relative.empty() ? root : root / relative;
    }

    static std::string Key(const fs::path& relative) {
        const std::u8string text = relative.generic_u8string();
        return std::string(text.begin(), text.end());
    }

    void LoadCopyList() {
        std::ifstream in(program_ / kCopyList, std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (auto entry = ParseCopyLine(line)) copies_.insert(std::move(*entry));
        }
    }

    bool SaveCopyList() {
        std::string text;
        for (const auto& [relative, stamp] : copies_) {
            text += std::to_string(stamp.size) + ' ' + std::to_string(stamp.time) + ' ' + relative +
                    '\n';
        }
        const fs::path list = program_ / kCopyList;
        const fs::path temp = TemporaryBeside(list);
        int error = 0;
        {
            auto file =
                platform::File::Open(PathToUtf8(temp), platform::File::Mode::CreateWrite, &error);
            if (!file && error == 0) error = EIO;
            if (file && (!file->Write(text.data(), text.size()) || !file->Close())) {
                error = file->LastError() != 0 ? file->LastError() : EIO;
            }
        }
        std::error_code ec;
        if (error == 0) fs::rename(temp, list, ec);
        if (error != 0 || ec) {
            std::error_code ignored;
            fs::remove(temp, ignored);
            if (error != 0) ec = std::error_code(error, std::generic_category());
            AddProblem(problems_, msg::kProgramCopyListFailed, list, ec);
            return false;
        }
        copiesChanged_ = false;
        return true;
    }

    // Before the walk, so that a shipped file that became a folder finds its place free.
    void RemoveDroppedCopies() {
        for (auto it = copies_.begin(); it != copies_.end();) {
            const fs::path relative = PathFromUtf8(it->first);
            std::error_code ec;
            const fs::file_type shipped = fs::status(shipped_ / relative, ec).type();
            // Kept when the shipped folder cannot be looked at: nothing is removed on a doubt.
            if (shipped == fs::file_type::regular || (ec && shipped != fs::file_type::not_found)) {
                ++it;
                continue;
            }
            const fs::path place = program_ / relative;
            if (fs::symlink_status(place, ec).type() == fs::file_type::regular &&
                !fs::remove(place, ec)) {
                AddProblem(problems_, msg::kProgramCopyRemoveFailed, place, ec);
                ++it;
                continue;
            }
            it = copies_.erase(it);
            copiesChanged_ = true;
        }
    }

    void MirrorFolder(const fs::path& relative) {
        const fs::path mirror = Below(program_, relative);
        std::error_code ec;
        fs::create_directories(mirror, ec);
        if (ec) {
            AddProblem(problems_, msg::kProgramFolderFailed, mirror, ec);
            return;
        }
        fs::directory_iterator it(Below(shipped_, relative), ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const fs::path name = it->path().filename();
            if (relative.empty() && (name == "config" || name == kPackageMarker)) continue;
            // The tool scripts run in their own folder and reach the jobs' folders through
            // "../../", so folders must be real.
            std::error_code typeError;
            if (it->is_directory(typeError) && !it->is_symlink(typeError)) {
                MirrorFolder(relative / name);
            } else {
                PlaceFile(relative / name);
            }
        }
        if (ec) {
            AddProblem(problems_, msg::kProgramFolderUnreadable, Below(shipped_, relative), ec);
        }
        RemoveDanglingLinks(relative);
    }

    void PlaceFile(const fs::path& relative) {
        const fs::path target = shipped_ / relative;
        const fs::path place = program_ / relative;
        std::error_code ec;
        const fs::file_type type = fs::symlink_status(place, ec).type();
        if (type == fs::file_type::regular) {
            const auto copy = copies_.find(Key(relative));
            if (copy != copies_.end() && !IsCurrent(place, target, copy->second)) {
                pending_.push_back(relative);
            }
            return;
        }
        if (type == fs::file_type::symlink) {
            if (fs::read_symlink(place, ec) == target && !ec) return;
            fs::remove(place, ec);
        } else if (type != fs::file_type::not_found) {
            return;
        }
        if (makeLink_(PathToUtf8(target), PathToUtf8(place))) return;
        // The programs at the top are started from the shipped folder, never from this one
        // (only the tools below run here), and a copy of the uninstaller would outlive it.
        const bool topLevel = !relative.has_parent_path();
        if (topLevel && platform::AccessOf(PathToUtf8(target)).executable) return;
        pending_.push_back(relative);
    }

    static bool IsCurrent(const fs::path& copy, const fs::path& shipped, const Stamp& recorded) {
        std::error_code ec;
        const std::optional<Stamp> now = StampOf(shipped, ec);
        // A copy that was cut short or changed by hand is made again as well.
        return now && *now == recorded && fs::file_size(copy, ec) == recorded.size && !ec;
    }

    // A file that an update of the program removed leaves a dangling link behind.
    void RemoveDanglingLinks(const fs::path& relative) {
        const fs::path folder = Below(shipped_, relative);
        std::error_code ec;
        fs::directory_iterator m(Below(program_, relative), ec), end;
        for (; !ec && m != end; m.increment(ec)) {
            std::error_code linkError;
            if (!m->is_symlink(linkError)) continue;
            const fs::path target = fs::read_symlink(m->path(), linkError);
            if (!linkError && target.parent_path() == folder && !Exists(target)) {
                fs::remove(m->path(), linkError);
            }
        }
    }

    void MakeCopies() {
        if (pending_.empty()) return;
        // Listed before they are made, so that a copy cut short by a crash is made again at
        // the next start, never taken for the user's own file.
        for (const fs::path& relative : pending_) copies_[Key(relative)] = Stamp{};
        if (!SaveCopyList()) return;
        for (const fs::path& relative : pending_) {
            const fs::path from = shipped_ / relative;
            const fs::path to = program_ / relative;
            std::error_code ec;
            // The stamp from before the copy: a file replaced meanwhile is copied again.
            const std::optional<Stamp> stamp = StampOf(from, ec);
            if (stamp && CopyIntoPlace(from, to, ec)) {
                copies_[Key(relative)] = *stamp;
                copiesChanged_ = true;
            } else {
                AddCopyProblem(problems_, from, to, ec);
            }
        }
    }

    fs::path shipped_, program_;
    LinkMaker makeLink_;
    std::vector<FolderProblem>& problems_;
    std::map<std::string, Stamp> copies_;  // by relative path, '/' between its parts
    bool copiesChanged_ = false;
    std::vector<fs::path> pending_;  // relative paths of the copies to make
};

}  // namespace

std::string ProgramFolders::Problem() const {
    std::string all;
    for (const FolderProblem& p : problems) {
        if (!all.empty()) all += "; ";
        const auto text = [&p](std::size_t i) {
            return i < p.texts.size() ? p.texts[i].c_str() : "";
        };
        all += MsgF(p.message, text(0), text(1), text(2));
    }
    return all;
}

std::string ConfigFolderOf(const std::string& programFolder) {
    ConfigFolderTable& table = ConfigFolders();
    const std::lock_guard lock(table.mutex);
    const auto it = table.folders.find(programFolder);
    return it != table.folders.end() ? it->second : programFolder + "/config";
}

ProgramFolders PrepareProgramFolders(const std::string& shippedFolder, LinkMaker makeLink) {
    ProgramFolders folders;
    folders.shipped = shippedFolder;
    folders.program = shippedFolder;
    folders.config = shippedFolder + "/config";
    const bool installed = Exists(PathFromUtf8(shippedFolder) / kPackageMarker);
    if (!installed && platform::IsWritableFolder(shippedFolder)) return folders;

    const std::string configHome = platform::UserConfigHome();
    const std::string dataHome = platform::UserDataHome();
    if (configHome.empty() || dataHome.empty()) {
        folders.problems.push_back({msg::kUserFoldersUnknown, {}});
        return folders;
    }
    if (!makeLink) makeLink = &platform::CreateSymbolicLink;
    const fs::path shipped = PathFromUtf8(shippedFolder);
    const fs::path program = PathFromUtf8(dataHome) / kAppFolder;
    const fs::path config = PathFromUtf8(configHome) / kAppFolder;
    folders.perUser = true;
    folders.program = PathToUtf8(program);
    folders.config = PathToUtf8(config);
    {
        // The core is told where the configuration is: no link to it is needed.
        ConfigFolderTable& table = ConfigFolders();
        const std::lock_guard lock(table.mutex);
        table.folders[folders.program] = folders.config;
    }

    std::error_code ec;
    fs::create_directories(program, ec);
    if (ec) {
        AddProblem(folders.problems, msg::kProgramFolderFailed, program, ec);
        return folders;
    }
    // The file lock keeps processes apart; the threads of one process are kept apart here,
    // whatever the system takes for a lock's owner.
    static std::mutex preparing;
    const std::lock_guard inProcess(preparing);
    int lockError = 0;
    const std::string lockPath = PathToUtf8(program / kLockFile);
    const auto lock = platform::FileLock::Acquire(lockPath, &lockError);
    if (!lock) {
        folders.problems.push_back(
            {msg::kProgramFoldersLockFailed, {lockPath, platform::ErrorText(lockError)}});
        return folders;
    }
    SeedConfig(shipped / "config", config, folders.problems);
    // For a look into the folder and for tools started there; where the system makes no link
    // the configuration is found all the same.
    EnsureLink(config, program / "config", makeLink);
    Mirror(shipped, program, makeLink, folders.problems).Run();
    return folders;
}

}  // namespace vz
