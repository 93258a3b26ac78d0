/*
 * Runs a program with posix_spawn and waits for its end. RunProcess checks the working folder,
 * makes the program path absolute, then records in a FileActions list what the child does before
 * the program starts: put its streams on /dev/null, close other descriptors, change folder. A
 * failure in one of these steps comes back as startError with nothing spawned; after a successful
 * spawn, WaitForExit fills in the rest of the result.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/process.h"

extern char** environ;

namespace vz::platform {
namespace {

std::error_code Errno(int code) {
    return {code, std::generic_category()};
}

// Owns the spawn action list. ok_ keeps the destructor from destroying a list whose init failed.
class FileActions {
  public:
    FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    ~FileActions() {
        if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

// The child changes to its working folder before it starts, so a relative program is made
// absolute from ours.
std::error_code AbsoluteProgramPath(const std::string& program, std::string& path) {
    path = program;
    if (!path.empty() && path[0] == '/') return {};
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return Errno(errno);
    // Called from /srv, tools/a.sh becomes /srv/tools/a.sh; PATH is not searched.
    path = std::string(cwd) + "/" + path;
    return {};
}

// The child's standard streams on /dev/null, in its working folder.
std::error_code PrepareChildFiles(FileActions& actions, const std::string& workingFolder) {
    if (!actions.ok()) return Errno(ENOMEM);
    for (int fd = 0; fd <= 2; ++fd) {
        // The posix_spawn functions return the error number instead of setting errno, so rc is
        // what gets reported.
        const int rc = ::posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null",
                                                          fd == 0 ? O_RDONLY : O_WRONLY, 0);
        if (rc != 0) return Errno(rc);
    }
    // The tool must not hold the serial port or other files of ours open.
    int rc = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
    if (rc == 0) rc = ::posix_spawn_file_actions_addchdir_np(actions.get(), workingFolder.c_str());
    if (rc != 0) return Errno(rc);
    return {};
}

void WaitForExit(pid_t pid, ProcessResult& result) {
    int status = 0;
    // A signal handled in this process can interrupt the wait, which is then repeated. After
    // another failure, or when a signal ended the child, exited stays false.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return;
    }
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exitCode = WEXITSTATUS(status);
    }
}

}  // namespace

std::string ToolFileName(const std::string& name) {
    return name + ".sh";
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workingFolder) {
    ProcessResult result;
    struct stat folder {};
    // stat follows symbolic links, so a link to a folder is accepted.
    if (::stat(workingFolder.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
        result.startError = std::make_error_code(std::errc::not_a_directory);
        return result;
    }
    std::string path;
    result.startError = AbsoluteProgramPath(program, path);
    if (result.startError) return result;
    FileActions actions;
    result.startError = PrepareChildFiles(actions, workingFolder);
    if (result.startError) return result;

    std::vector<char*> argv;
    // Room for argv[0], the arguments and the closing null.
    argv.reserve(args.size() + 2);
    argv.push_back(path.data());
    // argv needs writable strings, hence the copies. The vector is complete before pointers into
    // it are taken and must stay unchanged until the spawn call has returned.
    std::vector<std::string> copies(args);
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path.c_str(), actions.get(), nullptr, argv.data(), environ);
    if (rc != 0) {
        result.startError = Errno(rc);
        return result;
    }
    WaitForExit(pid, result);
    return result;
}

}  // namespace vz::platform
