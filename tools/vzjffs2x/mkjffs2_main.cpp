// mkjffs2 SOURCE MODE INI TARGET LOG: the native form of mkjffs2.sh for systems without a
// shell, with the same calls and exit codes.
//   mkjffs2 FILE "split,imagefs" INI TREE LOG   cut FILE into TREE/FILE.000, FILE.001, ...
//   mkjffs2 TREE "merge,imagefs" INI FILE LOG   join the pieces of FILE in TREE back into FILE
//   mkjffs2 TREE mkjffs2 INI IMAGE LOG          pack the folder TREE into the JFFS2 image IMAGE
// INI's section [jffs2] sets the image layout as for mkjffs2.sh (erase_block, endian little or
// big, pad yes, no or a size), [imagefs] the piece size. The mode may carry the double quotes
// it is written with. Output is appended to LOG.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/paths.h"
#include "config/ini_file.h"
#include "jffs2_pack.h"
#include "tool_main.h"

namespace {
namespace fs = std::filesystem;
using vz::PathFromUtf8;

constexpr std::uint64_t kDefaultPieceSize = 0x100000;
// Images address their bytes with 32 bits.
constexpr std::uint64_t kMaxPadSize = 0xFFFFFFFF;

std::string PieceName(const std::string& base, unsigned index) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%03u", index);
    return base + suffix;
}

bool IsFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(PathFromUtf8(path), ec);
}

// A positive decimal or 0x hexadecimal number; 0 when the text is not one.
std::uint64_t Number(const std::string& text) {
    try {
        std::size_t used = 0;
        const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        const std::uint64_t value = std::stoull(hex ? text.substr(2) : text, &used, hex ? 16 : 10);
        return used == text.size() - (hex ? 2 : 0) ? value : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

bool AppendFile(std::ofstream& out, const std::string& path) {
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
    out << in.rdbuf();
    return in && out;
}

int Split(const std::string& file, const std::string& ini, const std::string& tree,
          std::FILE* log) {
    std::uint64_t size = kDefaultPieceSize;
    if (const auto doc = vz::IniDocument::TryLoad(ini)) {
        if (const auto text = doc->Get("imagefs", "largefile_split_size"); text && !text->empty()) {
            size = Number(*text);
            if (size == 0) {
                std::fprintf(log, "invalid largefile_split_size: %s\n", text->c_str());
                return 2;
            }
        }
    }
    if (!IsFile(file)) {
        std::fprintf(log, "file %s not found\n", file.c_str());
        return 1;
    }
    std::ifstream in(PathFromUtf8(file), std::ios::binary);
    const std::string base = tree + "/" + vz::PathToUtf8(PathFromUtf8(file).filename());
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, 1u << 20)));
    unsigned count = 0;
    do {
        std::ofstream piece(PathFromUtf8(PieceName(base, count)),
                            std::ios::binary | std::ios::trunc);
        for (std::uint64_t left = size; left > 0 && in;) {
            in.read(buffer.data(),
                    static_cast<std::streamsize>(std::min<std::uint64_t>(left, buffer.size())));
            piece.write(buffer.data(), in.gcount());
            left -= static_cast<std::uint64_t>(in.gcount());
        }
        if (!piece) {
            std::fprintf(log, "cannot write %s\n", PieceName(base, count).c_str());
            return 1;
        }
        ++count;
    } while (in && in.peek() != std::char_traits<char>::eof());
    // Pieces beyond the new count would be joined in by the next merge.
    std::error_code ec;
    for (unsigned i = count; fs::exists(PathFromUtf8(PieceName(base, i)), ec); ++i) {
        fs::remove(PathFromUtf8(PieceName(base, i)), ec);
    }
    in.close();
    fs::remove(PathFromUtf8(file), ec);
    std::fprintf(log, "split into %u pieces of up to %llu bytes\n", count,
                 static_cast<unsigned long long>(size));
    return 0;
}

