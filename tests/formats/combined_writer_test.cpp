/*
 * Drives BuildCombinedImage, WriteCombinedImage and MakeMergeItem against real files in a
 * temporary folder. The fixture writes a consistent set of inputs and keeps the same data in fx,
 * whose Build() gives the reference image, so a test that changes one side must change the other.
 * Success tests compare whole files and then single header fields, progress steps and log lines.
 * Failure tests check the one reported message, the rows handed back for selection and that the
 * output folder is as it was. The derived fixture skips the row checks and feeds the writer items
 * with made-up sizes.
 */
#include "formats/combined_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/text.h"
#include "formats/loaded_images.h"
#include "support/combined_fixture.h"
#include "support/failed_as.h"
#include "support/platform_skip.h"
#include "support/recording_reporter.h"
#include "support/temp_dir.h"

namespace vz {
namespace {

namespace fs = std::filesystem;
using test::CombinedFixture;
using test::FailedAs;
using test::ReadFile;
using test::RecordingReporter;
using test::TempDir;

struct Part {
    std::string name;
    std::string type;
    std::uint32_t size;
};

// A partition table laid out by hand; a name or type of 16 bytes fills its field without NUL.
Bytes Table(const std::vector<Part>& parts) {
    // The count sits at byte 24 and entries of 40 bytes start at byte 32: name at +0, type at +16,
    // size at +36. The second entry therefore begins at 72 and has its size at 108. Bytes that are
    // not set stay zero, which ends any shorter text.
    Bytes b(4096, 0);
    StoreLE32(&b[24], static_cast<std::uint32_t>(parts.size()));
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::size_t at = 32 + 40 * i;
        std::copy(parts[i].name.begin(), parts[i].name.end(), b.begin() + at);
        std::copy(parts[i].type.begin(), parts[i].type.end(), b.begin() + at + 16);
        StoreLE32(&b[at + 36], parts[i].size);
    }
    return b;
}

// Each byte is the seed plus 13 times its index, modulo 256, so seed 1 gives 1, 14, 27 and so on.
// As 13 is odd, the values repeat only after 256 bytes, which makes shifted or swapped data show
// up in a comparison. Different seeds keep the files of one test apart.
Bytes Pattern(std::size_t size, std::uint8_t seed) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 13);
    return b;
}

// 13 characters in front, 47 of filling and 4 of extension make 64, one more than the file name
// field takes. Dropping the first character gives the longest name that fits.
std::string LongName() {
    return "ap_kernel_0x0" + std::string(64 - 17, 'z') + ".bin";
}

