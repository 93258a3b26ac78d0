/*
 * Pins the exact results of the small text, byte, clock and reporter helpers. The number parsers
 * answer 0 for text they refuse, so callers cannot tell a refusal from a real zero. The other
 * tests fix output formats down to the padding, since they compare whole strings.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include <chrono>

#include "common/bytes.h"
#include "common/log_stamp.h"
#include "common/reporter.h"
#include "support/recording_reporter.h"

namespace vz {
namespace {

TEST(HexParser, TrimsUpperCasesAndGivesZeroOnAnyOtherCharacter) {
    struct Case {
        const char* text;
        std::uint32_t value;
    } cases[] = {
        {"1A2b", 0x1A2B},         {"  ff\r\n", 0xFF}, {"", 0},    {"0x10", 0}, {"12G", 0},
        {"FFFFFFFF", 0xFFFFFFFF}, {"00000010", 0x10}, {"1 2", 0},
    };
    // "0x10" gives 0 because x is no hex digit, and "1 2" because blanks are trimmed at the ends
    // only.
    for (const auto& c : cases) EXPECT_EQ(ParseHexStrict(c.text), c.value) << c.text;
}

TEST(DecParser, SameRuleForDecimalDigits) {
    EXPECT_EQ(ParseDecStrict(" 115200 "), 115200u);
    EXPECT_EQ(ParseDecStrict("12a"), 0u);
    EXPECT_EQ(ParseDecStrict("-1"), 0u);
}

TEST(TextHelpers, FormatsAddressesAndFileNames) {
    EXPECT_EQ(FormatHex08(0x80000), "0X00080000");
    EXPECT_EQ(FileNameOf("/a/b/ap_nvrofs.img"), "ap_nvrofs.img");
    EXPECT_EQ(FileNameOf("plain.bin"), "plain.bin");
    // A path that ends in a slash has an empty file name, not the folder's name.
    EXPECT_EQ(FileNameOf("dir/"), "");
    EXPECT_TRUE(IEquals("NVROFS", "nvrofs"));
    EXPECT_FALSE(IEquals("nvrofs", "nvrofs1"));
    EXPECT_EQ(Format("第%d个文件合并完成", 3), "第3个文件合并完成");
    EXPECT_EQ(Format("%s不存在！", "a.bin"), "a.bin不存在！");
}

TEST(EscapeControlCharacters, ShowsWhatCouldDriveATerminalAndKeepsEverythingElse) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"OKAY KT48", "OKAY KT48"},
        {"中文 ünï", "中文 ünï"},
        {"two\nlines\tand a tab\r\n", "two\nlines\tand a tab\r\n"},
        {"\x1b]0;owned\x07", "\\x1B]0;owned\\x07"},  // retitles the window
        {"\x1b[2J\x1b[H", "\\x1B[2J\\x1B[H"},        // clears the screen
        {"fine\rFAKE", "fine\\x0DFAKE"},             // would overwrite the line
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x7f", "\\x7F"},
        {"\xc2\x9b"
         "2J",
         "\\u009B2J"},  // C1 CSI, as UTF-8
        {"\x9b"
         "2J \xff \xe4\xb8",
         "\\x9B2J \\xFF \\xE4\\xB8"},         // bytes that are no UTF-8
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},  // a surrogate
    };
    for (const auto& c : cases) EXPECT_EQ(EscapeControlCharacters(c.in), c.out) << c.in;
}

TEST(Bytes, LittleAndBigEndianRoundTrip) {
    std::uint8_t b[4];
    StoreLE32(b, 0x11223344);
    EXPECT_EQ(b[0], 0x44);
    EXPECT_EQ(LoadLE32(b), 0x11223344u);
    StoreBE32(b, 0x00080000);
    // Stored high byte first, 0x00080000 becomes 00 08 00 00, so the 08 is at index 1.
    EXPECT_EQ(b[1], 0x08);
    EXPECT_EQ(LoadBE32(b), 0x00080000u);
}

TEST(LogTimeStamp, UsesAFixedUtcPlusEightClock) {
    using namespace std::chrono;
    auto at = [](int h, int m, int s) {
        // Whole days do not move the time of day, so only h, m and s matter: 17:30 UTC plus 8
        // hours is 25:30, which wraps to 01:30.
        return system_clock::time_point{} + days{20000} + hours{h} + minutes{m} + seconds{s};
    };
    EXPECT_EQ(LogTimeStamp(at(17, 30, 0)), "01:30:00:    ");
    EXPECT_EQ(LogTimeStamp(at(15, 59, 59)), "23:59:59:    ");
    EXPECT_EQ(LogTimeStamp(at(0, 0, 5)), "08:00:05:    ");
}

TEST(Reporter, DropsEmptyLinesAndMapsUnknownModesToNewLine) {
    test::RecordingReporter r;
    r.Log("");
    r.Log("a", LineModeFromInt(7));
    r.Log("b", LineModeFromInt(2));
    const auto events = r.Events();
    // Three calls leave two events because the empty text is dropped. Mode 7 falls back to New,
    // and 2 is Replace.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].value, static_cast<int>(LineMode::New));
    EXPECT_EQ(events[1].value, static_cast<int>(LineMode::Replace));
}

}  // namespace
}  // namespace vz
