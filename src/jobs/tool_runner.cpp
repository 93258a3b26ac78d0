/*
 * Runs external tools for the unpack jobs and handles the files they read and leave behind.
 * RunToolBatch starts a script and turns a failed start into a shell-style message by way of
 * ShellErrorCode and ShellErrorText, while PostToolLogTail copies the end of a tool's own log to
 * the reporter. The folder functions look at each path with symlink_status, so a link is treated
 * as a link and its target is left alone. After an extraction, PrepareExtractedTree has to succeed
 * before the tree's files are merged or copied.
 */
#include "jobs/tool_runner.h"

#include <cstdint>
#include <filesystem>
#include <optional>

#include "catalogue/message_catalogue.h"
#include "common/paths.h"
#include "common/posted_failure.h"
#include "platform/file.h"
#include "platform/process.h"

namespace vz {
namespace fs = std::filesystem;

namespace {

constexpr auto kOwnerReadWrite = fs::perms::owner_read | fs::perms::owner_write;
constexpr auto kOwnerAll = kOwnerReadWrite | fs::perms::owner_exec;

bool IsDotName(const fs::path& p) {
    const std::string name = PathToUtf8(p.filename());
    return !name.empty() && name[0] == '.';
}

// Adds owner rights and leaves the other permission bits as they are. Folders also need the
// execute bit to be entered. Links and other types are passed over with success, because
// fs::permissions would follow a link and change its target.
bool MakeNormal(const fs::path& p, fs::file_type type) {
    std::error_code ec;
    if (type == fs::file_type::directory) {
        fs::permissions(p, kOwnerAll, fs::perm_options::add, ec);
    } else if (type == fs::file_type::regular) {
        fs::permissions(p, kOwnerReadWrite, fs::perm_options::add, ec);
    }
    return !ec;
}

// Deletes depth first, since fs::remove takes a folder only once it is empty. A link inside the
// tree is removed itself, without descending into what it points to.
bool RemoveTree(const fs::path& p) {
    std::error_code ec;
    const fs::file_type type = fs::symlink_status(p, ec).type();
    if (ec) return false;
    bool ok = true;
    if (type == fs::file_type::directory) {
        // A folder without write or search permission cannot be emptied otherwise.
        MakeNormal(p, type);
        // The entries are collected before any is deleted, as changing a folder during its
        // iteration leaves open what the iterator returns.
        std::vector<fs::path> entries;
        for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
            entries.push_back(it->path());
        }
        if (ec) return false;
        // The recursive call stands left of && so that the remaining entries are still deleted
        // after one has failed.
        for (const auto& entry : entries) ok = RemoveTree(entry) && ok;
    } else {
        MakeNormal(p, type);
    }
    fs::remove(p, ec);
    return ok && !ec;
}

}  // namespace

std::string ShellErrorText(int code) {
    struct Entry {
        int code;
        MessageId message;
    };
    static constexpr Entry kTable[] = {
        {0, msg::kShellOutOfResources},    {2, msg::kFileNotFound},
        {3, msg::kPathNotFound},           {5, msg::kAccessDenied},
        {8, msg::kShellNotEnoughMemory},   {11, msg::kShellInvalidExe},
        {26, msg::kShellSharingViolation}, {27, msg::kInvalidFileName},
        {28, msg::kShellDdeTimedOut},      {29, msg::kShellDdeFailed},
        {30, msg::kShellDdeBusy},          {31, msg::kShellNoAssociation},
        {32, msg::kShellDllNotFound},
    };
    for (const auto& e : kTable) {
        if (e.code == code) return Msg(e.message);
    }
    // A code outside the table gives an empty text.
    return {};
}

// Maps a start error to the codes ShellErrorText knows: permission_denied becomes 5, which reads
// as access denied. The comparison with std::errc goes by error condition, so a platform's own
// error codes match too.
int ShellErrorCode(std::error_code startError) {
    struct Entry {
        std::errc error;
        int code;
    };
    static constexpr Entry kTable[] = {
        {std::errc::no_such_file_or_directory, 2},
        {std::errc::not_a_directory, 3},
        {std::errc::too_many_symbolic_link_levels, 3},
        {std::errc::permission_denied, 5},
        {std::errc::operation_not_permitted, 5},
        {std::errc::not_enough_memory, 8},
        {std::errc::executable_format_error, 11},
        {std::errc::text_file_busy, 26},
        {std::errc::filename_too_long, 27},
    };
    for (const auto& e : kTable) {
        if (startError == e.error) return e.code;
    }
    // An unlisted error ends up as 0, which ShellErrorText words as out of resources, so the
    // message box is never empty.
    return 0;
}

// Returns the tool's exit code, or -1 when it did not start or did not exit by itself, so callers
// need only compare with 0. A message is shown just for a failed start; reporting a non-zero exit
// is up to the caller.
int RunToolBatch(Reporter& reporter, const std::string& scriptPath,
                 const std::vector<std::string>& args, const std::string& workingFolder) {
    const platform::ProcessResult result = platform::RunProcess(scriptPath, args, workingFolder);
    if (result.startError) {
        reporter.ShowMessage(ShellErrorText(ShellErrorCode(result.startError)),
                             MessageIcon::Information, "Vezodeviru");
        return -1;
    }
    return result.exited ? result.exitCode : -1;
}

