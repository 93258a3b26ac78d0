/*
 * Builds combined images in memory, damages chosen bytes or header fields, writes them to a
 * temporary folder and runs the reader on them. The tests follow the way through an image:
 * signature, digest, header and entry table, loading of the boot blocks, extraction of single
 * parts, and the list used for splitting. Failures are checked from several sides: the fault,
 * which parts a file that cannot be read from one with bad contents, the log line or message box,
 * and what stays in memory or on disk afterwards.
 */
#include "formats/combined_image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <tuple>

#include "catalogue/message_catalogue.h"
#include "platform/legacy_text.h"
#include "support/combined_fixture.h"
#include "support/failed_as.h"
#include "support/message_number.h"
#include "support/recording_reporter.h"
#include "support/temp_dir.h"

namespace vz {
namespace {

namespace o = combined_offset;
using test::CombinedFixture;
using test::FailedAs;
using test::HeaderField;
using test::RecordingReporter;
using test::SetEntryField;
using test::SetEntryText;
using test::SetHeaderField;
using test::TempDir;
using Kind = RecordingReporter::Event::Kind;

bool Exists(const std::string& path) {
    return std::filesystem::exists(path);
}

// Copies length bytes from offset on. The range is not checked, so it must lie inside b. The casts
// are there because iterator arithmetic takes a signed distance.
Bytes Slice(const Bytes& b, std::size_t offset, std::size_t length) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(offset),
                 b.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

// Each test gets its own folder, an empty reporter and a typical image description. Tests edit the
// description before Build, or the built bytes after it, depending on whether offsets and digest
// should still fit the change.
class CombinedImageTest : public ::testing::Test {
  protected:
    // With the default name each call overwrites the file of the call before. A test that needs
    // two files at the same time has to pass names.
    std::string Write(const Bytes& bytes, const std::string& name = "image.bin") {
        const std::string path = dir.File(name);
        test::WriteFile(path, bytes);
        return path;
    }

