/*
 * Checks the path from a text description to a binary partition table and back to lookups.
 * Generator tests write an ini file, run the generator and compare the bytes and the logged lines.
 * Lookup, fit and load tests mostly use tables built by hand, so a mistake in the generator cannot
 * hide one in the reader. In both, a 32-byte header holds the entry count at offset 24 and the
 * checksum at 28, and 40-byte entries follow.
 */
#include "formats/partition_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "catalogue/message_catalogue.h"
#include "common/bytes.h"
#include "support/failed_as.h"
#include "support/recording_reporter.h"
#include "support/temp_dir.h"

namespace vz {
namespace {

using test::FailedAs;
using test::ReadFile;
using test::RecordingReporter;
using test::TempDir;
using test::WriteFile;

// These are the Chinese texts, so the generator tests need Chinese as the language of the run.
constexpr const char* kDone = "生成 Partition 文件...成功!";
constexpr const char* kFailed = "生成 Partition 文件...失败!";

// One table entry. The constructor lets a test give only the leading fields, as in {"ab"}; the
// others become empty or 0.
struct Part {
    Part(std::string n, std::string t = {}, std::uint32_t a = 0, std::uint32_t s = 0)
        : name(std::move(n)), type(std::move(t)), addr(a), size(s) {}
    std::string name;
    std::string type;
    std::uint32_t addr = 0;
    std::uint32_t size = 0;
};

// Builds the ini text with sections numbered from Partition0. head goes in before the first of
// them, so its lines belong to PartitionHead, and each must end with a line break.
std::string Description(const std::vector<Part>& parts, std::string head = {}) {
    std::string ini =
        "[PartitionHead]\npartition_entrys=" + std::to_string(parts.size()) + "\n" + head;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        ini += "[Partition" + std::to_string(i) + "]\npartition_name=" + parts[i].name +
               "\npartition_type=" + parts[i].type +
               "\npartition_addr=" + std::to_string(parts[i].addr) +
               "\npartition_size=" + std::to_string(parts[i].size) + "\n";
    }
    return ini;
}

// A table file laid out by hand, independent of the generator.
Bytes TableBytes(const std::vector<Part>& parts, std::int32_t count, std::size_t length) {
    // Room for all parts is made first, so that entries can be written whole even when length is
    // to cut into them. Three parts with length 151 fill 152 bytes and then lose the last one.
    Bytes b(std::max(length, 32 + 40 * parts.size()), 0);
    // The count is independent of parts, so a test can claim more or fewer entries than there are;
    // -1 is stored as 0xFFFFFFFF. The checksum stays 0.
    StoreLE32(&b[24], static_cast<std::uint32_t>(count));
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Entry 1 starts at 72. Within an entry the name is at 0, the type at 16, the address at
        // 32 and the size at 36.
        const std::size_t at = 32 + 40 * i;
        // Nothing here limits the text to its 16-byte field: a longer name would run into the
        // type. The zero fill ends shorter texts.
        std::copy(parts[i].name.begin(), parts[i].name.end(), b.begin() + at);
        std::copy(parts[i].type.begin(), parts[i].type.end(), b.begin() + at + 16);
        StoreLE32(&b[at + 32], parts[i].addr);
        StoreLE32(&b[at + 36], parts[i].size);
    }
    b.resize(length);
    return b;
}

// Loads the bytes without a file or a reporter.
PartitionTable TableOf(const Bytes& bytes) {
    PartitionTable t;
    t.Assign(bytes);
    return t;
}

// Each test gets its own folder, so the files in it can be counted. The paths are built from dir,
// which must therefore be declared first.
class GeneratorTest : public ::testing::Test {
  protected:
    // Runs the generator once and checks the result line and, on failure, the fault and its text.
    // Returns the file's bytes, or nothing on failure, so callers assert the size before they
    // index. The reporter is not cleared here; only the newest lines are looked at.
    Bytes Generate(const std::string& ini, bool expectOk = true) {
        WriteFile(iniPath, ini);
        const Status generated = GeneratePartitionFile(iniPath, outPath, rep);
        const bool ok = generated.ok();
        EXPECT_EQ(ok, expectOk);
        // These descriptions may draw warnings; the end line then counts them.
        const std::string last = rep.Logs().back();
        const std::string warned = Msg(msg::kPartitionFileGeneratedWithWarnings);
        if (!expectOk) {
            EXPECT_EQ(last, kFailed);
        } else if (last != kDone) {
            // Only the text before the first placeholder is compared, because the number of
            // warnings differs from caller to caller.
            EXPECT_EQ(last.substr(0, warned.find('%')), warned.substr(0, warned.find('%')));
        }
        if (!generated) {
            // The description is there and readable: only its contents can be refused, and
            // the failure carries the reason logged before the result line.
            EXPECT_EQ(generated.fault(), Fault::BadInput);
            // The line before the result line holds the reason. With a single line the index would
            // wrap, and at() would throw instead of reading out of bounds.
            EXPECT_EQ(generated.failure().text, rep.Logs().at(rep.Logs().size() - 2));
        }
        return ok ? ReadFile(outPath) : Bytes{};
    }

