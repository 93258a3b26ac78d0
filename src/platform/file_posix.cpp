#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/file.h"

namespace vz::platform {

namespace {
std::FILE* AsFile(void* handle) {
    return static_cast<std::FILE*>(handle);
}
}  // namespace

File::~File() {
    if (handle_ != nullptr) std::fclose(AsFile(handle_));
}

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) std::fclose(AsFile(handle_));
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

std::optional<File> File::Open(const std::string& path, Mode mode, int* error) {
    const char* how = "rb";
    switch (mode) {
        case Mode::Read:
            how = "rb";
            break;
        case Mode::CreateWrite:
            how = "wb";
            break;
        case Mode::CreateUpdate:
            how = "w+b";
            break;
        case Mode::Update:
            how = "r+b";
            break;
    }
    std::FILE* f = std::fopen(path.c_str(), how);
    if (f == nullptr) {
        if (error != nullptr) *error = errno;
        return std::nullopt;
    }
    if (mode == Mode::Read) {
        // fopen happily opens folders on Linux; reading one fails later with EISDIR.
        struct stat st {};
        if (::fstat(::fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
            if (error != nullptr) *error = S_ISDIR(st.st_mode) ? EISDIR : errno;
            std::fclose(f);
            return std::nullopt;
        }
    }
    return File(f);
}

std::size_t File::Read(void* buffer, std::size_t size) {
    if (handle_ == nullptr || size == 0) return 0;
    return std::fread(buffer, 1, size, AsFile(handle_));
}

bool File::Write(const void* buffer, std::size_t size) {
    if (handle_ == nullptr) return false;
    if (size == 0) return true;
    return std::fwrite(buffer, 1, size, AsFile(handle_)) == size;
}

bool File::Seek(std::uint64_t offset) {
    if (handle_ == nullptr || offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
    return ::fseeko(AsFile(handle_), static_cast<off_t>(offset), SEEK_SET) == 0;
}

std::optional<std::uint64_t> File::Size() {
    if (handle_ == nullptr) return std::nullopt;
    struct stat st {};
    if (std::fflush(AsFile(handle_)) != 0 || ::fstat(::fileno(AsFile(handle_)), &st) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(st.st_size);
}

bool File::Flush() {
    return handle_ != nullptr && std::fflush(AsFile(handle_)) == 0;
}

bool File::Close() {
    if (handle_ == nullptr) return false;
    const bool ok = std::fclose(AsFile(std::exchange(handle_, nullptr))) == 0;
    return ok;
}

std::optional<std::uint64_t> FileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace vz::platform