    TempDir dir;
    RecordingReporter reporter;
    CombinedFixture fixture = CombinedFixture::Typical();
};

// --- Signature -----------------------------------------------------------------------------

TEST_F(CombinedImageTest, SignatureRecognisedOnlyWhenAllSixteenBytesMatch) {
    const Bytes image = fixture.Build();
    EXPECT_TRUE(IsCombinedImage(Write(image)));
    // One flipped bit in each of the 16 positions in turn, always starting from the intact image,
    // so a comparison that skips a byte is caught at that byte.
    for (std::size_t i = 0; i < 16; ++i) {
        Bytes changed = image;
        changed[i] ^= 0x01;
        EXPECT_FALSE(IsCombinedImage(Write(changed))) << "byte " << i;
    }
    EXPECT_FALSE(IsCombinedImage(Write(Slice(image, 0, 15))));
    // The signature alone is enough here: the rest of the header is not needed to recognise an
    // image, though verifying or reading the table does need it.
    EXPECT_TRUE(IsCombinedImage(Write(Slice(image, 0, 16))));
    EXPECT_FALSE(IsCombinedImage(Write({})));
    EXPECT_FALSE(IsCombinedImage(dir.File("missing.bin")));
    // A folder exists but cannot be read as an image, so it must give a plain no like the missing
    // file above.
    EXPECT_FALSE(IsCombinedImage(dir.path()));
}

// --- Integrity -----------------------------------------------------------------------------

TEST_F(CombinedImageTest, WellFormedImageVerifiesWithOneLogLine) {
    EXPECT_TRUE(VerifyCombinedImage(Write(fixture.Build()), reporter));
    // One event in total also rules out a message box beside the log line.
    ASSERT_EQ(reporter.Events().size(), 1u);
    EXPECT_EQ(reporter.Events()[0].kind, Kind::Log);
    EXPECT_EQ(reporter.Logs()[0], Msg(msg::kVerifyingCombinedImage));
    // The line above compares with the catalogue, this one with the literal text, so an edit to
    // the catalogue entry is noticed too.
    EXPECT_EQ(reporter.Logs()[0], "验证多Bin文件的完整性...");
}

TEST_F(CombinedImageTest, DigestLengthZeroIsValidAtOnceWithAWarningLine) {
    // Body gives the image without its digest, so a test can set the digest length first and
    // append a tail of its own.
    Bytes image = fixture.Body();
    SetHeaderField(image, o::kDigestLength, 0);
    // Spoils a byte in the middle on purpose: the image must pass all the same, because a digest
    // length of 0 leaves nothing to compare with.
    image[image.size() / 2] ^= 0xFF;
    const std::string path = Write(image);
    EXPECT_TRUE(VerifyCombinedImage(path, reporter));
    // No 354: nothing is tested; but a flipped length byte must be visible.
    EXPECT_EQ(reporter.Logs(), std::vector<std::string>{MsgF(msg::kNoDigest, path.c_str())});
}

TEST_F(CombinedImageTest, AnyChangedByteBeforeTheDigestFailsVerification) {
    const Bytes image = fixture.Build();
    const auto l = fixture.Layout();
    const std::string path = dir.File("changed.bin");
    // One offset from each region: the signature, the bytes right after it, the entry count, the
    // first table entry (209 is just behind the 208-byte header), each block and an entry's data.
    // The last two lie in the stored digest itself, where a change must fail as well.
    for (std::size_t at : {std::size_t{0}, std::size_t{17}, o::kEntryCount + 1, std::size_t{209},
                           std::size_t{l.tloaderOffset}, std::size_t{l.tbootOffset + 20},
                           std::size_t{l.partitionOffset + 4095}, std::size_t{l.productIniOffset},
                           std::size_t{l.entryOffsets[1]}, std::size_t{l.digestOffset - 1},
                           std::size_t{l.digestOffset}, image.size() - 1}) {
        // Starts from the intact image again, so a single byte differs in each round and the
        // failure can be put down to that offset.
        Bytes changed = image;
        changed[at] ^= 0x80;
        test::WriteFile(path, changed);
        const Status verified = VerifyCombinedImage(path, reporter);
        EXPECT_FALSE(verified) << "offset " << at;
        EXPECT_TRUE(FailedAs(verified, Fault::BadInput)) << "offset " << at;
    }
}

TEST_F(CombinedImageTest, ShortDigestComparesItsFirstBytesWithTheFileEnd) {
    Bytes image = fixture.Body();
    // Set before hashing, because the header is part of the digested bytes; changed afterwards,
    // the digest would no longer match.
    SetHeaderField(image, o::kDigestLength, 8);
    const auto digest = Md5::Of(image);
    // Only 8 of the 16 digest bytes are stored, and verification compares just those.
    image.insert(image.end(), digest.begin(), digest.begin() + 8);
    EXPECT_TRUE(VerifyCombinedImage(Write(image), reporter));

    // Flips a bit in the last stored byte, to show that the comparison reaches the end of the
    // short digest.
    image.back() ^= 1;
    const Status verified = VerifyCombinedImage(Write(image), reporter);
    EXPECT_FALSE(verified);
    EXPECT_TRUE(FailedAs(verified, Fault::BadInput));
}

TEST_F(CombinedImageTest, DigestLengthBeyondSixteenOrTheFileIsInvalid) {
    // The tail starts with the true MD5 of everything before it, so only the length rule
    // can reject these.
    for (std::uint32_t d : {17u, 32u}) {
        Bytes image = fixture.Body();
        SetHeaderField(image, o::kDigestLength, d);
        const auto digest = Md5::Of(image);
        image.insert(image.end(), digest.begin(), digest.end());
        // Pads the tail to d bytes: one zero for 17, sixteen for 32. The part before the tail is
        // then exactly what was hashed.
        image.resize(image.size() + d - 16, 0);
        reporter.Clear();
        const Status verified = VerifyCombinedImage(Write(image), reporter);
        EXPECT_FALSE(verified) << d;
        EXPECT_TRUE(FailedAs(verified, Fault::BadInput)) << d;
        // The log line is expected although the image is refused, so the length rule comes after
        // the announcement. A header that cannot be read gives no line at all.
        EXPECT_EQ(reporter.Logs(), std::vector<std::string>{Msg(msg::kVerifyingCombinedImage)})
            << d;
    }
    // A file of nothing but the header. A digest length of 208 would cover the whole file, and
    // 0xFFFFFFFF reaches far past its end.
    Bytes header = Slice(fixture.Build(), 0, kCombinedHeaderSize);
    for (std::uint32_t d : {std::uint32_t{kCombinedHeaderSize}, 0xFFFFFFFFu}) {
        SetHeaderField(header, o::kDigestLength, d);
        reporter.Clear();
        const Status verified = VerifyCombinedImage(Write(header), reporter);
        EXPECT_FALSE(verified) << d;
        EXPECT_TRUE(FailedAs(verified, Fault::BadInput)) << d;
        EXPECT_EQ(reporter.Logs(), std::vector<std::string>{Msg(msg::kVerifyingCombinedImage)})
            << d;
    }
}

TEST_F(CombinedImageTest, UnreadableOrShortHeaderIsInvalidWithoutLogLine) {
    const Status missing = VerifyCombinedImage(dir.File("missing.bin"), reporter);
    EXPECT_FALSE(missing);
    // 207 bytes are one short of a full header.
    const Status cut = VerifyCombinedImage(Write(Slice(fixture.Build(), 0, 207)), reporter);
    EXPECT_FALSE(cut);
    EXPECT_TRUE(reporter.Events().empty());
    // The same silence, but a file that cannot be read is not a damaged image.
    EXPECT_TRUE(FailedAs(missing, Fault::FileAccess));
    EXPECT_TRUE(FailedAs(VerifyCombinedImage(dir.path(), reporter), Fault::FileAccess));
    EXPECT_TRUE(FailedAs(cut, Fault::BadInput));
}

TEST_F(CombinedImageTest, VerificationStreamsImagesLargerThanItsBuffer) {
    // An entry of 5 MiB and 17 bytes makes the image too large for a single small read and gives
    // it an end that falls on no round boundary.
    fixture.entries.push_back({"ap_big.bin", "big", test::RandomBytes((5u << 20) + 17, 7), 0, ""});
    Bytes image = fixture.Build();
    EXPECT_TRUE(VerifyCombinedImage(Write(image), reporter));
    // The changes lie at exactly 1 MiB, a little past 3 MiB and at the last byte before the
    // 16-byte digest, so a piece left out in the middle or at the end would be noticed.
    for (std::size_t at : {std::size_t{1} << 20, (std::size_t{3} << 20) + 5, image.size() - 17}) {
        Bytes changed = image;
        changed[at] ^= 0x04;
        const Status verified = VerifyCombinedImage(Write(changed), reporter);
        EXPECT_FALSE(verified) << at;
        EXPECT_TRUE(FailedAs(verified, Fault::BadInput)) << at;
    }
}

// --- Header and table ----------------------------------------------------------------------

TEST_F(CombinedImageTest, TableFieldsAreReadAsWritten) {
    // Text outside ASCII must come back unchanged although the image stores it in the legacy
    // encoding. The next two fields get values of their own, so that a mix-up between neighbouring
    // fields shows.
    fixture.internalVersion = "版本V1.0";
    fixture.storageType = 2;
    fixture.nvCoalition = 1;
    // Taken after the edits above, so the offsets are those of the image that Build writes.
    const auto l = fixture.Layout();
    const auto table = ReadCombinedTable(Write(fixture.Build()));
    ASSERT_TRUE(table);
    const auto& h = table->header;
    EXPECT_EQ(h.signature, kCombinedSignature);
    EXPECT_EQ(h.internalVersion, "版本V1.0");
    EXPECT_EQ(h.externalVersion, "ext-1.0");
    EXPECT_EQ(h.entryCount, 2u);
    EXPECT_EQ(h.storageType, 2u);
    EXPECT_EQ(h.nvCoalition, 1u);
    EXPECT_EQ(h.tloaderOffset, l.tloaderOffset);
    EXPECT_EQ(h.tbootLength, fixture.tboot.size());
    EXPECT_EQ(h.productIniOffset, l.productIniOffset);
    EXPECT_EQ(h.imageDataOffset, l.imageDataOffset);
    EXPECT_EQ(h.imageDataLength, 1777u);
    EXPECT_EQ(h.digestLength, 16u);
    ASSERT_EQ(table->entries.size(), 2u);
    // The second entry is the one compared, because it is found only if the step from entry to
    // entry is right.
    const auto& e = table->entries[1];
    EXPECT_EQ(e.fileName, "ap_nvrofs.img");
    EXPECT_EQ(e.partition, "nvrofs");
    EXPECT_EQ(e.partitionType, "jffs2");
    EXPECT_EQ(e.length, 777u);
    EXPECT_EQ(e.address, 0x100u);
    EXPECT_EQ(e.dataOffset, l.entryOffsets[1]);
}

TEST_F(CombinedImageTest, TextFieldsEndAtTheirFirstNulOrTheFieldWidth) {
    Bytes image = fixture.Build();
    // The explicit length 6 keeps the bytes behind the NUL; made from the bare literal, the view
    // would end at "ab" and there would be no leftover xyz to ignore.
    SetEntryText(image, 0, o::kEntryPartition, kEntryPartitionField,
                 std::string_view("ab\0xyz", 6));
    // Fills the field to its last byte, so there is no NUL and the field width has to end the
    // text.
    SetEntryText(image, 0, o::kEntryFileName, kEntryFileNameField, std::string(64, 'f'));
    SetEntryText(image, 1, o::kEntryPartition, kEntryPartitionField, std::string(16, 'p'));
    SetEntryText(image, 1, o::kEntryFileName, kEntryFileNameField, EncodeLegacy("分区.img"));
    const auto table = ReadCombinedTable(Write(image));
    ASSERT_TRUE(table);
    EXPECT_EQ(table->entries[0].partition, "ab");
    EXPECT_EQ(table->entries[0].fileName, std::string(64, 'f'));
    EXPECT_EQ(table->entries[1].partition, std::string(16, 'p'));
    // The partition name before it has no NUL. Reading past its 16 bytes would run into other
    // fields, so both texts must come out separate.
    EXPECT_EQ(table->entries[1].partitionType, "jffs2");
    EXPECT_EQ(table->entries[1].fileName, "分区.img");
}

TEST_F(CombinedImageTest, EntryCountIsNotTrustedBeyondTheFile) {
    Bytes image = fixture.Build();
    SetHeaderField(image, o::kEntryCount, 0xFFFFFFFF);
    auto table = ReadCombinedTable(Write(image));
    ASSERT_TRUE(table);
    // The header reports the count as stored; the limit applies to the entries that are read.
    EXPECT_EQ(table->header.entryCount, 0xFFFFFFFFu);
    // The table ends where the TLoader block begins; loader bytes are no entries.
    EXPECT_EQ(table->entries.size(), fixture.entries.size());
    // Without a usable TLoader offset the end of the file bounds the table.
    SetHeaderField(image, o::kTLoaderOffset, 0);
    table = ReadCombinedTable(Write(image));
    // Integer division, so a partial entry at the end of the file is not counted.
    EXPECT_EQ(table->entries.size(), (image.size() - kCombinedHeaderSize) / kCombinedEntrySize);

    // Five entries announced, two whole ones and half of a third in the file.
    Bytes cut = Slice(image, 0, kCombinedHeaderSize + 2 * kCombinedEntrySize + 64);
    SetHeaderField(cut, o::kEntryCount, 5);
    table = ReadCombinedTable(Write(cut));
    ASSERT_TRUE(table);
    EXPECT_EQ(table->entries.size(), 2u);
    EXPECT_EQ(table->entries[1].partition, "nvrofs");

    EXPECT_FALSE(ReadCombinedTable(Write(Slice(image, 0, 207))));
    EXPECT_FALSE(ReadCombinedTable(dir.File("missing.bin")));
}

TEST_F(CombinedImageTest, AnUnreadableTableSaysWhichFileAndWhy) {
    // Written under its own name, since the expected text contains the path.
    const std::string shortHeader = Write(Slice(fixture.Build(), 0, 207), "short.bin");
    const std::string missing = dir.File("missing.bin");
    const auto cut = ReadCombinedTable(shortHeader);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.fault(), Fault::BadInput);
    // The failure carries the whole text for the user, with the path in it, so a caller can show
    // it without adding anything.
    EXPECT_EQ(cut.failure().text, MsgF(msg::kCombinedImageDamaged, shortHeader.c_str()));
    const auto gone = ListCombinedParts(missing);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.fault(), Fault::FileAccess);
    EXPECT_EQ(gone.failure().text, "读取" + missing + "文件失败");
}

