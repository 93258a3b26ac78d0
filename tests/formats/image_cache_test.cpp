/*
 * Checks a cache of file contents against a real file that is rewritten during each test. The
 * fixture owns one temporary file, one cache and one reporter. Tests write a version of the file,
 * ask the cache for a byte range or a digest check, then write another version and ask again.
 * Whether the cache reused earlier work shows in shared copies for ranges and in the number of
 * logged check lines for digests.
 */
#include "formats/image_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "catalogue/message_catalogue.h"
#include "formats/combined_image.h"
#include "support/combined_fixture.h"
#include "support/failed_as.h"
#include "support/recording_reporter.h"
#include "support/temp_dir.h"

namespace vz {
namespace {

namespace fs = std::filesystem;
using test::FailedAs;

Bytes Slice(const Bytes& b, std::size_t offset, std::size_t length) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(offset),
                 b.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

class ImageCacheTest : public ::testing::Test {
  protected:
    // Writes bytes with a modification time of its own for each version, so that a change
    // is seen on file systems whose clock ticks coarsely.
    void Write(const Bytes& bytes, int version) {
        test::WriteFile(path_, bytes);
        // The time is set after the write, because writing stamps the file with the current time.
        // Version 2 lies 20 seconds after start_.
        fs::last_write_time(path_, start_ + std::chrono::seconds(10 * version));
    }
    // Counts over the whole test, since the reporter is not cleared; expected values are running
    // totals.
    std::ptrdiff_t VerifyingLines() const {
        const std::vector<std::string> logs = reporter_.Logs();
        return std::count(logs.begin(), logs.end(), Msg(msg::kVerifyingCombinedImage));
    }

    // dir_ must be declared before path_, whose initializer uses it.
    test::TempDir dir_;
    std::string path_ = dir_.File("image.bin");
    fs::file_time_type start_ = fs::file_time_type::clock::now();
    test::RecordingReporter reporter_;
    ImageCache cache_;
};

TEST_F(ImageCacheTest, EveryReaderOfARangeSharesOneCopyUntilTheFileChanges) {
    const Bytes first = test::RandomBytes(4096, 1);
    Write(first, 0);
    const Result<SharedBytes> a = cache_.ReadRange(path_, 100, 200);
    const Result<SharedBytes> b = cache_.ReadRange(path_, 100, 200);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->bytes(), Slice(first, 100, 200));
    EXPECT_TRUE(b->SameCopyAs(*a));
    const Result<SharedBytes> other = cache_.ReadRange(path_, 0, 200);
    ASSERT_TRUE(other);
    // Bytes 100 to 199 lie in both ranges, yet a range with another offset gets its own copy.
    EXPECT_FALSE(other->SameCopyAs(*a));
    EXPECT_EQ(other->bytes(), Slice(first, 0, 200));

    // Same size, new modification time; then the first time again with another size.
    const Bytes second = test::RandomBytes(4096, 2);
    Write(second, 1);
    const Result<SharedBytes> changed = cache_.ReadRange(path_, 100, 200);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->bytes(), Slice(second, 100, 200));
    EXPECT_EQ(a->bytes(), Slice(first, 100, 200)) << "a held copy never changes";
    const Bytes third = test::RandomBytes(5000, 3);
    // Version 1 again, so the time equals that of second and only the size, 5000 instead of 4096,
    // tells them apart.
    Write(third, 1);
    const Result<SharedBytes> resized = cache_.ReadRange(path_, 100, 200);
    ASSERT_TRUE(resized);
    EXPECT_EQ(resized->bytes(), Slice(third, 100, 200));
}

TEST_F(ImageCacheTest, ARangeOutsideTheFileOrAMissingFileFails) {
    EXPECT_TRUE(FailedAs(cache_.ReadRange(path_, 0, 1), Fault::FileAccess));
    Write(test::RandomBytes(100, 4), 0);
    // 50 + 51 = 101, one byte past the end.
    EXPECT_TRUE(FailedAs(cache_.ReadRange(path_, 50, 51), Fault::BadInput));
    // An offset past the end fails even when no bytes are asked for.
    EXPECT_TRUE(FailedAs(cache_.ReadRange(path_, 101, 0), Fault::BadInput));
    // A failure is not kept: the range reads once the file holds it.
    Write(test::RandomBytes(101, 5), 1);
    EXPECT_TRUE(cache_.ReadRange(path_, 50, 51));
}

TEST_F(ImageCacheTest, ACombinedImagesDigestIsCheckedOnceForEachVersionOfTheFile) {
    const Bytes good = test::CombinedFixture::Typical().Build();
    Bytes damaged = good;
    // One flipped bit leaves the size unchanged.
    damaged[damaged.size() / 2] ^= 0x10;

    Write(good, 0);
    EXPECT_TRUE(cache_.VerifyCombinedOnce(path_, reporter_));
    EXPECT_TRUE(cache_.VerifyCombinedOnce(path_, reporter_));
    EXPECT_EQ(VerifyingLines(), 1);

    Write(damaged, 1);
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_TRUE(FailedAs(cache_.VerifyCombinedOnce(path_, reporter_), Fault::BadInput));
    }
    // One line from the good version plus two failed attempts.
    EXPECT_EQ(VerifyingLines(), 3) << "a file that failed is checked at every use";

    Write(good, 2);
    EXPECT_TRUE(cache_.VerifyCombinedOnce(path_, reporter_));
    EXPECT_EQ(VerifyingLines(), 4);
    fs::remove(path_);
    // The success remembered for this path does not answer once the file is gone.
    EXPECT_TRUE(FailedAs(cache_.VerifyCombinedOnce(path_, reporter_), Fault::FileAccess));
}

}  // namespace
}  // namespace vz
