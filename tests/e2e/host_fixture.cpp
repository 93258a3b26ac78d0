/*
 * Builds the inputs that tests start from: a program folder with its configuration, a release of
 * generated images, and the partition table that describes them. MakeHostFolders makes the
 * directories, then calls WriteProgramFolder and MakeRelease. MakeRelease writes each generated
 * buffer to disk and keeps the same bytes in the Release, so that a test can compare a device's
 * contents with them. PrepareNvRelease comes after both, as it copies tools into the program
 * folder and overwrites the release's table file. Flashed and LineIndex compute the values that
 * checks compare against.
 */
#include "host_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "common/reporter.h"
#include "common/text.h"
#include "formats/checksum.h"
#include "formats/combined_writer.h"
#include "formats/loaded_images.h"
#include "support/temp_dir.h"

namespace vz::e2e {

void WriteProgramFolder(const std::string& folder, bool english) {
    std::filesystem::create_directories(folder + "/config");
    test::WriteFile(folder + "/config/CommEnv.ini",
                    Format("[ENVIRONMENT]\r\nVERSIONINFO=%d\r\n[GeneralSetting]\r\n"
                           "TLoaderAddr=0x%08X\r\nstorage_type=nand\r\n[PID_LIST]\r\n%s\r\n",
                           english ? 1 : 2, kTLoaderAddress, std::string(kPidListLine).c_str()));
}

const std::vector<Partition>& ReleasePartitions() {
    // One list shared by all callers, so a caller that needs another size changes a copy. The
    // entries adjoin: 0x1000 + 0x10000 = 0x11000, where imagefs begins.
    static const std::vector<Partition> partitions = {
        {"nvro", 0x0, 0x1000}, {"kernel", 0x1000, 0x10000}, {"imagefs", 0x11000, 0x8000}};
    return partitions;
}

Bytes MakeTable(const std::vector<Partition>& partitions) {
    // The zero fill pads short names and leaves unused entries blank. After the 32-byte header,
    // 4096 bytes hold at most 101 entries of 40 bytes, and a name may take 16 bytes before the
    // type field begins.
    Bytes table(4096, 0);
    StoreLE32(table.data(), 0x54504152);
    std::copy_n("KT48", 4, table.data() + 4);
    StoreLE32(table.data() + 20, 1);
    StoreLE32(table.data() + 24, static_cast<std::uint32_t>(partitions.size()));
    for (std::size_t i = 0; i < partitions.size(); ++i) {
        std::uint8_t* e = table.data() + 32 + 40 * i;
        std::copy(partitions[i].name.begin(), partitions[i].name.end(), e);
        std::copy_n("raw", 3, e + 16);
        StoreLE32(e + 32, partitions[i].addr);
        StoreLE32(e + 36, partitions[i].size);
    }
    // Computed after the loop because it covers the finished entries and nothing of the header:
    // for three partitions, the 120 bytes from offset 32.
    StoreLE32(table.data() + 28, Xor32(ByteSpan(table).subspan(32, 40 * partitions.size())));
    return table;
}

Bytes PrepareNvRelease(const std::string& programFolder, const Release& release) {
    const char* built = std::getenv("VZ_PROGRAM_DIR");
    if (built == nullptr) throw std::runtime_error("VZ_PROGRAM_DIR is not set");
    // Without an overwrite option the copy throws on a file that already exists, so a program
    // folder can be prepared only once.
    std::filesystem::copy(std::string(built) + "/imagefs_tool", programFolder + "/imagefs_tool",
                          std::filesystem::copy_options::recursive);
    const Bytes table = MakeTable(
        {{"nvrofs", 0x0, 0x40000}, {"kernel", 0x40000, 0x10000}, {"imagefs", 0x50000, 0x10000}});
    // Only the file changes. The release is const and its table member keeps the earlier bytes, so
    // callers use the returned ones.
    test::WriteFile(release.partitionTable, table);
    return table;
}

Release MakeRelease(const std::string& folder, std::uint32_t nvroSize) {
    Release r;
    r.tloader = folder + "/tloader.bin";
    r.tboot = folder + "/tboot.bin";
    r.partitionTable = folder + "/partition.bin";
    r.productIni = folder + "/product.ini";
    r.kernel = folder + "/ap_kernel_0x800.bin";
    r.imagefs = folder + "/ap_imagefs.img";

    r.tloaderData = test::RandomBytes(700, 11);
    r.tbootData = test::RandomBytes(64 + 1500, 12);
    // Stored big-endian, unlike the table's fields, and before the file is written, so that file
    // and tbootData agree.
    StoreBE32(r.tbootData.data() + 20, kTBootAddress);
    std::vector<Partition> partitions = ReleasePartitions();
    // Only the size of nvro changes; kernel and imagefs keep their addresses.
    partitions[0].size = nvroSize;
    r.table = MakeTable(partitions);
    // Sizes that are no multiple of the packet sizes the tests announce.
    r.kernelData = test::RandomBytes(0x5123, 13);
    r.imagefsData = test::RandomBytes(0x2345, 14);

    test::WriteFile(r.tloader, r.tloaderData);
    test::WriteFile(r.tboot, r.tbootData);
    test::WriteFile(r.partitionTable, r.table);
    test::WriteFile(r.productIni, "[imagefs]\r\nlargefile_split_enable=no\r\n");
    test::WriteFile(r.kernel, r.kernelData);
    test::WriteFile(r.imagefs, r.imagefsData);
    return r;
}

std::string MakeCombinedImage(const Release& release, const std::string& programFolder,
                              const std::string& path) {
    std::vector<MergeRow> rows;
    for (const std::string& file : {release.tloader, release.tboot, release.partitionTable,
                                    release.productIni, release.kernel, release.imagefs}) {
        rows.push_back({file, true});
    }
    LoadedImages images;
    NullReporter quiet;
    // Throws so that a failed setup ends the test here, not later with a missing file.
    if (!BuildCombinedImage(rows, path, "KT48-E2E", "V1", programFolder, images, quiet).written) {
        throw std::runtime_error("cannot build the combined image " + path);
    }
    return path;
}

Bytes Flashed(std::uint32_t size, std::uint32_t offset, const Bytes& data) {
    // Starts from erased bytes, 0xFF. The data must fit: offset + data.size() may not exceed size.
    // With size 6, offset 2 and data 01 02 the result is FF FF 01 02 FF FF.
    Bytes flash(size, 0xFF);
    std::copy(data.begin(), data.end(), flash.begin() + offset);
    return flash;
}

bool HasLine(const std::vector<std::string>& lines, std::string_view line) {
    return LineIndex(lines, line) >= 0;
}

int LineIndex(const std::vector<std::string>& lines, std::string_view line) {
    const auto it = std::find(lines.begin(), lines.end(), line);
    return it == lines.end() ? -1 : static_cast<int>(it - lines.begin());
}

HostFolders MakeHostFolders(const std::string& base) {
    HostFolders folders;
    folders.root = base + "/root";
    folders.program = base + "/program";
    std::filesystem::create_directories(folders.root);
    // MakeRelease does not create its folder, so it must exist by then; WriteProgramFolder creates
    // its own.
    std::filesystem::create_directories(base + "/rel");
    WriteProgramFolder(folders.program, true);
    folders.release = MakeRelease(base + "/rel");
    return folders;
}

}  // namespace vz::e2e
