// NVBackup.ini and the cut of its items out of nvroall.bin. The input is the INI text, a NUL,
// then the container's bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/reporter.h"
#include "config/nv_backup_list.h"
#include "fuzz_support.h"
#include "jobs/upload_job.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const vz::fuzz::Scratch scratch("nvbackup");
    const std::uint8_t* end = data + size;
    const std::uint8_t* nul = std::find(data, end, std::uint8_t{0});
    const std::string program = scratch.EmptyFolder("program");
    scratch.Write("program/config/NVBackup.ini", data, static_cast<std::size_t>(nul - data));

    const auto all = vz::LoadNvBackupEntries(program);
    // Entries come only from sections in the file, at most 65 for each of them.
    if (all.size() > 65 * (size / 4 + 1)) __builtin_trap();
    vz::LoadCheckedNvBackupEntries(program);
    const std::string backup = scratch.EmptyFolder("backup");
    const auto items = vz::LoadNvBackupItems(program, backup);
    bool small = true;
    for (const auto& item : items) {
        vz::NvBackupTargetPath(backup, item.targetPath);
        // Every item file receives its full length (zeros past the container): long ones only
        // cost time.
        small = small && vz::ParseNvHexText(item.lengthText) <= 0x10000;
    }
    if (small) {
        const std::uint8_t* container = nul == end ? end : nul + 1;
        const std::string path = scratch.Write("backup/nvroall.bin", container,
                                               static_cast<std::size_t>(end - container));
        vz::NullReporter reporter;
        static_cast<void>(vz::CutNvBackupItems(path, backup, items, reporter));
    }
    return 0;
}
