/*
 * Checks how settings are read from and written to the CommEnv file of a program folder. Each test
 * writes an ini text through the fixture, calls one reader and compares the result, and the reader
 * opens the file again on each call. Missing or unusable values lead to fixed defaults rather than
 * errors; the one setting that reports a bad text is the TLoader address. The writers must leave
 * the other lines of the file alone.
 */
#include "config/comm_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "common/text.h"
#include "support/temp_dir.h"

namespace vz {
namespace {

using test::ReadText;
using test::WriteFile;

class CommEnvTest : public ::testing::Test {
  protected:
    void SetUp() override { std::filesystem::create_directory(dir_.File("config")); }
    // The loops below rely on each call replacing the whole file, so no case sees the text of the
    // one before.
    void WriteEnv(const std::string& text) { WriteFile(CommEnvPath(folder()), text); }
    const std::string& folder() const { return dir_.path(); }

    test::TempDir dir_;
};

TEST_F(CommEnvTest, MissingFileGivesEveryDefault) {
    EXPECT_EQ(ReadLanguage(folder()), Language::English);
    EXPECT_EQ(ReadTLoaderAddr(folder()), 0u);
    EXPECT_EQ(ReadStorageType(folder()), "");
    EXPECT_EQ(ReadNvCoalition(folder()), 0);
    EXPECT_TRUE(ReadPidList(folder()).empty());
    EXPECT_EQ(ReadLegacyCodePage(folder()), "GBK");
    // Reading must not create the file as a side effect.
    EXPECT_FALSE(std::filesystem::exists(CommEnvPath(folder())));
}

TEST_F(CommEnvTest, OnlyVersionInfoTwoSelectsChinese) {
    struct Case {
        const char* line;
        Language language;
    } cases[] = {
        {"VERSIONINFO=2", Language::Chinese},   {"versioninfo = 2", Language::Chinese},
        {"VERSIONINFO=1", Language::English},   {"VERSIONINFO=0", Language::English},
        {"VERSIONINFO=7", Language::English},   {"VERSIONINFO=", Language::English},
        {"VERSIONINFO=0x2", Language::Chinese},
    };
    for (const auto& c : cases) {
        WriteEnv(std::string("[ENVIRONMENT]\r\n") + c.line + "\r\n");
        // The value is read as a number, so 0x2 selects Chinese just as 2 does, while an empty
        // value falls back to English.
        EXPECT_EQ(ReadLanguage(folder()), c.language) << c.line;
    }
}

TEST_F(CommEnvTest, LanguageIsWrittenAsItsNumberKeepingTheRest) {
    // Starts as Chinese because English is also the default: reading English back would not prove
    // that anything was written. The full text comparison shows the 1 in the file.
    WriteEnv("[ENVIRONMENT]\r\nVERSIONINFO=2\r\n\r\n[GeneralSetting]\r\nstorage_type=nand\r\n");
    ASSERT_TRUE(WriteLanguage(folder(), Language::English));
    EXPECT_EQ(ReadText(CommEnvPath(folder())),
              "[ENVIRONMENT]\r\nVERSIONINFO=1\r\n\r\n[GeneralSetting]\r\nstorage_type=nand\r\n");
    ASSERT_TRUE(WriteLanguage(folder(), Language::Chinese));
    EXPECT_EQ(ReadLanguage(folder()), Language::Chinese);
}

TEST_F(CommEnvTest, TLoaderAddressReadsHexOrDecimal) {
    for (const char* text : {"0x1000", "4096", "0X00001000"}) {
        WriteEnv(std::string("[GeneralSetting]\r\nTLoaderAddr=") + text + "\r\n");
        EXPECT_EQ(ReadTLoaderAddr(folder()), 4096u) << text;
    }
    // The top bit is set, so an address handled as a signed number would be at risk here; it must
    // come back unsigned and whole.
    WriteEnv("[GeneralSetting]\r\nTLoaderAddr=0xFFFF0000\r\n");
    EXPECT_EQ(ReadTLoaderAddr(folder()), 0xFFFF0000u);
}

// The reading rule stays; a text that is no 32-bit number gets a warning naming the text and
// the address read from it.
TEST_F(CommEnvTest, TLoaderAddressThatIsNoNumberGetsAWarningWithTheAddressUsed) {
    // wellFormed is the strict verdict on the text, and used is what the lenient reader makes of
    // it. Reading stops at the first character that is no digit, so "1000h" is decimal 1000 and
    // not 0x1000. Nine hex digits keep their low 32 bits, 0x23456789, and -5 wraps to 2^32 - 5 =
    // 0xFFFFFFFB.
    const struct {
        const char* text;
        std::optional<std::uint32_t> wellFormed;
        std::uint32_t used;
    } cases[] = {
        {"0x1000", 0x1000u, 0x1000u},     {" 4096 ", 4096u, 4096u},
        {"0xFFFFFFFF", 0xFFFFFFFFu, ~0u}, {"0x1000g", std::nullopt, 0x1000u},
        {"1000h", std::nullopt, 1000u},   {"0x123456789", std::nullopt, 0x23456789u},
        {"", std::nullopt, 0u},           {"-5", std::nullopt, 0xFFFFFFFBu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(WellFormedTLoaderAddr(c.text), c.wellFormed);
        WriteEnv(std::string("[GeneralSetting]\r\nTLoaderAddr=") + c.text + "\r\n");
        EXPECT_EQ(ReadTLoaderAddr(folder()), c.used);
        const std::optional<std::string> warning = TLoaderAddrWarning(folder());
        if (c.wellFormed) {
            EXPECT_EQ(warning, std::nullopt);
        } else {
            // The warning quotes the trimmed text, the path of the file and the address in use, so
            // the expected message is built from the same three parts.
            EXPECT_EQ(warning,
                      MsgF(msg::kTLoaderAddrNotNumber, std::string(TrimView(c.text)).c_str(),
                           CommEnvPath(folder()).c_str(), FormatHex08(c.used).c_str()));
        }
    }
    // An empty value in the table above earns a warning, but a key that is not there does not.
    WriteEnv("[GeneralSetting]\r\nstorage_type=nand\r\n");
    EXPECT_EQ(TLoaderAddrWarning(folder()), std::nullopt) << "absent is the default, no typo";
}

TEST(TLoaderDialog, EnteredTextGivesAddressAndFileText) {
    struct Case {
        const char* entered;
        std::uint32_t address;
        const char* fileText;
    } cases[] = {
        {"00001000", 0x1000, "0x00001000"},
        {"ABCDEF00", 0xABCDEF00, "0xabcdef00"},
        {"0000_100", 0x100, "0x00000100"},  // an empty place counts as 0
        {"0X00002000", 0x2000, "0x00002000"},
        {"0000zz00", 0, "0x00000000"},
        {"", 0, "0x00000000"},
    };
    for (const auto& c : cases) {
        // "0000_100" reads as 00000100 because the underscore is an unfilled place, whereas the
        // letters zz make the whole entry 0. The file text is always built from the parsed
        // address, as 0x and eight lower-case digits, so file and memory agree.
        const TLoaderDialogValue v = ParseTLoaderDialogText(c.entered);
        EXPECT_EQ(v.address, c.address) << c.entered;
        EXPECT_EQ(v.fileText, c.fileText) << c.entered;
    }
}

TEST_F(CommEnvTest, TLoaderDialogWriteReadsBackAsTheAddressInMemory) {
    // The is_nv_coalition line is there to show that writing the address keeps its neighbours.
    WriteEnv("[GeneralSetting]\r\nTLoaderAddr=0x00000000\r\nis_nv_coalition=1\r\n");
    const TLoaderDialogResult r = WriteTLoaderAddrFromDialog(folder(), "0000_100");
    EXPECT_TRUE(r.written);
    EXPECT_EQ(r.address, 0x100u);
    EXPECT_EQ(ReadTLoaderAddr(folder()), 0x100u);
    EXPECT_EQ(ReadNvCoalition(folder()), 1);
}

TEST_F(CommEnvTest, StorageTypeIsReadAsWritten) {
    for (const char* text : {"NAND", "nandflash", "emmc"}) {
        // Section and key are found in any letter case, and the blanks around the value are cut,
        // but the value keeps its own case.
        WriteEnv(std::string("[generalsetting]\r\nSTORAGE_TYPE = ") + text + " \r\n");
        EXPECT_EQ(ReadStorageType(folder()), text);
    }
}

TEST_F(CommEnvTest, PidListKeepsFileOrderAndOnlyWholeLinesThatFit) {
    // The blank line is skipped, and the list ends where the next section begins.
    WriteEnv("[PID_LIST]\r\nVID_1A86&PID_7523\r\n\r\nVID_0403&PID_6001\r\n[x]\r\n");
    EXPECT_EQ(ReadPidList(folder()),
              (std::vector<std::string>{"VID_1A86&PID_7523", "VID_0403&PID_6001"}));

    // 2000 lines of 17 characters plus separators exceed the 32767-character buffer.
    std::string text = "[PID_LIST]\r\n";
    for (int i = 0; i < 2000; ++i) text += "VID_1A86&PID_7523\r\n";
    WriteEnv(text);
    const auto lines = ReadPidList(folder());
    // Each entry takes 17 characters and one separator, and one character of the buffer is held
    // back: 32766 / 18 gives 1820 whole lines out of 2000.
    EXPECT_EQ(lines.size(), (kPidListChars - 1) / 18);
    // An entry cut short at the end of the buffer would be a wrong device ID, so it must be left
    // out.
    for (const auto& line : lines) ASSERT_EQ(line, "VID_1A86&PID_7523");
}

TEST_F(CommEnvTest, StartUpSettingsComeFromOneRead) {
    WriteEnv(
        "[ENVIRONMENT]\r\nVERSIONINFO=2\r\n[GeneralSetting]\r\nTLoaderAddr=0x800\r\n"
        "legacy_code_page= CP1252 \r\n");
    const CommEnvSettings s = ReadCommEnv(folder());
    EXPECT_EQ(s.language, Language::Chinese);
    EXPECT_EQ(s.tloaderAddr, 0x800u);
    EXPECT_EQ(s.legacyCodePage, "CP1252");
    // An empty code page counts as a missing one and gives the default.
    WriteEnv("[GeneralSetting]\r\nlegacy_code_page=\r\n");
    EXPECT_EQ(ReadLegacyCodePage(folder()), "GBK");
}

TEST_F(CommEnvTest, ReplyModeIsTheDefaultUnlessFastRepliesIsOne) {
    // Only the value 1 in the ENVIRONMENT section turns fast replies on; 2 does not. The gap is
    // read on its own, so 50 is kept even when fast is off, while 0 and 5000 are refused in favour
    // of 20.
    struct Case {
        std::string env;
        bool fast;
        int gapMs;
    };
    const std::vector<Case> cases = {
        {"", false, 20},
        {"[ENVIRONMENT]\r\nFastReplies=1\r\n", true, 20},
        {"[ENVIRONMENT]\r\nFastReplies=2\r\nReplyGapMs=50\r\n", false, 50},
        {"[environment]\r\nfastreplies = 1 \r\nReplyGapMs=100\r\n", true, 100},
        {"[ENVIRONMENT]\r\nFastReplies=1\r\nReplyGapMs=0\r\n", true, 20},
        {"[ENVIRONMENT]\r\nFastReplies=1\r\nReplyGapMs=5000\r\n", true, 20},
        {"[GeneralSetting]\r\nFastReplies=1\r\n", false, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env);
        WriteEnv(c.env);
        const ReplyMode mode = ReadReplyMode(folder());
        EXPECT_EQ(mode.fast, c.fast);
        EXPECT_EQ(mode.gapMs, c.gapMs);
        // The combined reader has to agree with the single one.
        EXPECT_EQ(ReadCommEnv(folder()).replyMode.fast, c.fast);
    }
}

}  // namespace
}  // namespace vz
