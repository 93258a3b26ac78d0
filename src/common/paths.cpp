/*
 * Converts between UTF-8 text and paths, and replaces a file by remove and copy.
 */
#include "common/paths.h"

namespace vz {
namespace fs = std::filesystem;

fs::path PathFromUtf8(std::string_view utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string PathToUtf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

bool ReplaceWithCopy(const fs::path& from, const fs::path& to, std::error_code& ec) {
    ec.clear();
    const fs::file_status target = fs::symlink_status(to, ec);
    // A missing target may set ec too, but is no failure here.
    if (ec && target.type() != fs::file_type::not_found) return false;
    ec.clear();
    // Must come before the removal, which could otherwise delete the source itself.
    if (target.type() == fs::file_type::regular && fs::equivalent(from, to, ec)) {
        ec = std::make_error_code(std::errc::file_exists);
        return false;
    }
    ec.clear();
    if (target.type() == fs::file_type::regular || target.type() == fs::file_type::symlink) {
        if (!fs::remove(to, ec)) return false;
    }
    // A directory at the target was not removed, so the copy fails on it.
    return fs::copy_file(from, to, ec) && !ec;
}

}  // namespace vz