    TempDir dir;
    std::string iniPath = dir.File("partition.ini");
    std::string outPath = dir.File("partition.bin");
    RecordingReporter rep;
};

TEST_F(GeneratorTest, TwoEntriesGiveTheFixedLayout) {
    // The first partition ends at 0x1000 + 0x20000 = 0x21000, just where the second begins, so
    // they do not overlap. The version and the second size need all 32 bits and would not fit a
    // signed number.
    const Bytes out = Generate(Description(
        {{"nvrofs", "jffs2", 0x1000, 0x20000}, {"imagefs", "jffs2", 0x21000, 0x80000000}},
        "partition_magic=0xDEADBEEF\n"
        "partition_platform=KT48\n"
        "partition_version=4000000000\n"
        "partition_crc=0x12345678\n"));
    ASSERT_EQ(out.size(), 4096u);
    EXPECT_EQ(LoadLE32(&out[0]), 0xDEADBEEFu);
    // Reads up to the first zero byte, so the platform text has to be terminated within its field.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&out[4])), "KT48");
    EXPECT_EQ(LoadLE32(&out[20]), 4000000000u);
    // Compared byte by byte to pin the little-endian order without relying on LoadLE32.
    EXPECT_EQ(Bytes(out.begin() + 24, out.begin() + 28), (Bytes{2, 0, 0, 0}));
    const Bytes expected = TableBytes(
        {{"nvrofs", "jffs2", 0x1000, 0x20000}, {"imagefs", "jffs2", 0x21000, 0x80000000}}, 2, 112);
    EXPECT_EQ(Bytes(out.begin() + 32, out.begin() + 112),
              Bytes(expected.begin() + 32, expected.end()));
    std::uint32_t x = 0;
    // Two entries of 40 bytes are 20 words, from offset 32 up to 112. The header is not part of
    // the sum.
    for (std::size_t i = 32; i < 112; i += 4) x ^= LoadLE32(&out[i]);
    EXPECT_EQ(LoadLE32(&out[28]), x) << "partition_crc of the description must not be used";
    EXPECT_TRUE(std::all_of(out.begin() + 112, out.end(), [](auto b) { return b == 0; }));
    EXPECT_TRUE(rep.Messages().empty());
}

// The name ab is the little-endian word 0x00006261, stored as 61 62 00 00. Two equal entries
// cancel out to 0. With address 0x01020304 the sum is 0x00006261 ^ 0x01020304 = 0x01026165, stored
// as 65 61 02 01.
TEST_F(GeneratorTest, ChecksumIsTheXorOfTheEntryWords) {
    struct Case {
        std::vector<Part> parts;
        Bytes checksum;
    } cases[] = {
        {{{"ab"}}, {0x61, 0x62, 0, 0}},
        {{{"ab"}, {"ab"}}, {0, 0, 0, 0}},
        {{{"ab", "", 0x01020304}}, {0x65, 0x61, 0x02, 0x01}},
    };
    for (const auto& c : cases) {
        const Bytes out = Generate(Description(c.parts, "partition_crc=99\n"));
        ASSERT_EQ(out.size(), 4096u);
        EXPECT_EQ(Bytes(out.begin() + 28, out.begin() + 32), c.checksum);
    }
}

TEST_F(GeneratorTest, MissingSectionGivesAnEmptyEntry) {
    const Bytes out = Generate(
        "[PartitionHead]\npartition_entrys=2\n"
        "[Partition1]\npartition_name=kernel\npartition_size=16\n");
    ASSERT_EQ(out.size(), 4096u);
    // Entry 0 covers bytes 32 to 71. The missing section keeps its place, so Partition1 stays
    // entry 1 and does not move up.
    EXPECT_TRUE(std::all_of(out.begin() + 32, out.begin() + 72, [](auto b) { return b == 0; }));
    EXPECT_EQ(TableOf(out).Entries().at(1).name, "kernel");
}