// --- Boot image loaders --------------------------------------------------------------------

class BootLoadTest : public CombinedImageTest {
  protected:
    // An earlier load, to see what a failed load leaves behind.
    void PreLoad() {
        // Lengths and fill bytes differ from those of the fixture's TLoader and TBoot, so
        // afterwards a block can be told apart as kept, replaced or released.
        images.tloader = Bytes(10, 0xA1);
        images.tboot = Bytes(30, 0xB2);
        images.tbootLoadAddress = 0xDEADBEEF;
        images.partitionTable.Assign(Bytes(4096, 0xC3));
    }
    LoadedImages images;
};

TEST_F(BootLoadTest, CombinedImageFillsAllBootImages) {
    // With older images already present, a successful load has to replace all of them and not just
    // fill empty places.
    PreLoad();
    ASSERT_TRUE(LoadCombinedBootImages(Write(fixture.Build()), images, reporter));
    EXPECT_EQ(images.tloader, fixture.tloader);
    EXPECT_EQ(images.tboot, fixture.tboot);
    EXPECT_EQ(images.tbootLoadAddress, 0x00080000u);
    EXPECT_EQ(images.partitionTable.RawBytes(), fixture.partition);
    EXPECT_TRUE(reporter.Events().empty());
}

TEST_F(BootLoadTest, CombinedTBootLoadAddressIsBigEndian) {
    // The address is stored as 12 34 56 78. Read in the wrong byte order it would come out as
    // 0x78563412.
    StoreBE32(fixture.tboot.data() + 20, 0x12345678);
    ASSERT_TRUE(LoadCombinedBootImages(Write(fixture.Build()), images, reporter));
    EXPECT_EQ(images.tbootLoadAddress, 0x12345678u);
}

