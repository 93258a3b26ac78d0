/*
 * Checks the conversion between UTF-8 and the legacy code page, the UTF-8 validator and the
 * decoding of text files. EncodeLegacy and DecodeLegacy use a code page held for the whole
 * process, which SetLegacyCodePage changes, while the platform functions take the page by name
 * with each call. Characters that cannot be encoded become question marks, and bytes that cannot
 * be decoded become U+FFFD.
 */
#include "platform/legacy_text.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"

namespace vz {
namespace {

class LegacyText : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(SetLegacyCodePage("GBK")); }
    // The code page outlives a test, so it is put back; otherwise the CP1252 set below would leak
    // into later tests.
    void TearDown() override { SetLegacyCodePage("GBK"); }
};

TEST_F(LegacyText, ChineseRoundTripsThroughGbk) {
    EXPECT_EQ(EncodeLegacy("中文"), "\xD6\xD0\xCE\xC4");
    EXPECT_EQ(DecodeLegacy("\xD6\xD0\xCE\xC4"), "中文");
    const std::string mixed = "ap_系统.img";
    EXPECT_EQ(DecodeLegacy(EncodeLegacy(mixed)), mixed);
}

TEST_F(LegacyText, AsciiAndEmbeddedZerosPassUnchanged) {
    // The length is given because a string built from the bare literal would end at the zero byte.
    const std::string ascii("nvrofs\0x\x7F", 9);
    EXPECT_EQ(EncodeLegacy(ascii), ascii);
    EXPECT_EQ(DecodeLegacy(ascii), ascii);
    const std::string withZero("\xD6\xD0\0\xCE\xC4", 5);
    // Three bytes for each of the two characters and one for the zero make 7.
    EXPECT_EQ(DecodeLegacy(withZero), std::string("中\0文", 7));
}

TEST_F(LegacyText, UnmappableCharactersBecomeOneQuestionMarkEach) {
    // U+1F600 and U+0E01 have no GBK code; invalid UTF-8 bytes are not characters either.
    EXPECT_EQ(EncodeLegacy("a\xF0\x9F\x98\x80"
                           "b\xE0\xB8\x81"
                           "c"),
              "a?b?c");
    // Broken bytes count one by one: the stray 0xFF and the unfinished 0xC3 at the end give one
    // question mark each.
    EXPECT_EQ(EncodeLegacy("x\xFFy\xC3"), "x?y?");
}

TEST_F(LegacyText, InvalidGbkBytesBecomeReplacementCharacters) {
    // 0x81 needs a trail byte of 0x40..0xFE; 0xFF is never valid; a lone lead at the end.
    EXPECT_EQ(DecodeLegacy("\x81 a"), "\xEF\xBF\xBD a");
    EXPECT_EQ(DecodeLegacy("\xFF"), "\xEF\xBF\xBD");
    EXPECT_EQ(DecodeLegacy("ok\xD6"), "ok\xEF\xBF\xBD");
}

TEST_F(LegacyText, CodePageCanBeChangedOnlyToKnownNames) {
    EXPECT_FALSE(SetLegacyCodePage("NO-SUCH-CODEPAGE"));
    // An iconv suffix such as //IGNORE changes how errors are handled, so it is refused as part of
    // a name.
    EXPECT_FALSE(SetLegacyCodePage("GBK//IGNORE"));
    // The view includes the zero byte. Passed on as a C string, the name would end there and look
    // like plain GBK.
    EXPECT_FALSE(SetLegacyCodePage(std::string_view("GBK\0X", 5)));
    EXPECT_EQ(LegacyCodePage(), "GBK");
    ASSERT_TRUE(SetLegacyCodePage("CP1252"));
    EXPECT_EQ(LegacyCodePage(), "CP1252");
    EXPECT_EQ(EncodeLegacy("é中"), "\xE9?");
    EXPECT_EQ(DecodeLegacy("\xE9"), "é");
}

TEST_F(LegacyText, LargeAndConcurrentConversionsAgree) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "中文ab";
    const std::string encoded = EncodeLegacy(text);
    // Each round adds two GBK characters of two bytes and two ASCII letters, 6 bytes in all.
    ASSERT_EQ(encoded.size(), 20000u * 6);
    std::vector<std::thread> threads;
    // The elements are int because each thread writes its own; a vector<bool> packs its flags
    // together, and writing neighbours at once would be a data race.
    std::vector<int> ok(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] { ok[t] = DecodeLegacy(encoded) == text; });
    }
    // The results may be read only after all threads have ended.
    for (auto& th : threads) th.join();
    EXPECT_EQ(ok, std::vector<int>(4, 1));
}

TEST(Utf8Validation, RejectsOverlongsSurrogatesAndValuesAboveTheRange) {
    // The rows sit at the edges of the rule: F4 8F BF BF is the last code point allowed, and F4 90
    // 80 80 is the first one beyond it.
    struct Case {
        const char* bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain", true},
        {"中文", true},
        {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
        {"\xC0\xAF", false},          // overlong '/'
        {"\xE0\x80\xAF", false},      // overlong
        {"\xF0\x80\x80\xAF", false},  // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xE4\xB8", false},          // truncated
        {"\x80", false},              // stray continuation
        {"\xD6\xD0\xCE\xC4", false},  // GBK
    };
    for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.bytes;
}

TEST(TextFileDecoding, BomUtf8AndGbkFilesAllComeOutAsUtf8) {
    EXPECT_EQ(DecodeTextFile("\xEF\xBB\xBF[a]\r\nk=中"), "[a]\r\nk=中");
    EXPECT_EQ(DecodeTextFile("k=中"), "k=中");
    // Without a mark, text that is not valid UTF-8 is tried as GBK.
    EXPECT_EQ(DecodeTextFile("k=\xD6\xD0"), "k=中");
    // Behind a byte-order mark stray bytes are damage, not GBK.
    EXPECT_EQ(DecodeTextFile("\xEF\xBB\xBFk=\xFF"), "k=\xEF\xBF\xBD");
    // When the bytes fit neither encoding, each one becomes a replacement character.
    EXPECT_EQ(DecodeTextFile("k=\xFF\xFF"), "k=\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(CodePage, UnknownNamesGiveNoConversion) {
    EXPECT_FALSE(platform::IsKnownCodePage(""));
    EXPECT_FALSE(platform::Utf8ToCodePage("a", "NO-SUCH-CODEPAGE").has_value());
    EXPECT_FALSE(platform::CodePageToUtf8("a", "NO-SUCH-CODEPAGE").has_value());
    // The euro sign is 0x80 in CP1252, so the substitute '#' is not used; the Chinese character
    // below has no code there and needs it.
    EXPECT_EQ(platform::Utf8ToCodePage("\xE2\x82\xAC", "CP1252", '#'), "\x80");
    EXPECT_EQ(platform::Utf8ToCodePage("中", "CP1252", '#'), "#");
}

}  // namespace
}  // namespace vz
