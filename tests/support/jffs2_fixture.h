#pragma once

#include <map>
#include <string>

#include "common/bytes.h"

// JFFS2 images for the tests, made with mkfs.jffs2 (package mtd-utils) as a device build would.
namespace vz::test {

// Packs the folder tree into image with 64 KiB erase blocks and the extra mkfs.jffs2 options;
// mkfs.jffs2's exit status, its output in *output when given.
int PackJffs2(const std::string& tree, const std::string& image, const std::string& options = {},
              std::string* output = nullptr);

// Writes files (names may hold folders) below tree, packs them into image and answers the
// image's bytes; a failed pack is a test failure and gives no bytes.
Bytes MakeJffs2Image(const std::string& tree, const std::map<std::string, Bytes>& files,
                     const std::string& image, const std::string& options = {});

// The files at the top of a JFFS2 image, by name, unpacked with the built extractor
// ($VZ_PROGRAM_DIR/imagefs_tool/jffs2_extract/vzjffs2x) into a new folder below scratch; a
// failed unpack is a test failure and gives no files.
std::map<std::string, Bytes> UnpackJffs2(const Bytes& image, const std::string& scratch);

// base with patch written at offset at, grown when the patch runs past its end.
Bytes Patched(Bytes base, std::size_t at, const Bytes& patch);

}  // namespace vz::test