TEST_F(BootLoadTest, CombinedLoadFailuresStopAtTheFirstWithItsLogLine) {
    const auto l = fixture.Layout();
    // The 16-byte digest ends the file, so this is the file size, the first offset with no byte
    // behind it. The TLoader has 300 bytes: starting at past - 299 it would end one byte beyond
    // the file.
    const std::uint32_t past = l.digestOffset + 16;
    // What a block holds after the failed load.
    enum class Left { Earlier, FromImage, Empty };
    using enum Left;
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        const char* log;  // the whole log, or nullptr for none
        int msg;          // its catalogue number, 0 for a literal
        Left tloader, tboot, partition;
    };
    // In the wrap case, 0xFFFFFFF0 plus the TBoot length of 500 is 484 in 32 bits, which lies
    // inside the file. The range check must therefore use a wider sum. A TBoot of 23 bytes can be
    // read, but bytes 20 to 23 with the load address are not complete.
    const std::vector<Case> cases = {
        {"tloader length 0", [](Bytes& b) { SetHeaderField(b, o::kTLoaderLength, 0); },
         "TLoader镜像文件为空！", 127, Earlier, Earlier, Earlier},
        {"tloader offset past end", [&](Bytes& b) { SetHeaderField(b, o::kTLoaderOffset, past); },
         "读取TLoader文件失败！", 128, Empty, Earlier, Earlier},
        {"tloader length past end",
         [](Bytes& b) { SetHeaderField(b, o::kTLoaderLength, 0xFFFFFF00); },
         "读取TLoader文件失败！", 128, Empty, Earlier, Earlier},
        {"tloader ends one byte past the file",
         [&](Bytes& b) { SetHeaderField(b, o::kTLoaderOffset, past - 299); },
         "读取TLoader文件失败！", 128, Empty, Earlier, Earlier},
        {"tboot length 0", [](Bytes& b) { SetHeaderField(b, o::kTBootLength, 0); },
         "UBoot镜像文件为空！", 135, FromImage, Earlier, Earlier},
        {"tboot offset and length wrap in 32 bits",
         [](Bytes& b) { SetHeaderField(b, o::kTBootOffset, 0xFFFFFFF0); }, "读取UBoot文件失败！",
         136, FromImage, Empty, Earlier},
        {"tboot too short for its load address",
         [](Bytes& b) { SetHeaderField(b, o::kTBootLength, 23); },
         "加载TBoot文件失败，TBoot镜像文件过小", 111, FromImage, Empty, Earlier},
        {"partition length 0", [](Bytes& b) { SetHeaderField(b, o::kPartitionLength, 0); },
         "Partition文件为空", 0, FromImage, FromImage, Earlier},
        {"partition length past end",
         [&](Bytes& b) { SetHeaderField(b, o::kPartitionLength, past); }, "读取Partition失败", 0,
         FromImage, FromImage, Empty},
    };
    const auto check = [](Left left, const Bytes& now, const Bytes& earlier, const Bytes& image) {
        switch (left) {
            case Earlier:
                EXPECT_EQ(now, earlier);
                break;
            case FromImage:
                EXPECT_EQ(now, image);
                break;
            case Empty:
                EXPECT_TRUE(now.empty());
                break;
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes image = fixture.Build();
        // The digest is not renewed. The loader is expected to report the damaged field and
        // nothing about the digest, so checking that is a separate step for the caller.
        c.damage(image);
        // Puts the earlier images back, since the case before may have replaced or released some
        // of them.
        PreLoad();
        reporter.Clear();
        const Status loaded = LoadCombinedBootImages(Write(image), images, reporter);
        EXPECT_FALSE(loaded);
        EXPECT_TRUE(FailedAs(loaded, Fault::BadInput));
        if (c.log == nullptr) {
            EXPECT_TRUE(reporter.Events().empty());
        } else {
            EXPECT_EQ(reporter.Logs(), std::vector<std::string>{c.log});
            // The checks above let the test go on after a mismatch, so failure() is asked for only
            // when there is one.
            if (!loaded) EXPECT_EQ(loaded.failure().text, c.log);
            // Partition texts are literals without a catalogue number and skip this comparison.
            if (c.msg != 0) {
                EXPECT_EQ(reporter.Logs(), std::vector<std::string>{test::MsgNo(c.msg)});
            }
        }
        EXPECT_TRUE(reporter.Messages().empty());
        check(c.tloader, images.tloader, Bytes(10, 0xA1), fixture.tloader);
        check(c.tboot, images.tboot, Bytes(30, 0xB2), fixture.tboot);
        check(c.partition, images.partitionTable.RawBytes(), Bytes(4096, 0xC3), fixture.partition);
        // The address changes only together with a TBoot that loaded. Even where the old TBoot is
        // released, the old address stays.
        if (c.tboot != FromImage) {
            EXPECT_EQ(images.tbootLoadAddress, 0xDEADBEEFu);
        }
    }
}