void PostToolLogTail(Reporter& reporter, const std::string& logPath, int maxLines) {
    constexpr std::uint64_t kTail = 4096;
    std::optional<platform::File> file = platform::File::Open(logPath, platform::File::Mode::Read);
    const std::optional<std::uint64_t> size = file ? file->Size() : std::nullopt;
    if (!size || *size == 0) return;
    // A log of 10000 bytes is read from offset 5904, a shorter one than kTail from its start.
    const std::uint64_t from = *size > kTail ? *size - kTail : 0;
    Result<Bytes> tail = platform::ReadFileRange(*file, from, *size - from);
    if (!tail) return;
    std::vector<std::string> lines;
    std::string line;
    for (std::uint8_t byte : *tail) {
        if (byte == '\n') {
            if (!line.empty()) lines.push_back(std::move(line));
            // A moved-from string has an unspecified value, so it is cleared before the next line
            // is gathered.
            line.clear();
        } else if (byte != '\r') {
            line.push_back(static_cast<char>(byte));
        }
    }
    if (!line.empty()) lines.push_back(std::move(line));
    // A cut first line is only part of what the tool wrote.
    if (from > 0 && !lines.empty()) lines.erase(lines.begin());
    const std::string name = PathToUtf8(PathFromUtf8(logPath).filename());
    // With 30 lines and maxLines 20, posting starts at index 10.
    const std::size_t first =
        lines.size() > static_cast<std::size_t>(maxLines) ? lines.size() - maxLines : 0;
    for (std::size_t i = first; i < lines.size(); ++i) {
        reporter.Log(name + ": " + lines[i]);
    }
}

// The unpack jobs run their tools in a folder two levels below the program folder, so "../.."
// leads back to it. With program folder /opt/p, /opt/p/temp/a.bin becomes ../../temp/a.bin, while
// /opt/p2/a.bin stays whole because the prefix compared includes the slash.
std::string ToolArgumentPath(const std::string& programFolder, const std::string& path) {
    if (path == programFolder) return "../..";
    const std::string below = programFolder + "/";
    if (path.starts_with(below)) return "../../" + path.substr(below.size());
    return path;
}

bool DeleteFolderTree(const std::string& folder) {
    std::error_code ec;
    const fs::path path = PathFromUtf8(folder);
    const fs::file_type type = fs::symlink_status(path, ec).type();
    if (ec) return false;
    // For a link in the folder's place only the link goes. A missing path or a plain file gives
    // false below, and the file is kept.
    if (type == fs::file_type::symlink) return fs::remove(path, ec) && !ec;
    if (type != fs::file_type::directory) return false;
    return RemoveTree(path);
}

// Handles the direct entries only, without descending. One failing entry makes the result false
// but does not keep the others from being changed.
bool ClearFolderAttributes(const std::string& folder) {
    std::error_code ec;
    fs::directory_iterator it(PathFromUtf8(folder), ec);
    if (ec) return false;
    bool ok = true;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (IsDotName(it->path())) continue;
        const fs::file_type type = it->symlink_status(ec).type();
        if (ec || !MakeNormal(it->path(), type)) ok = false;
    }
    return ok && !ec;
}

// Copies one level and stops at the first failure, leaving earlier copies in the destination;
// CopyUnpackedFiles therefore passes a staging folder. Dot names are skipped, but a subfolder or
// special file makes the copy fail.
bool CopyFolderFiles(const std::string& source, const std::string& destination) {
    std::error_code ec;
    fs::directory_iterator it(PathFromUtf8(source), ec);
    if (ec) return false;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        const fs::path& from = it->path();
        if (IsDotName(from)) continue;
        const fs::file_type type = it->symlink_status(ec).type();
        if (ec) return false;
        const fs::path to = PathFromUtf8(destination) / from.filename();
        const fs::file_type existing = fs::symlink_status(to, ec).type();
        // A destination that does not exist yet may have set ec, which is the normal case and must
        // not count as a failure below.
        ec.clear();
        if (type == fs::file_type::regular) {
            if (!MakeNormal(from, type)) return false;
            if (!ReplaceWithCopy(from, to, ec)) return false;
        } else if (type == fs::file_type::symlink) {
            if (existing == fs::file_type::directory) return false;
            // copy_symlink does not replace an existing file, so the old entry has to go first.
            if (existing != fs::file_type::not_found) fs::remove(to, ec);
            if (ec) return false;
            fs::copy_symlink(from, to, ec);
            if (ec) return false;
        } else {
            return false;
        }
    }
    return !ec;
}

// A tool can exit with 0 and still leave no tree, so the folder itself is checked. A link in its
// place is refused as well.
Status PrepareExtractedTree(const std::string& tree, Reporter& reporter) {
    std::error_code ec;
    if (std::filesystem::symlink_status(PathFromUtf8(tree), ec).type() !=
        std::filesystem::file_type::directory) {
        return LoggedFailure(reporter, Fault::Tool,
                             Format("Directory [%s] not exist!", tree.c_str()));
    }
    if (!ClearFolderAttributes(tree)) {
        return LoggedFailure(reporter, Fault::FileAccess,
                             Format("Set File Attribute in  [%s] fail!", tree.c_str()));
    }
    return {};
}

}  // namespace vz