// Keeps the inputs twice, as files under dir and as values in fx. Rows() and Build() both read
// fx.entries when called, so a test has to edit the entries first, and must also Put the file of
// an entry it adds.
class MergeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fx = CombinedFixture::Typical();
        // The kernel size of 0x1000 is the limit that the oversize case crosses by one byte. The
        // last two entries have a name and a type of 16 bytes, one too many for the image's own
        // fields; they do no harm until a row refers to them.
        fx.partition = Table({{"kernel", "raw", 0x1000},
                              {"nvrofs", "jffs2", 0x10000},
                              {"boot", "raw", 0x100},
                              {std::string(16, 'p'), "raw", 0x100},
                              {"longtype", std::string(16, 't'), 0x100}});
        // Offset and type here must equal what the merge works out by itself: 0x200 comes from the
        // file name and "raw" or "jffs2" from the table above. Otherwise the comparison with
        // fx.Build() fails.
        fx.entries = {{"ap_kernel_0x200.bin", "kernel", Pattern(1000, 1), 0x200, "raw"},
                      {"ap_nvrofs.img", "nvrofs", Pattern(777, 2), 0, "jffs2"}};
        fx.storageType = 1;
        fx.nvCoalition = 1;
        fs::create_directories(prog + "/config");
        fs::create_directories(dir.File("out"));
        // These settings have to agree with storageType and nvCoalition in fx, since the merge
        // reads them from this file and fx.Build() takes them from its members.
        SetEnv("storage_type=nandflash\nis_nv_coalition=1\n");
        Put("tloader.bin", fx.tloader);
        Put("tboot.bin", fx.tboot);
        Put("partition.bin", fx.partition);
        Put("product.ini", fx.productIni);
        for (const auto& e : fx.entries) Put(e.fileName, e.data);
    }

    // Replaces the whole settings file, so a key missing from the argument is really absent and
    // not left over from an earlier call.
    void SetEnv(const std::string& general) {
        test::WriteFile(prog + "/config/CommEnv.ini", "[GeneralSetting]\n" + general);
    }
    // Returns the full path so that a row can be made in the same expression. Parent folders are
    // created as needed, which lets two files share a base name, such as partition.bin and
    // other/partition.bin.
    std::string Put(const std::string& rel, const Bytes& bytes) {
        const std::string path = dir.File(rel);
        fs::create_directories(fs::path(path).parent_path());
        test::WriteFile(path, bytes);
        return path;
    }
    std::vector<MergeRow> FixedRows() const {
        return {{dir.File("tloader.bin"), true},
                {dir.File("tboot.bin"), true},
                {dir.File("partition.bin"), true},
                {dir.File("product.ini"), true}};
    }
    std::vector<MergeRow> Rows() const {
        auto rows = FixedRows();
        for (const auto& e : fx.entries) rows.push_back({dir.File(e.fileName), true});
        return rows;
    }
    MergeOutcome Merge(const std::vector<MergeRow>& rows) {
        return BuildCombinedImage(rows, out, fx.internalVersion, fx.externalVersion, prog, images,
                                  rep);
    }
    // Counts direct entries only. One after a success means that just the merged file is there,
    // and zero after a refusal means that no temporary file was left either.
    std::size_t FilesInOutputFolder() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(dir.File("out")), fs::directory_iterator{}));
    }

    // Must stay ahead of prog and out: members are initialised in order of declaration, and both
    // of those call dir.File().
    TempDir dir;
    std::string prog = dir.File("prog");
    std::string out = dir.File("out/merged.bin");
    CombinedFixture fx;
    LoadedImages images;
    RecordingReporter rep;
};

TEST_F(MergeTest, TwoImagesMatchAnIndependentBuild) {
    VZ_LINUX_ONLY("builds the reference with sh tools");
    auto rows = Rows();
    // Member files are left out; unticked rows are not looked at, not even for existence.
    rows.push_back({Put("nvroall.bin", Pattern(10, 3)), true});
    rows.push_back({Put("ap_cpuap.bin", Pattern(10, 4)), true});
    rows.push_back({dir.File("ap_kernel_0x10.bin"), false});
    rows.push_back({Put("tloader_old.bin", Pattern(10, 5)), false});

    const MergeOutcome outcome = Merge(rows);
    EXPECT_TRUE(outcome.written);
    EXPECT_TRUE(outcome.rowsToSelect.empty());
    EXPECT_TRUE(rep.Messages().empty());
    const Bytes written = ReadFile(out);
    EXPECT_EQ(written, fx.Build());
    // Steps are whole percentages of the image count plus five: with two images, 1/7 to 5/7 give
    // 14, 28, 42, 57 and 71. The three logged fixed files and the two images make up the five
    // steps; product.ini has neither a step nor a log line.
    EXPECT_EQ(rep.ProgressValues(), (std::vector<int>{14, 28, 42, 57, 71}));
    EXPECT_EQ(rep.Logs(),
              (std::vector<std::string>{"tloader.bin文件合并完成", "tboot.bin文件合并完成",
                                        "partition.bin文件合并完成", "第1个文件合并完成",
                                        "第2个文件合并完成", "全部文件合并完成"}));
    EXPECT_EQ(images.tboot, fx.tboot);
    EXPECT_EQ(images.partitionTable.RawBytes(), fx.partition);
    EXPECT_EQ(FilesInOutputFolder(), 1u);

    // The digest against a tool that shares no code with the program.
    const std::size_t body = written.size() - 16;
    const std::string md5 =
        test::RunCapture("head -c " + std::to_string(body) + " '" + out + "' | md5sum");
    std::string tail;
    for (std::size_t i = body; i < written.size(); ++i) tail += Format("%02x", written[i]);
    // md5sum prints 32 hex digits and then the input's name, hence the substr.
    EXPECT_EQ(md5.substr(0, 32), tail);
}