TEST_F(BootLoadTest, CombinedLoadOfMissingOrTruncatedFile) {
    const Status missing = LoadCombinedBootImages(dir.File("missing.bin"), images, reporter);
    EXPECT_FALSE(missing);
    EXPECT_TRUE(FailedAs(missing, Fault::FileAccess));
    // The line names the kind of file, not its path.
    EXPECT_EQ(reporter.Logs(),
              std::vector<std::string>{MsgF(msg::kFileInfoUnavailable, "多Bin合一文件")});
    EXPECT_EQ(reporter.Logs()[0], "系统无法获取 多Bin合一文件 文件信息！");

    reporter.Clear();
    const Status shortHeader =
        LoadCombinedBootImages(Write(Slice(fixture.Build(), 0, 100)), images, reporter);
    EXPECT_FALSE(shortHeader);
    EXPECT_TRUE(FailedAs(shortHeader, Fault::BadInput));
    EXPECT_EQ(reporter.Logs(), std::vector<std::string>{Msg(msg::kTLoaderReadFailed)});

    // Cut inside the TBoot block: the TLoader loads, the TBoot read comes back short.
    reporter.Clear();
    PreLoad();
    const auto l = fixture.Layout();
    // Ends 100 bytes into the 500-byte TBoot. The offset and length in the header still look
    // right, so the missing bytes show only against the real file size.
    const Bytes cut = Slice(fixture.Build(), 0, l.tbootOffset + 100);
    EXPECT_FALSE(LoadCombinedBootImages(Write(cut), images, reporter));
    EXPECT_EQ(reporter.Logs(), std::vector<std::string>{Msg(msg::kTBootReadFailed)});
    EXPECT_EQ(images.tloader, fixture.tloader);
    EXPECT_TRUE(images.tboot.empty());
}

TEST_F(BootLoadTest, SeparateFilesLoadWhole) {
    const Bytes tloader = test::RandomBytes(1234, 1);
    // 24 bytes are the smallest TBoot that holds its load address, in bytes 20 to 23.
    Bytes tboot = test::RandomBytes(24, 2);
    StoreBE32(tboot.data() + 20, 0x00080000);
    PreLoad();
    ASSERT_TRUE(LoadTLoaderFile(Write(tloader, "tloader.bin"), images, reporter));
    ASSERT_TRUE(LoadTBootFile(Write(tboot, "tboot.bin"), images, reporter));
    EXPECT_EQ(images.tloader, tloader);
    EXPECT_EQ(images.tboot, tboot);
    EXPECT_EQ(images.tbootLoadAddress, 0x00080000u);
    // Loading the other two files leaves the partition table of the earlier load alone.
    EXPECT_EQ(images.partitionTable.RawBytes(), Bytes(4096, 0xC3));

    // A second load over the first must bring the new address along; this value also has its top
    // bit set.
    StoreBE32(tboot.data() + 20, 0x89ABCDEF);
    ASSERT_TRUE(LoadTBootFile(Write(tboot, "tboot.bin"), images, reporter));
    EXPECT_EQ(images.tbootLoadAddress, 0x89ABCDEFu);
    EXPECT_TRUE(reporter.Events().empty());
}

TEST_F(BootLoadTest, SeparateFileFailures) {
    PreLoad();
    // Missing: nothing said, nothing released.
    const Status noTLoader = LoadTLoaderFile(dir.File("missing.bin"), images, reporter);
    EXPECT_FALSE(noTLoader);
    const Status noTBoot = LoadTBootFile(dir.File("missing.bin"), images, reporter);
    EXPECT_FALSE(noTBoot);
    EXPECT_TRUE(FailedAs(noTLoader, Fault::FileAccess));
    EXPECT_TRUE(FailedAs(noTBoot, Fault::FileAccess));
    EXPECT_TRUE(reporter.Events().empty());
    EXPECT_EQ(images.tloader, Bytes(10, 0xA1));

    // Empty: the empty-image line, the earlier image stays.
    const std::string empty = Write({}, "empty.bin");
    const Status emptyTLoader = LoadTLoaderFile(empty, images, reporter);
    EXPECT_FALSE(emptyTLoader);
    EXPECT_FALSE(LoadTBootFile(empty, images, reporter));
    EXPECT_TRUE(FailedAs(emptyTLoader, Fault::BadInput));
    // The reporter is not cleared between the two loads, so this pins the order of the lines as
    // well as their number.
    EXPECT_EQ(reporter.Logs(),
              (std::vector<std::string>{Msg(msg::kTLoaderEmpty), Msg(msg::kTBootEmpty)}));
    EXPECT_EQ(reporter.Logs(),
              (std::vector<std::string>{"TLoader镜像文件为空！", "UBoot镜像文件为空！"}));
    EXPECT_EQ(images.tloader, Bytes(10, 0xA1));
    EXPECT_EQ(images.tboot, Bytes(30, 0xB2));

    // A TBoot without room for its load address: released, no message.
    reporter.Clear();
    // The combined loader logs a line for a TBoot that is too short; the loader for a separate
    // file refuses it silently, and only the returned status tells.
    const Status shortTBoot = LoadTBootFile(Write(Bytes(23, 0x01), "short.bin"), images, reporter);
    EXPECT_FALSE(shortTBoot);
    EXPECT_TRUE(FailedAs(shortTBoot, Fault::BadInput));
    EXPECT_TRUE(reporter.Events().empty());
    EXPECT_TRUE(images.tboot.empty());
    // The TBoot is gone but its old address remains, so the address means something only while
    // tboot is not empty.
    EXPECT_EQ(images.tbootLoadAddress, 0xDEADBEEFu);
}

