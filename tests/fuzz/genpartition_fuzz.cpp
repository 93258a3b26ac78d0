// The partition table generator on any description: it writes exactly 4096 bytes or nothing.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "common/reporter.h"
#include "formats/partition_table.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const vz::fuzz::Scratch scratch("genpartition");
    vz::NullReporter reporter;
    const std::string ini = scratch.Write("partition.ini", data, size);
    const std::string out = scratch.File("partition.bin");
    std::error_code ec;
    // The scratch folder is static and outlives one input. A table left by the previous run would
    // make a refused description look as if it had written a file, and the check below would trap.
    std::filesystem::remove(out, ec);
    const bool written = vz::GeneratePartitionFile(ini, out, reporter).ok();
    const bool exists = std::filesystem::exists(out, ec);
    // Success without a file traps, and so does failure that leaves one.
    if (written != exists) __builtin_trap();
    if (written && std::filesystem::file_size(out, ec) != vz::kPartitionFileSize) {
        __builtin_trap();
    }
    return 0;
}