TEST_F(MergeTest, OnlyTheFourFixedFiles) {
    fx.entries.clear();
    ASSERT_TRUE(Merge(FixedRows()).written);
    const Bytes written = ReadFile(out);
    EXPECT_EQ(written, fx.Build());
    const std::size_t fixed =
        fx.tloader.size() + fx.tboot.size() + fx.partition.size() + fx.productIni.size();
    // Without images the file is a 208-byte header, the four files and the 16-byte digest. The
    // field at 100 gives the length without the digest, and the fields at 132 and 136 must add up
    // to that same end.
    ASSERT_EQ(written.size(), 208 + fixed + 16);
    EXPECT_EQ(LoadLE32(&written[80]), 0u);
    EXPECT_EQ(LoadLE32(&written[100]), 208 + fixed);
    EXPECT_EQ(LoadLE32(&written[100]), LoadLE32(&written[132]) + LoadLE32(&written[136]));
    EXPECT_EQ(rep.ProgressValues(), (std::vector<int>{20, 40, 60}));
    EXPECT_EQ(rep.Logs().size(), 4u);
}

TEST_F(MergeTest, EmptyImageHasAnEntryButNoDataOrStep) {
    // Placed between the other two so that an entry follows it. Entries are 128 bytes each after
    // the 208-byte header, so this one starts at 208 + 128 and the next at 208 + 256.
    fx.entries.insert(fx.entries.begin() + 1, {"ap_boot.bin", "boot", {}, 0, "raw"});
    Put("ap_boot.bin", {});
    ASSERT_TRUE(Merge(Rows()).written);
    const Bytes written = ReadFile(out);
    EXPECT_EQ(written, fx.Build());
    EXPECT_EQ(LoadLE32(&written[208 + 128 + 96]), 0u);
    // An image of zero bytes does not move the data position on, so its entry and the next one
    // hold the same value here.
    EXPECT_EQ(LoadLE32(&written[208 + 128 + 104]), LoadLE32(&written[208 + 256 + 104]));
    // Three images make eight parts. The empty one is the fifth step and would have reported 62,
    // so the values jump from 50 to 75, and its log line is missing in the same way while the
    // third image keeps its number.
    EXPECT_EQ(rep.ProgressValues(), (std::vector<int>{12, 25, 37, 50, 75}));
    const auto logs = rep.Logs();
    EXPECT_EQ(
        std::vector<std::string>(logs.begin() + 3, logs.end()),
        (std::vector<std::string>{"第1个文件合并完成", "第3个文件合并完成", "全部文件合并完成"}));
}

TEST_F(MergeTest, PartitionOfOtherLetterCaseFitsWithoutType) {
    // The table spells this partition in lower case. The file is still accepted, but the entry
    // keeps the spelling of the file name and gets an empty type instead of "jffs2".
    fx.entries = {{"ap_NVROFS.img", "NVROFS", Pattern(50, 6), 0, ""}};
    Put("ap_NVROFS.img", fx.entries[0].data);
    ASSERT_TRUE(Merge(Rows()).written);
    EXPECT_EQ(ReadFile(out), fx.Build());
}

TEST_F(MergeTest, TextsAtTheirFieldLimitsFit) {
    fx.entries = {{LongName().substr(1), "kernel", Pattern(5, 7), 0, "raw"}};
    ASSERT_EQ(fx.entries[0].fileName.size(), 63u);
    Put(fx.entries[0].fileName, fx.entries[0].data);
    fx.internalVersion = std::string(31, 'v');
    // Two characters of two bytes each plus 27 make 31. Counted in UTF-8 they would be 6 + 27 =
    // 33, so the limit has to be applied after conversion.
    fx.externalVersion = "版本" + std::string(27, 'e');  // 31 bytes in the legacy code page
    ASSERT_TRUE(Merge(Rows()).written);
    EXPECT_EQ(ReadFile(out), fx.Build());
}

