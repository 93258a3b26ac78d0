// The views' list files and CommEnv.ini: first byte chooses the file, the rest is its text.
#include <cstddef>
#include <cstdint>

#include "config/comm_env.h"
#include "config/ini_file.h"
#include "config/list_file.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const vz::fuzz::Scratch scratch("listfile");
    if (size == 0) return 0;
    const auto file = static_cast<vz::ListFile>(data[0] % vz::kListFiles.size());
    const std::string program = scratch.EmptyFolder("program");
    const std::string name(vz::kListFiles[static_cast<std::size_t>(file)].fileName);
    scratch.Write("program/config/" + name, data + 1, size - 1);
    scratch.Write("program/config/CommEnv.ini", data + 1, size - 1);

    const auto rows = vz::LoadListFile(program, file);
    // Rows come only from sections in the file, at most 65 for each of them.
    if (rows.size() > 65 * (size / 4 + 1)) __builtin_trap();
    if (vz::SaveListFile(program, file, rows) &&
        vz::LoadListFile(program, file).size() != rows.size()) {
        __builtin_trap();
    }
    vz::ReadLanguage(program);
    vz::ReadLegacyCodePage(program);
    return 0;
}
