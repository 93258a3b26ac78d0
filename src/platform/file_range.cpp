/*
 * Reads one exact slice of an open file into a new buffer: the range is checked against the file
 * size, and a short read counts as an error.
 */
#include <cerrno>
#include <new>

#include "platform/file.h"

// Only platform::File below: one implementation for every system.
namespace vz::platform {

Result<Bytes> ReadFileRange(File& file, std::uint64_t offset, std::uint64_t length) {
    const std::optional<std::uint64_t> size = file.Size();
    if (!size) return Fail(Fault::FileAccess, ErrorText(EIO));
    // Testing the offset first keeps the subtraction from wrapping. With size 100 and offset 90,
    // length 10 passes and 11 fails.
    if (offset > *size || length > *size - offset) return Fail(Fault::BadInput, ErrorText(ERANGE));
    if (!file.Seek(offset)) return Fail(Fault::FileAccess, ErrorText(EIO));
    try {
        Bytes data(static_cast<std::size_t>(length));
        if (file.Read(data.data(), data.size()) != data.size()) {
            return Fail(Fault::FileAccess, ErrorText(EIO));
        }
        return data;
    } catch (const std::bad_alloc&) {
        return Fail(Fault::FileAccess, ErrorText(ENOMEM));
    }
}

}  // namespace vz::platform