TEST_F(MergeTest, StorageTypeAndCoalitionComeFromCommEnv) {
    struct Case {
        std::string env;
        std::uint32_t storage, coalition;
    } cases[] = {
        {"storage_type=NANDFLASH\n", 1, 0},
        {"storage_type=spi\nis_nv_coalition=1\n", 0, 1},
        {"storage_type=eMMC\n", 2, 0},
        {"storage_type=Sata\nis_nv_coalition=7\n", 3, 7},
        {"", 0, 0},
    };
    // Checks only the two header fields, because fx still holds the values from SetUp and its
    // Build() would differ. A missing key must read as 0, even after a case that set it to
    // something else.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env);
        SetEnv(c.env);
        ASSERT_TRUE(Merge(Rows()).written);
        const Bytes written = ReadFile(out);
        EXPECT_EQ(LoadLE32(&written[84]), c.storage);
        EXPECT_EQ(LoadLE32(&written[88]), c.coalition);
    }
    // Letter case does not matter but the whole word does: "nandflash2" falls back to 0, just as
    // an empty or unknown text does.
    const std::pair<const char*, std::uint32_t> codes[] = {
        {"nor", 0},  {"NORFlash", 0}, {"nand", 1}, {"NandFlash", 1}, {"emmc", 2},
        {"SATA", 3}, {"spi", 0},      {"", 0},     {"nandflash2", 0}};
    for (const auto& [text, code] : codes) EXPECT_EQ(StorageTypeCode(text), code) << text;
}

TEST_F(MergeTest, SameInputsGiveTheSameBytesAndReplaceAnOldFile) {
    test::WriteFile(out, "an older file");
    ASSERT_TRUE(Merge(Rows()).written);
    const Bytes first = ReadFile(out);
    ASSERT_TRUE(Merge(Rows()).written);
    EXPECT_EQ(ReadFile(out), first);
    EXPECT_EQ(first, fx.Build());
}