int Merge(const std::string& tree, const std::string& file, std::FILE* log) {
    const std::string base = tree + "/" + vz::PathToUtf8(PathFromUtf8(file).filename());
    if (!IsFile(PieceName(base, 0))) {
        // Not split: the file came whole or is not in the tree.
        if (IsFile(file)) {
            std::fprintf(log, "no pieces, %s kept\n", file.c_str());
            return 0;
        }
        std::fprintf(log, "neither %s nor its pieces found\n", file.c_str());
        return 1;
    }
    const std::string partial = file + ".merging";
    unsigned count = 0;
    {
        std::ofstream out(PathFromUtf8(partial), std::ios::binary | std::ios::trunc);
        for (; IsFile(PieceName(base, count)); ++count) {
            if (!AppendFile(out, PieceName(base, count))) {
                std::fprintf(log, "cannot join %s\n", PieceName(base, count).c_str());
                return 1;
            }
        }
    }
    std::error_code ec;
    fs::remove(PathFromUtf8(file), ec);
    fs::rename(PathFromUtf8(partial), PathFromUtf8(file), ec);
    if (ec) {
        std::fprintf(log, "cannot write %s: %s\n", file.c_str(), ec.message().c_str());
        return 1;
    }
    for (unsigned i = 0; i < count; ++i) fs::remove(PathFromUtf8(PieceName(base, i)), ec);
    std::fprintf(log, "merged %u pieces\n", count);
    return 0;
}

// The [jffs2] value, or fallback when the file, the section or the value is missing.
std::string IniValue(const std::optional<vz::IniDocument>& doc, const char* key,
                     const char* fallback) {
    if (doc) {
        if (const auto text = doc->Get("jffs2", key); text && !text->empty()) return *text;
    }
    return fallback;
}

// The layout product.ini asks for; exit status 2 with the reason logged when it is invalid.
int PackOptionsFromIni(const std::string& ini, vz::jffs2::PackOptions* options, std::FILE* log) {
    using Pad = vz::jffs2::PackOptions::Pad;
    const auto doc = vz::IniDocument::TryLoad(ini);
    const std::string eraseBlock = IniValue(doc, "erase_block", "0x10000");
    options->eraseBlock = vz::jffs2::EraseBlockSize(Number(eraseBlock));
    if (options->eraseBlock == 0) {
        std::fprintf(log, "invalid erase_block: %s\n", eraseBlock.c_str());
        return 2;
    }
    const std::string endian = IniValue(doc, "endian", "little");
    if (endian != "little" && endian != "big") {
        std::fputs("invalid endian, expected little or big\n", log);
        return 2;
    }
    options->bigEndian = endian == "big";
    const std::string pad = IniValue(doc, "pad", "yes");
    options->pad = pad == "yes" ? Pad::BlockEnd : pad == "no" ? Pad::None : Pad::ToSize;
    if (options->pad == Pad::ToSize) {
        options->padSize = Number(pad);
        if (options->padSize == 0 || options->padSize > kMaxPadSize) {
            std::fprintf(log, "invalid pad: %s\n", pad.c_str());
            return 2;
        }
    }
    return 0;
}

int Pack(const std::string& tree, const std::string& ini, const std::string& image,
         std::FILE* log) {
    std::error_code ec;
    if (!fs::is_directory(PathFromUtf8(tree), ec)) {
        std::fprintf(log, "folder %s not found\n", tree.c_str());
        return 1;
    }
    vz::jffs2::PackOptions options;
    if (const int invalid = PackOptionsFromIni(ini, &options, log); invalid != 0) return invalid;
    const fs::path target = PathFromUtf8(image);
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    fs::remove(target, ec);
    if (const std::string failed = vz::jffs2::PackTree(tree, image, options); !failed.empty()) {
        std::fprintf(log, "pack failed: %s\n", failed.c_str());
        return 1;
    }
    std::fputs("pack done\n", log);
    return 0;
}

}  // namespace

int ToolMain(const std::vector<std::string>& args) {
    if (args.size() != 5) {
        std::fputs("usage: mkjffs2 SOURCE MODE PRODUCT_INI TARGET LOG\n", stderr);
        return 2;
    }
    std::string mode = args[1];
    if (!mode.empty() && mode.front() == '"') mode.erase(0, 1);
    if (!mode.empty() && mode.back() == '"') mode.pop_back();
    std::FILE* log = vz::jffs2::OpenLog(args[4]);
    if (log == nullptr) {
        std::fprintf(stderr, "mkjffs2: cannot open the log %s\n", args[4].c_str());
        return 1;
    }
    const std::time_t t = std::time(nullptr);
    char now[32] = {};
    std::strftime(now, sizeof now, "%Y-%m-%d %H:%M:%S", std::localtime(&t));
    std::fprintf(log, "== %s %s %s -> %s\n", now, mode.c_str(), args[0].c_str(), args[3].c_str());
    int status = 2;
    if (mode == "split,imagefs") {
        status = Split(args[0], args[2], args[3], log);
    } else if (mode == "merge,imagefs") {
        status = Merge(args[0], args[3], log);
    } else if (mode == "mkjffs2") {
        status = Pack(args[0], args[2], args[3], log);
    } else {
        std::fprintf(log, "unknown mode %s\n", mode.c_str());
    }
    std::fclose(log);
    return status;
}
