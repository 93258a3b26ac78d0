/*
 * Checks how an image file is classified from its first bytes and its name, and how that result
 * fills a download item. One table runs the classifier and the name parser over paths that cannot
 * be opened, so the name alone counts. Later tests write real files to show that a signature
 * overrides the name, and that the kind decides which of command, partition and address an item
 * carries. The last test covers lengths around the 32-bit limit.
 */
#include "formats/image_kind.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "formats/combined_image.h"
#include "support/combined_fixture.h"
#include "support/temp_dir.h"

namespace vz {
namespace {

using test::TempDir;

// One path with what both functions must return for it. The kind and the partition are judged
// separately: tboot_nvrofs.img is a TBoot file whose parsed partition is nvrofs.
struct NameCase {
    std::string path;
    ImageKind kind;
    std::string partition;  // ParseImageFileName
    std::uint32_t address;  // from the name, or the preset 0x5A5A when none
};

// Handed to the parser as the starting address. Being neither 0 nor an address used in the table,
// it separates a name without an address, which leaves it alone, from one that yields 0. So _0x
// with no digits keeps the preset, _0xZ1 gives 0, and the nine digits of _0x123456789 saturate to
// 0xFFFFFFFF.
constexpr std::uint32_t kPreset = 0x5A5A;

// Paths below a folder that does not exist: no signature can be read, the name decides.
const std::vector<NameCase> kNameCases = {
    {"/d/ap_nvrofs.img", ImageKind::NvrofsImage, "nvrofs", kPreset},
    {"/x/y/ap_NVROFS.img", ImageKind::NvrofsImage, "NVROFS", kPreset},
    {"/d/ap_imagefs.img", ImageKind::ImagefsImage, "imagefs", kPreset},
    {"/d/ap_cpuap.bin", ImageKind::ImagefsMember, "cpuap", kPreset},
    {"/d/nvrwall.bin", ImageKind::ImagefsMember, "nvrwall", kPreset},
    {"/d/ap_cpurpm.bin", ImageKind::ImagefsMember, "cpurpm", kPreset},
    {"/d/ap_nvrw.bin", ImageKind::ImagefsMember, "nvrw", kPreset},
    {"/d/ap_nvrwo.bin", ImageKind::ImagefsMember, "nvrwo", kPreset},
    {"/d/ap_CpuPhy.bin", ImageKind::ImagefsMember, "CpuPhy", kPreset},
    {"/d/ap_recovery.bin", ImageKind::ImagefsMember, "recovery", kPreset},
    {"/d/ap_nvrwoall.bin", ImageKind::ImagefsMember, "nvrwoall", kPreset},
    {"/d/nvroall.bin", ImageKind::NvrofsMember, "nvroall", kPreset},
    {"/d/x_nvro.bin", ImageKind::NvrofsMember, "nvro", kPreset},
    {"/d/TLoader_v2.bin", ImageKind::TLoader, "v2", kPreset},
    {"/d/my_tboot_0x100.bin", ImageKind::TBoot, "tboot", 0x100},
    {"/d/tboot_nvrofs.img", ImageKind::TBoot, "nvrofs", kPreset},
    {"/d/ap_tloader_tboot.bin", ImageKind::TLoader, "tloader", kPreset},
    {"/d/Partition.BIN", ImageKind::PartitionTable, "Partition", kPreset},
    {"/d/partition1.bin", ImageKind::Other, "partition1", kPreset},
    {"/d/Product.INI", ImageKind::ProductIni, "Product", kPreset},
    {"/d/ap_kernel_0x200000.bin", ImageKind::Other, "kernel", 0x200000},
    {"/d/ap_kernel_200000.bin", ImageKind::Other, "kernel", kPreset},
    {"/d/ap_kernel_0X1fA.bin", ImageKind::Other, "kernel", 0x1FA},
    {"/d/ap_kernel_0x10_a.bin", ImageKind::Other, "kernel", 0x10},
    {"/d/ap_kernel_0xZ1.bin", ImageKind::Other, "kernel", 0},
    {"/d/ap_kernel_0x.bin", ImageKind::Other, "kernel", kPreset},
    {"/d/ap_kernel_0x123456789.bin", ImageKind::Other, "kernel", 0xFFFFFFFF},
    {"/d/ap_nvrofs_0x40.img", ImageKind::NvrofsImage, "nvrofs", 0x40},
    {"/d/kernel", ImageKind::Other, "", kPreset},
    {"/d/ap_cpuap", ImageKind::Other, "", kPreset},
    {"/d/_kernel.bin", ImageKind::Other, "_kernel", kPreset},
    {"/d/ap__x_0x10.bin", ImageKind::Other, "_x_0x10", kPreset},
    {"/d/a.b_c.img", ImageKind::Other, "c", kPreset},
    {"/d/ev_b.tar.gz", ImageKind::Other, "b.tar", kPreset},
    {"/my_dir.v2/ap_cpuap.bin", ImageKind::ImagefsMember, "cpuap", kPreset},
    // Without a folder the file-name tests do not hold; the partition tests still do.
    {"ap_tloader.bin", ImageKind::Other, "tloader", kPreset},
    {"tboot.bin", ImageKind::Other, "tboot", kPreset},
    {"partition.bin", ImageKind::Other, "partition", kPreset},
    {"product.ini", ImageKind::Other, "product", kPreset},
    {"ap_nvrofs.img", ImageKind::NvrofsImage, "nvrofs", kPreset},
};

TEST(ImageKindTest, NamesClassifyAndParseAsTheConventionSays) {
    for (const auto& c : kNameCases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ClassifyImageFile(c.path), c.kind);
        // Set anew for each row, because the parser leaves the argument unchanged when the name
        // holds no address.
        std::uint32_t address = kPreset;
        EXPECT_EQ(ParseImageFileName(c.path, address), c.partition);
        EXPECT_EQ(address, c.address);
    }
}

// Each name would classify as another kind if the content did not count.
TEST(ImageKindTest, SignatureWinsOverAnyName) {
    TempDir dir;
    const Bytes image = test::CombinedFixture::Typical().Build();
    for (const char* name : {"tboot_nvrofs.img", "partition.bin", "product.ini", "ap_cpuap.bin"}) {
        // The first 16 bytes are enough to be recognised; the rest of the image is not needed.
        test::WriteFile(dir.File(name), Bytes(image.begin(), image.begin() + 16));
        EXPECT_EQ(ClassifyImageFile(dir.File(name)), ImageKind::Combined) << name;
    }
    Bytes almost(image.begin(), image.begin() + 16);
    // With only the last of the 16 bytes changed the signature no longer matches, so the name
    // decides again.
    almost[15] ^= 1;
    test::WriteFile(dir.File("ap_cpuap.bin"), almost);
    EXPECT_EQ(ClassifyImageFile(dir.File("ap_cpuap.bin")), ImageKind::ImagefsMember);
}

TEST(ImageKindTest, KindNames) {
    EXPECT_EQ(ImageKindName(ImageKind::Other), "Other");
    EXPECT_EQ(ImageKindName(ImageKind::Combined), "Combined");
    EXPECT_EQ(ImageKindName(ImageKind::ImagefsMember), "ImagefsMember");
    EXPECT_EQ(ImageKindName(ImageKind::ProductIni), "ProductIni");
    // The numeric values are pinned as well, so adding or moving an enumerator ahead of these
    // fails here.
    EXPECT_EQ(static_cast<int>(ImageKind::NvrofsImage), 7);
    EXPECT_EQ(static_cast<int>(ImageKind::ProductIni), 9);
}

// The kind overrules what the name says. my_tboot_0x100.bin parses to address 0x100 in the name
// table above, but its item has address 0. TLoader_0x100.bin gets the lower-case partition
// tloader, and product.ini gets neither a command nor a partition.
TEST(ImageKindTest, DownloadItemsFollowTheKindTable) {
    TempDir dir;
    struct Case {
        const char* name;
        ImageKind kind;
        const char* partition;
        std::uint32_t address;
        bool writes;  // command "compat_write"
    };
    const std::vector<Case> cases = {
        {"ap_kernel_0x200000.bin", ImageKind::Other, "kernel", 0x200000, true},
        {"ap_imagefs_0x20.img", ImageKind::ImagefsImage, "imagefs", 0x20, true},
        {"ap_cpuap_0x10.bin", ImageKind::ImagefsMember, "cpuap", 0x10, true},
        {"ap_nvrofs_0x40.img", ImageKind::NvrofsImage, "nvrofs", 0x40, true},
        {"x_nvro_0x8.bin", ImageKind::NvrofsMember, "nvro", 0x8, true},
        {"TLoader_0x100.bin", ImageKind::TLoader, "tloader", 0, true},
        {"my_tboot_0x100.bin", ImageKind::TBoot, "tboot", 0, true},
        {"partition.bin", ImageKind::PartitionTable, "partition", 0, true},
        {"product.ini", ImageKind::ProductIni, "", 0, false},
    };
    std::uint32_t size = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(c.name);
        // The size doubles as the random seed.
        test::WriteFile(path, test::RandomBytes(size, size));
        const tag_downloaditem item = MakeDownloadItem(path);
        EXPECT_EQ(item.path, path);
        EXPECT_EQ(item.kind, c.kind);
        EXPECT_EQ(item.partition, c.partition);
        EXPECT_EQ(item.address, c.address);
        EXPECT_EQ(item.command, c.writes ? "compat_write" : "");
        EXPECT_EQ(item.length, size);
        EXPECT_FALSE(item.tooLarge);
        // Gives each row its own length, 1, 103, 409, 1327 and so on, so a length that does not
        // come from the row's file is noticed.
        size = size * 3 + 100;
    }
}