// Each case applies its fault and every later one; only its own check may answer.
TEST_F(MergeTest, ChecksAnswerInOrder) {
    // The defaults describe a selection that merges without complaint. Counts say how many rows of
    // a kind to add, and the flags swap in a faulty file or add another row.
    struct Scenario {
        bool missing = false, combined = false;
        int tloaders = 1, tboots = 1, partitions = 1, productInis = 1;
        bool productEmpty = false, tloaderEmpty = false, tbootShort = false;
        bool partitionEmpty = false, unknownPartition = false, oversize = false;
        bool longName = false, longVersion = false;
    };
    Put("old_merge.bin", fx.Build());
    Put("tloader2.bin", fx.tloader);
    Put("tboot2.bin", fx.tboot);
    Put("other/partition.bin", fx.partition);
    Put("other/product.ini", fx.productIni);
    Put("empty/product.ini", {});
    Put("empty/partition.bin", {});
    Put("empty_tloader.bin", {});
    Put("short_tboot.bin", Pattern(23, 8));
    Put("ap_unknown.bin", Pattern(4, 9));
    // 0xF00 + 0x101 is 0x1001, one byte beyond the kernel partition's 0x1000.
    Put("ap_kernel_0xF00.bin", Pattern(0x101, 10));
    Put(LongName(), Pattern(4, 11));

    auto rowsOf = [&](const Scenario& s) {
        // An unticked row for a file that does not exist. It must neither be reported as missing
        // nor count as a second TLoader, yet its path contains "tloader", so the case with two
        // TLoaders expects it among the rows to select.
        std::vector<MergeRow> rows = {{dir.File("spare_tloader.bin"), false}};
        auto add = [&](const std::string& rel) { rows.push_back({dir.File(rel), true}); };
        if (s.missing) add("missing.bin");
        if (s.combined) add("old_merge.bin");
        if (s.tloaders > 0) add(s.tloaderEmpty ? "empty_tloader.bin" : "tloader.bin");
        if (s.tloaders > 1) add("tloader2.bin");
        if (s.tboots > 0) add(s.tbootShort ? "short_tboot.bin" : "tboot.bin");
        if (s.tboots > 1) add("tboot2.bin");
        if (s.partitions > 0) add(s.partitionEmpty ? "empty/partition.bin" : "partition.bin");
        if (s.partitions > 1) add("other/partition.bin");
        if (s.productInis > 0) add(s.productEmpty ? "empty/product.ini" : "product.ini");
        if (s.productInis > 1) add("other/product.ini");
        add("ap_kernel_0x200.bin");
        if (s.unknownPartition) add("ap_unknown.bin");
        if (s.oversize) add("ap_kernel_0xF00.bin");
        if (s.longName) add(LongName());
        return rows;
    };
    auto named = [](std::string part) {
        // Captures part by value, since the returned function outlives this call. It looks for a
        // substring of the full path, so "product.ini" matches the copies in the subfolders too.
        return [part](const std::string& path) { return path.find(part) != std::string::npos; };
    };
    auto none = [](const std::string&) { return false; };
    const std::string tooLong = " 超过 %d 个字符，放不进文件中的字段";
    // Hides vz::Fault inside this test, which is why the check in the loop below spells out the
    // namespace. The array order is the order in which the checks must answer.
    struct Fault {
        std::function<void(Scenario&)> apply;
        std::string message;
        std::function<bool(const std::string&)> selected;
    } faults[] = {
        {[](Scenario& s) { s.missing = true; }, dir.File("missing.bin") + "不存在！",
         named("missing.bin")},
        {[](Scenario& s) { s.combined = true; }, "多bin合一文件不能加到多bin合一列表中", none},
        {[](Scenario& s) { s.tloaders = 2; }, "不允许同时选择多个TLoader", named("tloader")},
        {[](Scenario& s) { s.tboots = 2; }, "不允许同时选择多个TBoot", named("tboot")},
        {[](Scenario& s) { s.partitions = 2; }, "不允许同时选择多个Partition",
         named("partition.bin")},
        {[](Scenario& s) { s.productInis = 2; }, "不允许同时选择多个product.ini",
         named("product.ini")},
        {[](Scenario& s) { s.productInis = 0; }, "必须选择product.ini!", none},
        {[](Scenario& s) { s.productEmpty = true; }, "加载product.ini文件失败！",
         named("empty/product.ini")},
        {[](Scenario& s) { s.tboots = 0; }, "必须选择TLoader、TBoot和Partition!", none},
        {[](Scenario& s) { s.tloaderEmpty = true; }, "加载TLoader文件失败！",
         named("empty_tloader")},
        {[](Scenario& s) { s.tbootShort = true; }, "加载TBoot文件失败！", named("short_tboot")},
        {[](Scenario& s) { s.partitionEmpty = true; }, "加载Partition文件失败！",
         named("empty/partition")},
        {[](Scenario& s) { s.unknownPartition = true; }, "无效的分区名!", named("ap_unknown")},
        {[](Scenario& s) { s.oversize = true; }, "偏移地址无效或文件已超出分区大小",
         named("0xF00")},
        {[](Scenario& s) { s.longName = true; }, LongName() + Format(tooLong, 63),
         named(LongName())},
        {[](Scenario& s) { s.longVersion = true; }, std::string(32, 'v') + Format(tooLong, 31),
         none},
    };
    const std::size_t n = std::size(faults);
    for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(faults[i].message);
        Scenario s;
        // Runs backwards so that fault i is applied last and wins where two faults set the same
        // field. For the case with two TBoots, the later fault first sets tboots to 0 and then
        // this one sets it to 2; a forward loop would end with 0 and bring up another message.
        for (std::size_t j = n; j-- > i;) faults[j].apply(s);
        const auto rows = rowsOf(s);
        std::vector<std::size_t> expected;
        // Expected indexes come from the paths over all rows, ticked or not, because the row
        // numbers shift with each scenario.
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (faults[i].selected(rows[r].path)) expected.push_back(r);
        }
        rep.Clear();
        const MergeOutcome outcome = BuildCombinedImage(
            rows, out, s.longVersion ? std::string(32, 'v') : "", "", prog, images, rep);
        EXPECT_FALSE(outcome.written);
        EXPECT_TRUE(FailedAs(outcome.written, vz::Fault::BadInput));
        EXPECT_EQ(rep.Messages(), std::vector<std::string>{faults[i].message});
        EXPECT_EQ(outcome.rowsToSelect, expected);
        EXPECT_TRUE(rep.ProgressValues().empty());
        EXPECT_EQ(FilesInOutputFolder(), 0u);
        if (faults[i].message == "加载product.ini文件失败！") {
            EXPECT_EQ(rep.Logs(), std::vector<std::string>{"product.ini文件为空"});
        }
    }
}