// --- Lookup and extraction -----------------------------------------------------------------

TEST_F(CombinedImageTest, FindEntryIgnoresLetterCaseAndNeedsTheWholeName) {
    const std::string path = Write(fixture.Build());
    EXPECT_TRUE(FindCombinedEntry(path, "nvrofs"));
    EXPECT_TRUE(FindCombinedEntry(path, "NvRoFs"));
    EXPECT_TRUE(FindCombinedEntry(path, "CPUAP"));
    // The start of a name is no match.
    EXPECT_FALSE(FindCombinedEntry(path, "nvro"));
    EXPECT_FALSE(FindCombinedEntry(path, "imagefs"));
    EXPECT_FALSE(FindCombinedEntry(dir.File("missing.bin"), "nvrofs"));
}

TEST_F(CombinedImageTest, ExtractEntryWritesTheFirstMatchUnderItsOwnName) {
    // A second entry for the same partition, differing in letter case. Both would match, so the
    // order in the table decides.
    fixture.entries.push_back({"second.img", "NVROFS", Bytes(5, 9), 0, ""});
    const std::string path = Write(fixture.Build());
    const std::string out = dir.File("out");
    std::filesystem::create_directory(out);
    EXPECT_TRUE(ExtractCombinedEntry(path, "NvRofs", out, reporter));
    EXPECT_EQ(test::ReadFile(out + "/ap_nvrofs.img"), fixture.entries[1].data);
    EXPECT_FALSE(Exists(out + "/second.img"));
    EXPECT_TRUE(reporter.Events().empty());

    // A partition that is not in the table gives a failure without a message; it is up to the
    // caller to say something.
    EXPECT_FALSE(ExtractCombinedEntry(path, "kernel", out, reporter));
    EXPECT_TRUE(reporter.Events().empty());
}

TEST_F(CombinedImageTest, ExtractEntryOfLengthZeroMakesAnEmptyFileAndFails) {
    fixture.entries[1].data.clear();
    Bytes image = fixture.Build();
    SetEntryField(image, 1, o::kEntryDataOffset, 0xFFFFFFFF);  // unused for no data
    const std::string out = dir.File("out");
    std::filesystem::create_directory(out);
    // The old content must go: the target is created anew even though there is nothing to write
    // into it.
    test::WriteFile(out + "/ap_nvrofs.img", "old");
    // Callers must not take an existing output file as a sign of success, as this failure leaves
    // an empty one.
    EXPECT_FALSE(ExtractCombinedEntry(Write(image), "nvrofs", out, reporter));
    ASSERT_TRUE(Exists(out + "/ap_nvrofs.img"));
    EXPECT_TRUE(test::ReadFile(out + "/ap_nvrofs.img").empty());
    EXPECT_TRUE(reporter.Events().empty());
}

TEST_F(CombinedImageTest, ExtractEntryFailureMessages) {
    const std::string out = dir.File("out");
    std::filesystem::create_directory(out);
    const std::string missing = dir.File("missing.bin");
    const Status gone = ExtractCombinedEntry(missing, "nvrofs", out, reporter);
    EXPECT_FALSE(gone);
    EXPECT_EQ(reporter.Messages(), std::vector<std::string>{"读取" + missing + "文件失败"});
    EXPECT_TRUE(FailedAs(gone, Fault::FileAccess));

    reporter.Clear();
    const std::string path = Write(fixture.Build());
    // The image is good and the folder is missing, so the failure comes from creating the output
    // file.
    const Status notCreated =
        ExtractCombinedEntry(path, "nvrofs", dir.File("no/such/folder"), reporter);
    EXPECT_FALSE(notCreated);
    EXPECT_TRUE(FailedAs(notCreated, Fault::FileAccess));
    // The text in the message box and the text in the returned failure have to be the same.
    if (!notCreated) EXPECT_EQ(notCreated.failure().text, reporter.Messages().at(0));
    // 252 names the file and why it could not be created.
    EXPECT_EQ(
        reporter.Messages(),
        std::vector<std::string>{"创建文件失败!\n创建 " + dir.File("no/such/folder/ap_nvrofs.img") +
                                 " 失败：" + dir.File("no/such/folder") + "不存在！"});

    reporter.Clear();
    // 200 bytes do not make a full header, and here that is reported as a damaged image.
    const std::string shortHeader = Write(Slice(fixture.Build(), 0, 200), "short.bin");
    EXPECT_FALSE(ExtractCombinedEntry(shortHeader, "nvrofs", out, reporter));
    EXPECT_EQ(reporter.Messages(),
              std::vector<std::string>{MsgF(msg::kCombinedImageDamaged, shortHeader.c_str())});
    EXPECT_EQ(reporter.Messages()[0], "多bin合一文件已损坏：" + shortHeader);
}