// 32 + 101 * 40 = 4072, which leaves 24 bytes of the 4096. One more entry would need 4112, so 101
// is the limit.
TEST_F(GeneratorTest, HundredAndOneEntriesFill) {
    std::vector<Part> parts;
    // Sizes run from 100 to 200, so finding 200 for p100 shows that the last entry was read. The
    // partitions share address 0 and therefore overlap, which the generator accepts.
    for (int i = 0; i < 101; ++i) parts.push_back({"p" + std::to_string(i), "raw", 0, 100u + i});
    const Bytes out = Generate(Description(parts));
    ASSERT_EQ(out.size(), 4096u);
    std::uint32_t size = 0;
    EXPECT_TRUE(TableOf(out).FindPartitionSize("p100", size));
    EXPECT_EQ(size, 200u);
    EXPECT_TRUE(std::all_of(out.begin() + 4072, out.end(), [](auto b) { return b == 0; }));
}

TEST_F(GeneratorTest, RefusalsWriteNothingAndKeepAnOldFile) {
    // The longest text that fits a 16-byte field together with its closing zero. The cases append
    // one character to it.
    const std::string name15(15, 'n');
    std::vector<Part> parts102(102, Part{"x"});
    struct Case {
        std::string ini;
        bool detail;  // a 903 line names what did not fit
    } cases[] = {
        {"", true},
        {"[PartitionHead]\npartition_entrys=0\n", true},
        {"[PartitionHead]\npartition_entrys=-1\n[Partition0]\npartition_name=a\n", true},
        {Description(parts102), true},
        {Description({{name15 + "n"}}), true},
        {Description({{"a", name15 + "t"}}), true},
        {Description({{"a"}}, "partition_platform=" + name15 + "p\n"), true},
        // Two bytes each in the legacy code page: 8 characters are 16 bytes.
        {Description({{"分区分区分区分区"}}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini.substr(0, 80));
        // The log lines are counted below, so those of the previous case have to go.
        rep.Clear();
        // Known content in the output file shows whether a refused run touched it.
        WriteFile(outPath, "old");
        Generate(c.ini, false);
        EXPECT_EQ(test::ReadText(outPath), "old");
        const auto logs = rep.Logs();
        ASSERT_EQ(logs.size(), c.detail ? 2u : 1u);
        if (c.detail) {
            // rfind with position 0 can only match at the start, which makes this a prefix test.
            EXPECT_EQ(logs[0].rfind("分区描述不符合分区表格式：", 0), 0u) << logs[0];
        }
        // The two files are the description and the old output.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2)
            << "no temporary file may stay behind";
    }
    // With the old output gone, a file found after the next call could only come from that call.
    std::filesystem::remove(outPath);
    rep.Clear();
    const Status missing = GeneratePartitionFile(dir.File("missing.ini"), outPath, rep);
    EXPECT_FALSE(missing);
    EXPECT_TRUE(FailedAs(missing, Fault::FileAccess));
    EXPECT_EQ(rep.Logs(),
              (std::vector<std::string>{dir.File("missing.ini") + "不存在！", kFailed}));
    EXPECT_FALSE(std::filesystem::exists(outPath));
}

// Mistakes only the device would notice are warned about; the file is written as described.
TEST_F(GeneratorTest, SuspiciousDescriptionsAreWarnedAboutAndStillWritten) {
    // MsgF takes C strings here. The pointer stays valid because iniPath is not changed during the
    // test.
    const char* ini = iniPath.c_str();
    // Warnings are compared in order. Partitions at 0 and 16 of 16 bytes each only touch, while 32
    // bytes at 0 reach into the second one. Names that differ only in letter case count as the
    // same, which matches the size lookup. The last row gives Partition0 no type or address, and
    // neither draws a warning.
    struct Case {
        std::string description;
        std::vector<std::string> warnings;
    } cases[] = {
        {Description({{"a", "t", 0, 16}, {"b", "t", 16, 16}}), {}},
        {Description({{"kernel", "t", 0, 16}, {"KERNEL", "t", 16, 16}}),
         {MsgF(msg::kPartitionNamedTwice, ini, "Partition0", "Partition1", "KERNEL")}},
        {Description({{"a", "t", 0, 32}, {"b", "t", 16, 16}}),
         {MsgF(msg::kPartitionsOverlap, ini, "Partition0", "Partition1")}},
        {Description({{"", "t", 0, 16}, {"b", "t", 16, 0}}),
         {MsgF(msg::kPartitionFieldEmpty, ini, "Partition0", "partition_name"),
          MsgF(msg::kPartitionFieldEmpty, ini, "Partition1", "partition_size")}},
        {"[PartitionHead]\npartition_entrys=2\n[Partition0]\npartition_name=a\n"
         "partition_size=16\n",
         {MsgF(msg::kPartitionSectionMissing, ini, 2, "Partition1")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        rep.Clear();
        WriteFile(iniPath, c.description);
        ASSERT_TRUE(GeneratePartitionFile(iniPath, outPath, rep));
        // The whole log is compared, so an extra warning fails as much as a missing one.
        std::vector<std::string> expected = c.warnings;
        // The end line says that the file came with warnings and how many.
        expected.push_back(c.warnings.empty() ? kDone
                                              : MsgF(msg::kPartitionFileGeneratedWithWarnings,
                                                     static_cast<int>(c.warnings.size())));
        EXPECT_EQ(rep.Logs(), expected);
    }
}

// The description is good, so the failure comes from the output path alone. The reason names the
// folder that is missing, not the file.
TEST_F(GeneratorTest, UncreatableOutputFails) {
    WriteFile(iniPath, Description({{"a", "t", 0, 16}}));
    const Status generated = GeneratePartitionFile(iniPath, dir.File("no/such/folder.bin"), rep);
    EXPECT_FALSE(generated);
    EXPECT_TRUE(FailedAs(generated, Fault::FileAccess));
    EXPECT_EQ(rep.Logs(),
              (std::vector<std::string>{"创建 " + dir.File("no/such/folder.bin") + " 失败：" +
                                            dir.File("no/such") + "不存在！",
                                        kFailed}));
}

// A 15-character name leaves one zero byte in its field. Reading the generated file back shows
// that the name ends there and does not run on into the type.
TEST_F(GeneratorTest, FifteenCharacterNameIsFoundAgain) {
    const std::string name(15, 'z');
    Generate(Description({{"a", "t", 0, 1}, {name, "t", 0, 77}}));
    PartitionTable table;
    ASSERT_TRUE(LoadPartitionFile(outPath, table, rep));
    std::uint32_t size = 0;
    EXPECT_TRUE(table.FindPartitionSize(name, size));
    EXPECT_EQ(size, 77u);
    EXPECT_EQ(table.Names(), (std::vector<std::string>{"a", name}));
}

TEST(PartitionLookup, NamesAndTypes) {
    const PartitionTable t = TableOf(TableBytes(
        {{"nvrofs", "jffs2", 0, 0x100}, {"kernel", "raw", 0, 0x200}, {"kernel", "other", 0, 0x300}},
        3, 4096));
    struct Case {
        std::string name;
        bool sizeFound;
        std::uint32_t size;
        std::string type;
    } cases[] = {
        {"nvrofs", true, 0x100, "jffs2"},
        {"NVROFS", true, 0x100, ""},     // size ignores letter case, type does not
        {"kernel", true, 0x200, "raw"},  // first of two entries with one name
        {"kern", false, 0, ""},
        {"", false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at 0 in each round, and rows without a match expect 0, so a failed lookup must
        // not put another number there.
        std::uint32_t size = 0;
        EXPECT_EQ(t.FindPartitionSize(c.name, size), c.sizeFound);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(t.FindPartitionType(c.name), c.type);
    }
    // A table that was not loaded answers like one without the name.
    PartitionTable none;
    std::uint32_t size = 0;
    EXPECT_FALSE(none.FindPartitionSize("nvrofs", size));
    EXPECT_EQ(none.FindPartitionType("nvrofs"), "");
}

// The number of entries is the smaller of the count and the whole entries in the file. For length
// 132 that is (132 - 32) / 40 = 2, whatever the count of 1000000 says; a count of 0 or below gives
// none.
TEST(PartitionLookup, StopsAtTheLastWholeEntryOrAtTheCount) {
    const std::vector<Part> parts = {{"a", "", 0, 1}, {"b", "", 0, 2}, {"c", "", 0, 3}};
    struct Case {
        std::int32_t count;
        std::size_t length;
        std::vector<std::string> names;
    } cases[] = {
        {3, 32 + 40 * 3, {"a", "b", "c"}},
        {9, 32 + 40 * 3, {"a", "b", "c"}},
        {3, 32 + 40 * 3 - 1, {"a", "b"}},  // c's size field is cut short
        {1000000, 32 + 40 * 2 + 20, {"a", "b"}},
        {2, 4096, {"a", "b"}},
        {0, 4096, {}},
        {-1, 4096, {}},
        {3, 31, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " / " << c.length);
        const PartitionTable t = TableOf(TableBytes(parts, c.count, c.length));
        EXPECT_EQ(t.Names(), c.names);
        EXPECT_EQ(t.Entries().size(), c.names.size());
        std::uint32_t size = 0;
        // c is the third entry, so its lookup must stop at the same place as the listing.
        EXPECT_EQ(t.FindPartitionSize("c", size), c.names.size() == 3);
    }
    // One byte less than the header gives no header at all, not a partly filled one.
    EXPECT_FALSE(TableOf(Bytes(31, 0)).Header().has_value());
}

// The range must end within the 0x1000 bytes: 0x800 + 0x800 just fits, one byte more does not. An
// offset of 0x1001 is refused even with length 0. Added in 64 bits, kMax + 2 would wrap to 1 and 1
// + kMax to 0, and both would seem to fit. An empty name is refused without a message.
TEST(PartitionFit, BoundariesAndMessages) {
    const PartitionTable t = TableOf(TableBytes({{"nvrofs", "", 0, 0x1000}}, 1, 4096));
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::string name;
        std::uint64_t offset, length;
        bool fits;
        std::vector<std::string> messages;
    } cases[] = {
        {"nvrofs", 0x800, 0x800, true, {}},
        {"NVROFS", 0, 0x1000, true, {}},
        {"nvrofs", 0x800, 0x801, false, {"偏移地址无效或文件已超出分区大小"}},
        {"nvrofs", 0x1001, 0, false, {"偏移地址无效或文件已超出分区大小"}},
        {"nvrofs", kMax, 2, false, {"偏移地址无效或文件已超出分区大小"}},  // no wrap-around
        {"nvrofs", 1, kMax, false, {"偏移地址无效或文件已超出分区大小"}},
        {"kernel", 0, 1, false, {"无效的分区名!"}},
        {"", 0, 1, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + std::to_string(c.offset) + " " + std::to_string(c.length));
        // A new reporter for each row, so that messages do not add up.
        RecordingReporter rep;
        EXPECT_EQ(t.CheckPartitionFit(c.name, c.offset, c.length, rep), c.fits);
        EXPECT_EQ(rep.Messages(), c.messages);
    }
    RecordingReporter rep;
    // With no table loaded the check also refuses, but silently: even a name that would be unknown
    // draws no message.
    EXPECT_FALSE(PartitionTable{}.CheckPartitionFit("nvrofs", 0, 1, rep));
    EXPECT_TRUE(rep.Events().empty());
}

// A failed load leaves the table as it was, which is checked after each kind of failure.
TEST(PartitionLoad, EmptyFileKeepsTheOldTableMissingFileToo) {
    TempDir dir;
    RecordingReporter rep;
    PartitionTable table;
    const Bytes good = TableBytes({{"nvrofs", "", 0, 5}}, 1, 4096);
    WriteFile(dir.File("good.bin"), good);
    WriteFile(dir.File("empty.bin"), "");
    ASSERT_TRUE(LoadPartitionFile(dir.File("good.bin"), table, rep));
    EXPECT_EQ(table.RawBytes(), good);

    const Status empty = LoadPartitionFile(dir.File("empty.bin"), table, rep);
    EXPECT_FALSE(empty);
    EXPECT_TRUE(FailedAs(empty, Fault::BadInput));
    // An empty file is reported in the log by the loader itself.
    EXPECT_EQ(rep.Logs(), std::vector<std::string>{"Partition文件为空"});
    EXPECT_EQ(table.RawBytes(), good);

    // Cleared so that the check of Events below covers just the next two loads. For a missing file
    // or a folder the loader reports nothing, and the caller learns of it from the returned Status
    // alone.
    rep.Clear();
    const Status missing = LoadPartitionFile(dir.File("missing.bin"), table, rep);
    EXPECT_FALSE(missing);
    const Status folder = LoadPartitionFile(dir.path(), table, rep);
    EXPECT_FALSE(folder);
    EXPECT_TRUE(FailedAs(missing, Fault::FileAccess));
    EXPECT_TRUE(FailedAs(folder, Fault::FileAccess));
    EXPECT_TRUE(rep.Events().empty());
    EXPECT_EQ(table.RawBytes(), good);
}

}  // namespace
}  // namespace vz