TEST_F(MergeTest, PartitionTextsThatDoNotFitTheEntryAreRefused) {
    // The table's fields hold 16 bytes without a terminator, while the image's entry takes 15. A
    // text that is valid in the table can therefore still be refused.
    const std::string tooLong = " 超过 15 个字符，放不进文件中的字段";
    const std::string p16(16, 'p');
    struct Case {
        std::string file;
        std::string message;
    } cases[] = {
        {".bin", "无效的分区名!"},                            // no partition in the name at all
        {"ap_" + p16 + ".bin", p16 + tooLong},                // the table's name fills its field
        {"ap_longtype.bin", std::string(16, 't') + tooLong},  // so does the type
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto rows = Rows();
        rows.push_back({Put(c.file, Pattern(4, 12)), true});
        rep.Clear();
        const MergeOutcome outcome = Merge(rows);
        EXPECT_FALSE(outcome.written);
        ASSERT_EQ(rep.Messages().size(), 1u);
        EXPECT_EQ(rep.Messages()[0], c.message);
        EXPECT_EQ(outcome.rowsToSelect, std::vector<std::size_t>{rows.size() - 1});
        EXPECT_EQ(FilesInOutputFolder(), 0u);
    }
}

TEST_F(MergeTest, FilesOf4GiBAreRefused) {
    const std::string big = dir.File("ap_kernel_0x0.bin");
    test::WriteFile(big, "");
    // 2^32 is the first size that a 32-bit field cannot hold. The file is also far larger than the
    // kernel partition, so the expected message shows that this check answers before the partition
    // check.
    fs::resize_file(big, std::uint64_t{1} << 32);  // sparse
    auto rows = Rows();
    rows.push_back({big, true});
    const MergeOutcome outcome = Merge(rows);
    EXPECT_FALSE(outcome.written);
    EXPECT_EQ(rep.Messages(),
              std::vector<std::string>{big + " 文件大小达到或超过 4 GiB，无法处理"});
    EXPECT_EQ(outcome.rowsToSelect, std::vector<std::size_t>{rows.size() - 1});
    EXPECT_EQ(FilesInOutputFolder(), 0u);
}

// Calls the writer directly, without the row checks. The base SetUp has to run first, because
// images and inputs are filled here from fx, as the writer expects them loaded already.
class WriterTest : public MergeTest {
  protected:
    void SetUp() override {
        MergeTest::SetUp();
        images.tloader = fx.tloader;
        images.tboot = fx.tboot;
        images.partitionTable.Assign(fx.partition);
        inputs.productIni = fx.productIni;
    }
    // Overrides the size read from disk, so a test can claim more bytes than a file has, or nearly
    // 4 GiB, without creating such a file.
    tag_mergeitem Item(const std::string& file, std::uint32_t size) {
        tag_mergeitem item = MakeMergeItem(dir.File(file));
        item.size = size;
        return item;
    }
    MergeInputs inputs;
};