// Each case builds its own broken image. The wrap case adds 0xFFFFFF00 and 0x200, which is 0x100
// in 32 bits and would look like a place inside the file; in the cut case, 100 of the 777 data
// bytes are left.
TEST_F(CombinedImageTest, ExtractEntryWhoseDataLeavesTheFileFailsWithoutOutput) {
    const auto l = fixture.Layout();
    const std::string out = dir.File("out");
    std::filesystem::create_directory(out);
    const std::string target = out + "/ap_nvrofs.img";
    struct Case {
        const char* what;
        std::function<Bytes()> make;
    };
    const std::vector<Case> cases = {
        {"offset past end",
         [&] {
             Bytes b = fixture.Build();
             SetEntryField(b, 1, o::kEntryDataOffset, l.digestOffset + 17);
             return b;
         }},
        {"length past end",
         [&] {
             Bytes b = fixture.Build();
             SetEntryField(b, 1, o::kEntryLength, 0xFFFFFFFF);
             return b;
         }},
        {"offset and length wrap in 32 bits",
         [&] {
             Bytes b = fixture.Build();
             SetEntryField(b, 1, o::kEntryDataOffset, 0xFFFFFF00);
             SetEntryField(b, 1, o::kEntryLength, 0x200);
             return b;
         }},
        {"file cut inside the data",
         [&] { return Slice(fixture.Build(), 0, l.entryOffsets[1] + 100); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An existing target shows whether the range is tested before the output file is opened:
        // opened for writing first, it would have lost its "keep".
        test::WriteFile(target, "keep");
        reporter.Clear();
        const std::string path = Write(c.make());
        const Status extracted = ExtractCombinedEntry(path, "nvrofs", out, reporter);
        EXPECT_FALSE(extracted);
        EXPECT_TRUE(FailedAs(extracted, Fault::BadInput));
        EXPECT_EQ(reporter.Messages(),
                  std::vector<std::string>{MsgF(msg::kCombinedImageDamaged, path.c_str())});
        EXPECT_EQ(test::ReadText(target), "keep");
    }
}

TEST_F(CombinedImageTest, ExtractEntryRefusesNamesThatLeaveTheFolder) {
    const std::string out = dir.File("out");
    // The folder sub exists, so sub/x.img could be written. Its refusal must come from the name
    // and not from a missing folder.
    std::filesystem::create_directories(out + "/sub");
    // Separators of both kinds are refused, and so are the empty name, the two dot names and any
    // name with ".." in it: a..b would stay in the folder but is turned down too.
    for (std::string_view name :
         {"../evil.img", "sub/x.img", "..\\evil.img", "..", ".", "", "a..b", "/tmp/abs.img"}) {
        SCOPED_TRACE(std::string(name));
        Bytes image = fixture.Build();
        SetEntryText(image, 1, o::kEntryFileName, kEntryFileNameField, name);
        const std::string path = Write(image);
        reporter.Clear();
        EXPECT_FALSE(ExtractCombinedEntry(path, "nvrofs", out, reporter));
        EXPECT_EQ(reporter.Messages(),
                  std::vector<std::string>{MsgF(msg::kCombinedImageDamaged, path.c_str())});
    }
    // This is where ../evil.img would end up when joined to the out folder.
    EXPECT_FALSE(Exists(dir.File("evil.img")));
    EXPECT_FALSE(Exists(out + "/sub/x.img"));
    // On Linux a backslash is an ordinary character, so that name would have made a file inside
    // out.
    EXPECT_FALSE(Exists(out + "/..\\evil.img"));
}

TEST_F(CombinedImageTest, ExtractProductIni) {
    const std::string path = Write(fixture.Build());
    const std::string dest = dir.File("product.ini");
    // If the file were overwritten without being cut, the end of this text would remain behind the
    // new content.
    test::WriteFile(dest, "older and longer content that must be replaced");
    EXPECT_TRUE(ExtractCombinedProductIni(path, dest, reporter));
    EXPECT_EQ(test::ReadFile(dest), fixture.productIni);
    EXPECT_TRUE(reporter.Events().empty());
    // Reads the extracted file back through the ini reader: the fixture's product.ini has the
    // split switched on.
    EXPECT_TRUE(ProductIniLargeFileSplit(dest));
}

TEST_F(CombinedImageTest, ExtractProductIniFailures) {
    const std::string dest = dir.File("product.ini");

    // An empty product.ini counts as absent and leaves no file behind, unlike an entry of length
    // 0, which leaves an empty one.
    fixture.productIni.clear();
    EXPECT_FALSE(ExtractCombinedProductIni(Write(fixture.Build()), dest, reporter));
    EXPECT_EQ(reporter.Messages(),
              std::vector<std::string>{"多bin合一文件中product.ini文件不存在或文件长度为0！"});
    EXPECT_FALSE(Exists(dest));

    reporter.Clear();
    // A cut header is refused without a message here, while ExtractCombinedEntry reports the image
    // as damaged.
    EXPECT_FALSE(ExtractCombinedProductIni(Write(Slice(fixture.Build(), 0, 150)), dest, reporter));
    EXPECT_TRUE(reporter.Events().empty());

    const std::string missing = dir.File("missing.bin");
    EXPECT_FALSE(ExtractCombinedProductIni(missing, dest, reporter));
    EXPECT_EQ(reporter.Messages(), std::vector<std::string>{"读取" + missing + "文件失败"});

    // Brings back the product.ini that was cleared at the start, so that the next failure can come
    // only from the missing folder.
    fixture = CombinedFixture::Typical();
    const std::string good = Write(fixture.Build());
    reporter.Clear();
    EXPECT_FALSE(ExtractCombinedProductIni(good, dir.File("no/such/product.ini"), reporter));
    EXPECT_EQ(reporter.Messages(),
              std::vector<std::string>{
                  Msg(msg::kFileCreateFailed) + "\n" +
                  MsgF(msg::kCreateFailed, dir.File("no/such/product.ini").c_str(),
                       MsgF(msg::kDoesNotExist, dir.File("no/such").c_str()).c_str())});

    Bytes image = fixture.Build();
    // Moves the block to 10 bytes before the end of the file. The product.ini is longer than that,
    // so its data would leave the file.
    SetHeaderField(image, o::kProductIniOffset, static_cast<std::uint32_t>(image.size() - 10));
    const std::string damaged = Write(image, "damaged.bin");
    test::WriteFile(dest, "keep");
    reporter.Clear();
    EXPECT_FALSE(ExtractCombinedProductIni(damaged, dest, reporter));
    EXPECT_EQ(reporter.Messages(),
              std::vector<std::string>{MsgF(msg::kCombinedImageDamaged, damaged.c_str())});
    // As with entries, the range is tested before the target is opened, and the old file survives.
    EXPECT_EQ(test::ReadText(dest), "keep");
}

TEST_F(CombinedImageTest, ProductIniSplitNeedsExactlyYes) {
    const std::string ini = dir.File("p.ini");
    // Section and key match in any letter case, but the value must be yes in lower case with
    // nothing behind it: Yes and yess count as no. The key in another section does not count
    // either.
    for (const auto& [text, expected] : std::vector<std::pair<std::string, bool>>{
             {"[imagefs]\nlargefile_split_enable=yes\n", true},
             {"[IMAGEFS]\nLargeFile_Split_Enable=yes\n", true},
             {"[imagefs]\nlargefile_split_enable=Yes\n", false},
             {"[imagefs]\nlargefile_split_enable=no\n", false},
             {"[imagefs]\nlargefile_split_enable=yess\n", false},
             {"[imagefs]\nother=yes\n", false},
             {"[nvrofs]\nlargefile_split_enable=yes\n", false},
         }) {
        test::WriteFile(ini, text);
        EXPECT_EQ(ProductIniLargeFileSplit(ini), expected) << text;
    }
    EXPECT_FALSE(ProductIniLargeFileSplit(dir.File("missing.ini")));
}

// --- Split list ----------------------------------------------------------------------------

TEST_F(CombinedImageTest, PartsListFixedBlocksThenTableEntries) {
    const auto l = fixture.Layout();
    const auto parts = ListCombinedParts(Write(fixture.Build()));
    ASSERT_TRUE(parts);
    // Four fixed blocks and the two entries of the table. A wrong size must stop the test here, as
    // the elements are indexed below.
    ASSERT_EQ(parts->size(), 6u);
    const std::vector<std::tuple<std::string, std::uint32_t, std::size_t>> fixed = {
        {"tloader.bin", l.tloaderOffset, fixture.tloader.size()},
        {"tboot.bin", l.tbootOffset, fixture.tboot.size()},
        {"partition.bin", l.partitionOffset, fixture.partition.size()},
        {"product.ini", l.productIniOffset, fixture.productIni.size()},
    };
    for (std::size_t i = 0; i < fixed.size(); ++i) {
        const auto& p = (*parts)[i];
        EXPECT_EQ(p.fileName, std::get<0>(fixed[i]));
        EXPECT_EQ(p.dataOffset, std::get<1>(fixed[i]));
        EXPECT_EQ(p.length, std::get<2>(fixed[i]));
        // Fixed blocks have no table entry to take these fields from, so they stay empty and the
        // address is 0.
        EXPECT_TRUE(p.partition.empty() && p.partitionType.empty());
        EXPECT_EQ(p.address, 0u);
    }
    EXPECT_EQ((*parts)[4].fileName, "ap_cpuap.bin");
    EXPECT_EQ((*parts)[5].partition, "nvrofs");
    EXPECT_EQ((*parts)[5].dataOffset, l.entryOffsets[1]);

    Bytes image = fixture.Build();
    // A count of one million must not lengthen the list: the table ends where the TLoader block
    // begins, which leaves the two real entries.
    SetHeaderField(image, o::kEntryCount, 1000000);
    const auto many = ListCombinedParts(Write(image));
    ASSERT_TRUE(many);
    EXPECT_EQ(many->size(), 4 + fixture.entries.size());
    EXPECT_FALSE(ListCombinedParts(Write(Slice(image, 0, 207))));
}

TEST_F(CombinedImageTest, MinimalImageWithoutTableOrProductIni) {
    fixture.entries.clear();
    fixture.productIni.clear();
    const Bytes image = fixture.Build();
    // Header, TLoader, TBoot, partition table and digest follow each other without gaps: 5120
    // bytes in all.
    EXPECT_EQ(image.size(), 208 + 300 + 500 + 4096 + 16u);
    // With a product.ini of length 0 the image data starts at the same offset, so the two fields
    // are equal.
    EXPECT_EQ(HeaderField(image, o::kImageDataOffset), HeaderField(image, o::kProductIniOffset));
    const std::string path = Write(image);
    EXPECT_TRUE(VerifyCombinedImage(path, reporter));
    LoadedImages images;
    EXPECT_TRUE(LoadCombinedBootImages(path, images, reporter));
    const auto parts = ListCombinedParts(path);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->size(), 4u);
    // The product.ini keeps its place in the list with length 0. Code that walks the parts can
    // rely on the first four positions but must expect an empty one.
    EXPECT_EQ((*parts)[3].length, 0u);
    EXPECT_FALSE(FindCombinedEntry(path, "nvrofs"));
}

}  // namespace
}  // namespace vz
