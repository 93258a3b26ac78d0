#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"

// What the host-to-simulator tests share: a program folder whose CommEnv.ini knows the
// simulator's USB identifier, and a small release to flash.
namespace vz::e2e {

// The simulator's default identifier.
inline constexpr std::string_view kPidListLine = "VID_1209&PID_0001";
inline constexpr std::uint32_t kTLoaderAddress = 0x00020000;
inline constexpr std::uint32_t kTBootAddress = 0x00080000;

// config/CommEnv.ini below folder: PID_LIST with the simulator's identifier, the TLoader
// address, English or Chinese messages.
void WriteProgramFolder(const std::string& folder, bool english = false);

struct Partition {
    std::string name;
    std::uint32_t addr;
    std::uint32_t size;
};

// nvro, kernel and imagefs.
const std::vector<Partition>& ReleasePartitions();

struct Release {
    std::string tloader, tboot, partitionTable, productIni;
    std::string kernel;   // ap_kernel_0x800.bin: written at 0x800 inside kernel
    std::string imagefs;  // ap_imagefs.img
    Bytes tloaderData, tbootData, table, kernelData, imagefsData;

    std::vector<std::string> BootFiles() const { return {tloader, tboot, partitionTable}; }
};

// The folders a host-to-simulator test starts from, below base: an empty device root
// (base/root), an English program folder (base/program) and a release in base/rel.
struct HostFolders {
    std::string root, program;
    Release release;
};
HostFolders MakeHostFolders(const std::string& base);

// Writes the release into folder (which must exist). nvroSize changes the nvro entry, for a
// table whose NV partition differs.
Release MakeRelease(const std::string& folder, std::uint32_t nvroSize = 0x1000);
// A partition table file's bytes for the partitions.
Bytes MakeTable(const std::vector<Partition>& partitions);

// Readies programFolder and the release for NV downloads: the built tool scripts that rebuild
// and unpack NV images, and a table with nvrofs, kernel and imagefs partitions written as the
// release's partition table. Answers the table's bytes.
Bytes PrepareNvRelease(const std::string& programFolder, const Release& release);

// A combined image of the release's boot files, product.ini, the kernel and imagefs images.
std::string MakeCombinedImage(const Release& release, const std::string& programFolder,
                              const std::string& path);

// The bytes a partition of the given size holds after data was written at offset into an
// erased one.
Bytes Flashed(std::uint32_t size, std::uint32_t offset, const Bytes& data);

bool HasLine(const std::vector<std::string>& lines, std::string_view line);
// Index of the first line that equals line, or -1.
int LineIndex(const std::vector<std::string>& lines, std::string_view line);

}  // namespace vz::e2e