TEST_F(WriterTest, FailuresLeaveNoPartialFileAndKeepAnOldOne) {
    // With one entry the image would end exactly at 4 GiB.
    const auto fixedBlocks =
        static_cast<std::uint32_t>(208 + 128 + fx.tloader.size() + fx.tboot.size() +
                                   fx.partition.size() + fx.productIni.size());
    struct Case {
        std::vector<tag_mergeitem> items;
        std::string output;
        std::vector<std::string> messages;
        // Cases that give no fourth value expect this one; only the two size cases name BadInput.
        Fault fault = Fault::FileAccess;
    } cases[] = {
        // The file yields less than recorded.
        {{Item("ap_kernel_0x200.bin", 1001)},
         out,
         {"读取" + dir.File("ap_kernel_0x200.bin") + "文件失败"}},
        {{Item("ap_kernel_0x200.bin", 10), Item("gone.bin", 5)},
         out,
         {"读取" + dir.File("gone.bin") + "文件失败"}},
        {{Item("a.bin", 0xFFFFFFFF), Item("b.bin", 0xFFFFFFFF)},
         out,
         {"合并后的文件将达到或超过 4 GiB"},
         Fault::BadInput},
        {{Item("a.bin", 0xFFFFFFFF - 15 - fixedBlocks)},
         out,
         {"合并后的文件将达到或超过 4 GiB"},
         Fault::BadInput},
        {{},
         dir.File("out/no/such/folder.bin"),
         {"创建新的BIN文件失败!\n创建 " + dir.File("out/no/such/folder.bin") + " 失败：" +
          dir.File("out/no/such") + "不存在！"}},
        // The finished file cannot take the place of a folder.
        {{},
         dir.File("out"),
         {"创建新的BIN文件失败!\n创建 " + dir.File("out") + " 失败：" + dir.File("out") +
          " 是文件夹，不是文件"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.items.size());
        // Written anew for each case, even where the output is another path, so that the checks
        // below can expect exactly this one file in the folder.
        test::WriteFile(out, "an older file");
        rep.Clear();
        const Status written = WriteCombinedImage(c.items, c.output, inputs, images, rep);
        EXPECT_FALSE(written);
        EXPECT_EQ(rep.Messages(), c.messages);
        EXPECT_TRUE(FailedAs(written, c.fault));
        EXPECT_EQ(test::ReadText(out), "an older file");
        EXPECT_EQ(FilesInOutputFolder(), 1u);
        // With the folder itself as output, a temporary file would lie beside it and not inside,
        // where the count above does not see it.
        EXPECT_FALSE(fs::exists(dir.File("out.~vz0")));
    }
}

TEST_F(WriterTest, AnOutputBelowAFileNamesTheFileThatIsNoFolder) {
    VZ_LINUX_ONLY("Windows reports a path below a file as missing");
    const std::string file = Put("plain.txt", Pattern(3, 1));
    EXPECT_FALSE(WriteCombinedImage({}, file + "/merged.bin", inputs, images, rep));
    EXPECT_EQ(rep.Messages(),
              std::vector<std::string>{"创建新的BIN文件失败!\n创建 " + file + "/merged.bin 失败：" +
                                       file + " 不是文件夹"});
    // The plain file in the middle of the path must keep its contents.
    EXPECT_EQ(test::ReadFile(file), Pattern(3, 1));
}

// Only the name and the size on disk are used here. Member files and product.ini get no partition,
// and the 0x10 in a member's name is ignored, so its address stays 0. The partition type is empty
// for each kind, as no table is passed in.
TEST_F(MergeTest, MakeMergeItemFillsByKind) {
    struct Case {
        std::string file;
        ImageKind kind;
        std::string partition;
        std::uint32_t address;
    } cases[] = {
        {"ap_kernel_0x200.bin", ImageKind::Other, "kernel", 0x200},
        {"ap_nvrofs.img", ImageKind::NvrofsImage, "nvrofs", 0},
        {"tloader.bin", ImageKind::TLoader, "tloader", 0},
        {"tboot.bin", ImageKind::TBoot, "tboot", 0},
        {"partition.bin", ImageKind::PartitionTable, "partition", 0},
        {"product.ini", ImageKind::ProductIni, "", 0},
        {"ap_cpuap_0x10.bin", ImageKind::ImagefsMember, "", 0},
        {"nvroall.bin", ImageKind::NvrofsMember, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const tag_mergeitem item = MakeMergeItem(Put(c.file, Pattern(33, 13)));
        EXPECT_EQ(item.kind, c.kind);
        EXPECT_EQ(item.partitionName, c.partition);
        EXPECT_EQ(item.address, c.address);
        EXPECT_EQ(item.fileName, c.file);
        EXPECT_EQ(item.size, 33u);
        EXPECT_EQ(item.command, "compat_write");
        EXPECT_EQ(item.partitionType, "");
    }
}

}  // namespace
}  // namespace vz
