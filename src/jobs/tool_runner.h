#pragma once

#include <string>
#include <system_error>
#include <vector>

#include "common/reporter.h"
#include "common/result.h"

namespace vz {

// Catalogue text for a shell error code (0, 2, 3, 5, 8, 11, 26-32); empty for other codes.
std::string ShellErrorText(int code);

// The shell error code that stands for a failed program start: ENOENT 2, ENOTDIR and ELOOP 3,
// EACCES and EPERM 5, ENOMEM 8, ENOEXEC 11, ETXTBSY 26, ENAMETOOLONG 27. Every other failure
// (process limits, descriptors, I/O) gives 0, the shell's "out of memory or resources".
int ShellErrorCode(std::error_code startError);

// Runs the tool script with args in workingFolder and waits for it without time-out; answers
// its exit code. When it cannot be started, shows ShellErrorText of the failure (caption
// "Vezodeviru", information icon) and answers -1; a tool ended by a signal also gives -1.
int RunToolBatch(Reporter& reporter, const std::string& scriptPath,
                 const std::vector<std::string>& args, const std::string& workingFolder);

// Posts the last lines of a tool's log file as log lines ("<log name>: <line>"), so that what
// the tool said outlives the session's folder it was written in. Reads at most the last 4 KiB
// and posts at most maxLines; nothing when the log is missing or empty.
void PostToolLogTail(Reporter& reporter, const std::string& logPath, int maxLines = 12);

// path as a tool that runs in its own folder, two levels below programFolder, is given it:
// "../../" and the part below programFolder, or path itself when it lies elsewhere.
std::string ToolArgumentPath(const std::string& programFolder, const std::string& path);

// Deletes folder with everything inside it, read-only entries included. Symbolic links are
// removed, never followed; a folder path that is itself a link loses only the link. False when
// the folder cannot be listed or anything remains.
bool DeleteFolderTree(const std::string& folder);

// Makes every entry directly inside folder (names starting with '.' skipped) readable and
// writable by its owner, folders also searchable; links are left alone. False when the folder
// cannot be listed or an entry cannot be changed.
bool ClearFolderAttributes(const std::string& folder);

// The extractor's output tree: a real folder (a link does not count) whose entries are made
// normal; logs "Directory [%s] not exist!" or "Set File Attribute in  [%s] fail!" otherwise.
Status PrepareExtractedTree(const std::string& tree, Reporter& reporter);

// Copies every file directly inside source (names starting with '.' skipped) into destination
// under its name, replacing what is there, in listing order. A subfolder ends it with false;
// files copied before stay. A link is copied as a link, and an existing link at the
// destination is replaced rather than written through.
bool CopyFolderFiles(const std::string& source, const std::string& destination);

}  // namespace vz
