/*
 * Pins down the texts that a unit's record turns into: a time with its offset, a single line of
 * JSON, lines added to a file, and a log file name. Expected values are literals built from fixed
 * millisecond times, so the outcome does not depend on the current time. The file test reads back
 * from a temporary folder what was appended.
 */
#include "jobs/unit_record.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "catalogue/message_catalogue.h"
#include "jobs/station.h"
#include "support/temp_dir.h"

namespace vz {
namespace {

using nlohmann::json;
using Clock = std::chrono::system_clock;

Clock::time_point At(long long millisecondsSinceEpoch) {
    return Clock::time_point(std::chrono::milliseconds(millisecondsSinceEpoch));
}

TEST(IsoTime, ShowsTheLogClockWithItsOffset) {
    EXPECT_EQ(IsoTime(At(0)), "1970-01-01T08:00:00.000+08:00");
    // 2026-12-31 16:30:05.250 UTC is already the next year on the UTC+8 clock.
    EXPECT_EQ(IsoTime(At(1798734605250)), "2027-01-01T00:30:05.250+08:00");
}

// A record is one line of JSON whatever its texts hold: line feeds, quotes and bytes that are
// not UTF-8 (a device reply, a file name from an image) neither break nor lose it.
TEST(RecordLine, IsOneParsableLineWhateverTheTextsHold) {
    UnitRecord record;
    record.command = "station";
    record.port = "1-1.2";
    record.start = At(1000);
    record.end = At(3500);
    record.result = UnitResult::Failed;
    record.errorCode = 554;
    record.errorMessage = "line one\nline \"two\"";
    // Five characters of text plus two bytes that cannot occur in UTF-8 make the length of 7.
    record.errorReply = std::string("FAIL \xff\xfe", 7);
    record.images.push_back(
        {"ap_kernel_0x800.bin", "kernel", 20771, "0123456789abcdef0123456789abcdef"});
    record.getvar = {{"plat", "KT48"}, {"num", std::nullopt}};

    const std::string line = RecordLine(record);
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    // The line feed inside errorMessage must be written as an escape, or it would be found before
    // the last position.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    const json parsed = json::parse(line);
    EXPECT_EQ(parsed["result"], "failed");
    // 3500 - 1000 = 2500 ms, written in seconds; 2.5 is exact in binary, so plain equality holds.
    EXPECT_EQ(parsed["duration_s"], 2.5);
    EXPECT_EQ(parsed["error"]["code"], 554);
    EXPECT_EQ(parsed["error"]["message"], "line one\nline \"two\"");
    EXPECT_TRUE(parsed["error"]["reply"].get<std::string>().starts_with("FAIL "));
    EXPECT_EQ(parsed["images"][0]["size"], 20771);
    EXPECT_EQ(parsed["getvar"]["plat"], "KT48");
    // An unanswered variable keeps its key with a null value, unlike the error reason below, whose
    // key is left out.
    EXPECT_TRUE(parsed["getvar"]["num"].is_null());
    EXPECT_FALSE(parsed["error"].contains("reason")) << "added only when known";

    // The kind and catalogue number of the failure are fields of their own.
    record.errorReason = "timeout";
    record.errorNumber = 919;
    const json given = json::parse(RecordLine(record));
    EXPECT_EQ(given["error"]["reason"], "timeout");
    EXPECT_EQ(given["error"]["message_id"], 919);

    // The error fields are still filled in here; the result alone decides whether the error object
    // is written.
    record.result = UnitResult::Ok;
    EXPECT_FALSE(json::parse(RecordLine(record)).contains("error"));
}

TEST(RecordFile, AppendsWholeLinesAndNamesAFolderItCannotWrite) {
    test::TempDir dir;
    RecordFile file(dir.File("records.jsonl"));
    UnitRecord record;
    ASSERT_TRUE(file.Append(record));
    ASSERT_TRUE(file.Append(record));
    const std::string text = test::ReadText(dir.File("records.jsonl"));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);

    // The parent folders do not exist, and the failure shows up in Append, not at construction.
    RecordFile missing(dir.File("no/such/folder/records.jsonl"));
    const Status refused = missing.Append(record);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.fault(), Fault::FileAccess);
    EXPECT_FALSE(refused.failure().text.empty());
}

TEST(UnitLogFileName, HoldsThePortAndStartTimeAndNothingAFileNameCannotHold) {
    EXPECT_EQ(UnitLogFileName("1-1.2", At(1798734605250)), "1-1.2_20270101T003005250.log");
    // Slashes become underscores, and "port" goes in front of the leading dots; an empty port
    // leaves "port" alone.
    EXPECT_EQ(UnitLogFileName("../x/y", At(0)), "port.._x_y_19700101T080000000.log");
    EXPECT_EQ(UnitLogFileName("", At(0)), "port_19700101T080000000.log");
}

}  // namespace
}  // namespace vz