// By name this file would be partition kernel at 0x200000. The signature makes it a combined
// image, and the item then takes nothing from the name.
TEST(ImageKindTest, DownloadItemOfCombinedImageHasNoCommandOrPartition) {
    TempDir dir;
    const Bytes image = test::CombinedFixture::Typical().Build();
    const std::string path = dir.File("ap_kernel_0x200000.bin");
    test::WriteFile(path, image);
    const tag_downloaditem item = MakeDownloadItem(path);
    EXPECT_EQ(item.kind, ImageKind::Combined);
    EXPECT_EQ(item.command, "");
    EXPECT_EQ(item.partition, "");
    EXPECT_EQ(item.address, 0u);
    EXPECT_EQ(item.length, image.size());
}

TEST(ImageKindTest, DownloadItemFlagsFilesOf4GiBOrMore) {
    TempDir dir;
    const std::string path = dir.File("ap_kernel.bin");
    // resize_file needs an existing file, so an empty one is made first.
    test::WriteFile(path, "");
    std::error_code ec;
    // 4 GiB minus 1 is the largest length that fits 32 bits, so it is stored exactly and not
    // flagged. Growing the file this way writes no data where sparse files are supported.
    std::filesystem::resize_file(path, 0xFFFFFFFFull, ec);
    if (ec) GTEST_SKIP() << "no sparse files here: " << ec.message();
    tag_downloaditem item = MakeDownloadItem(path);
    EXPECT_FALSE(item.tooLarge);
    EXPECT_EQ(item.length, 0xFFFFFFFFu);

    std::filesystem::resize_file(path, 0x100000000ull + 5, ec);
    ASSERT_FALSE(ec);
    item = MakeDownloadItem(path);
    // tooLarge is what tells this file from one of exactly 0xFFFFFFFF bytes, as both have the same
    // length value.
    EXPECT_TRUE(item.tooLarge);
    EXPECT_EQ(item.length, 0xFFFFFFFFu);  // saturated, never wrapped to 5
    // The flag does not stop the rest of the item from being filled in.
    EXPECT_EQ(item.partition, "kernel");
}

}  // namespace
}  // namespace vz
