/*
 * Checks the ini parser, the text it writes back and the functions that work directly on a file.
 * IniDocument is parsed from text, searched or changed in memory and turned back into text with
 * CRLF line ends; the profile functions wrap a load, one action and, for changes, a save. Lookups
 * ignore letter case and use the first section of a name. Comments and unknown lines survive a
 * rewrite.
 */
#include "config/ini_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace vz {
namespace {

using test::ReadText;
using test::TempDir;
using test::WriteFile;

TEST(IniRead, NamesMatchWithoutCaseAndBlanksAreTrimmed) {
    const IniDocument doc = IniDocument::Parse(
        "  [ GeneralSetting ]  \r\n"
        "  TLoaderAddr  =  0x1000  \r\n"
        "quoted=\"  kept blanks  \"\r\n"
        "half=\"open\r\n"
        "noequals\r\n"
        "[generalsetting]\r\n"
        "second=2\r\n"
        "tloaderaddr=5\r\n");
    EXPECT_TRUE(doc.HasSection("GENERALSETTING"));
    // The second section has tloaderaddr=5, but the first section of that name decides, so the
    // answer is 0x1000.
    EXPECT_EQ(doc.Get("generalsetting", "tloaderaddr"), "0x1000");
    // A pair of quotes is removed and protects the blanks inside; a quote with no partner is
    // ordinary text and stays.
    EXPECT_EQ(doc.GetString("GeneralSetting", "quoted"), "  kept blanks  ");
    EXPECT_EQ(doc.GetString("GeneralSetting", "half"), "\"open");
    // Only the first section of a name is read, and a key without '=' has no value.
    EXPECT_EQ(doc.Get("GeneralSetting", "second"), std::nullopt);
    EXPECT_EQ(doc.Get("GeneralSetting", "noequals"), std::nullopt);
    EXPECT_EQ(doc.Get("Missing", "x"), std::nullopt);
    EXPECT_EQ(doc.GetString("GeneralSetting", "missing"), "");
}

TEST(IniRead, LfOnlyAndMixedLineEndsAreLines) {
    // The last line has no line end and must still be read.
    const IniDocument doc = IniDocument::Parse("[a]\nx=1\r\ny=2\n[b]\nz=3");
    EXPECT_EQ(doc.GetInt("a", "y", 0), 2);
    EXPECT_EQ(doc.GetInt("b", "z", 0), 3);
}

TEST(IniRead, ValuesAreCutAt259CharactersNeverInsideACharacter) {
    std::string ascii(300, 'a');
    std::string chinese;
    for (int i = 0; i < 300; ++i) chinese += "中";
    const IniDocument doc = IniDocument::Parse("[s]\r\na=" + ascii + "\r\nc=" + chinese +
                                               "\r\nshort=" + std::string(259, 'b') + "\r\n");
    EXPECT_EQ(doc.GetString("s", "a"), std::string(259, 'a'));
    const std::string cut = doc.GetString("s", "c");
    // The limit counts characters, not bytes: 259 characters of three bytes each make 777 bytes. A
    // cut by bytes could split a character and leave invalid UTF-8.
    EXPECT_EQ(cut.size(), 259u * 3);
    EXPECT_EQ(cut.substr(0, 3), "中");
    // A value of exactly 259 characters is at the limit and stays whole.
    EXPECT_EQ(doc.GetString("s", "short"), std::string(259, 'b'));
}

// Only a blank text gives nullopt. Digits are read up to the first character that does not fit, so
// "0x1g" is 1 and "abc", with no digits, is 0. Large values wrap to 32 bits: 4294967297 is 2^32 +
// 1 and gives 1.
TEST(IniRead, ProfileIntegersParseCStyle) {
    struct Case {
        const char* text;
        std::optional<std::int32_t> value;
    } cases[] = {
        {"", std::nullopt}, {"   ", std::nullopt},
        {"4096", 4096},     {"0x1000", 4096},
        {"0X1000", 4096},   {"  -12", -12},
        {"+7", 7},          {"12abc", 12},
        {"0x1g", 1},        {"0x", 0},
        {"abc", 0},         {"0x80000000", INT32_MIN},
        {"0xFFFFFFFF", -1}, {"4294967297", 1},  // wraps modulo 2^32
        {"-0x10", -16},     {"010", 10},        // no octal
    };
    for (const auto& c : cases) EXPECT_EQ(ParseProfileInt(c.text), c.value) << '"' << c.text << '"';

    const IniDocument doc = IniDocument::Parse("[s]\r\nempty=\r\nword=abc\r\nhex=0x10\r\n");
    EXPECT_EQ(doc.GetInt("s", "empty", 9), 9);
    EXPECT_EQ(doc.GetInt("s", "missing", 9), 9);
    // The default stands in for a missing or empty value only; a word is read as 0, not 9.
    EXPECT_EQ(doc.GetInt("s", "word", 9), 0);
    EXPECT_EQ(doc.GetInt("S", "HEX", 9), 16);
}

TEST(IniRead, WholeSectionGivesItsLinesInOrder) {
    const IniDocument doc = IniDocument::Parse(
        "[PID_LIST]\r\n"
        "VID_1A86&PID_7523\r\n"
        "; a comment\r\n"
        "\r\n"
        "  key = value  \r\n"
        "VID_0403&PID_6001\r\n"
        "[other]\r\n"
        "x=1\r\n");
    // Lines without '=' count as entries here, although Get finds no value for them. Comments and
    // blank lines are left out, and only the outer blanks of a line are cut.
    EXPECT_EQ(doc.GetSection("pid_list"),
              (std::vector<std::string>{"VID_1A86&PID_7523", "key = value", "VID_0403&PID_6001"}));
    EXPECT_TRUE(doc.GetSection("none").empty());
}

TEST(IniWrite, SetReplacesAddsAndKeepsEverythingElse) {
    IniDocument doc = IniDocument::Parse(
        "; top comment\n"
        "[GeneralSetting]\n"
        "; keep me\n"
        "TLoaderAddr=0x0\n"
        "storage_type=nand\n"
        "\n"
        "[PID_LIST]\n"
        "VID_1A86&PID_7523\n");
    // The existing line is replaced where it stands, and its key keeps the spelling of the file.
    doc.Set("generalsetting", "tloaderaddr", "0x00001000");
    // A new key goes after the last filled line of its section, before the blank line that
    // separates it from the next one.
    doc.Set("GeneralSetting", "is_nv_coalition", "1");
    // A section that does not exist yet is added at the end, after a blank line.
    doc.Set("ENVIRONMENT", "VERSIONINFO", "2");
    EXPECT_EQ(doc.ToText(),
              "; top comment\r\n"
              "[GeneralSetting]\r\n"
              "; keep me\r\n"
              "TLoaderAddr=0x00001000\r\n"
              "storage_type=nand\r\n"
              "is_nv_coalition=1\r\n"
              "\r\n"
              "[PID_LIST]\r\n"
              "VID_1A86&PID_7523\r\n"
              "\r\n"
              "[ENVIRONMENT]\r\n"
              "VERSIONINFO=2\r\n");
}

TEST(IniWrite, AValueStaysOnItsLine) {
    IniDocument doc;
    // Each CR or LF becomes one blank, so the CRLF after the a turns into two. Left as they are,
    // the breaks would start a new section when the file is read again.
    doc.Set("s", "k", "a\r\n[evil]\nx=1");
    EXPECT_FALSE(doc.HasSection("evil"));
    const IniDocument again = IniDocument::Parse(doc.ToText());
    EXPECT_FALSE(again.HasSection("evil"));
    EXPECT_EQ(again.GetString("s", "k"), "a  [evil] x=1");
}

// Found by fuzzing: a second byte-order mark opened the first line, and the text written back
// lost the first mark, so the line turned into a section header on the next read.
TEST(IniWrite, TextWrittenBackReadsAsItWasRead) {
    const std::string bom = "\xEF\xBB\xBF";
    // Parsing takes off one mark. The second stays part of the first line, which therefore does
    // not begin with a bracket and is no header.
    const IniDocument doc = IniDocument::Parse(bom + bom + "[FileIndex0]\r\nfilename=a\r\n");
    EXPECT_FALSE(doc.HasSection("FileIndex0"));
    const IniDocument again = IniDocument::Parse(doc.ToText());
    EXPECT_FALSE(again.HasSection("FileIndex0"));
    EXPECT_EQ(again.ToText(), doc.ToText());
}

TEST(IniWrite, DeleteSectionRemovesEverySectionOfTheName) {
    // The two sections differ in letter case and have another between them, so the delete has to
    // go through the whole document.
    IniDocument doc = IniDocument::Parse(
        "[FileIndex0]\nfilename=a\n[keep]\nx=1\n[fileindex0]\nfilename=b\n[FileIndex1]\nfilename="
        "c\n");
    doc.DeleteSection("FILEINDEX0");
    EXPECT_FALSE(doc.HasSection("FileIndex0"));
    EXPECT_EQ(doc.ToText(), "[keep]\r\nx=1\r\n[FileIndex1]\r\nfilename=c\r\n");
    EXPECT_EQ(doc.SectionNames(), (std::vector<std::string>{"keep", "FileIndex1"}));
    // The name can be used again after the delete, and neither old filename comes back.
    doc.Set("FileIndex0", "filename", "new");
    EXPECT_EQ(doc.GetString("fileindex0", "filename"), "new");
}

TEST(IniFile, MissingFileReadsAsDefaultsAndWritesCreateIt) {
    TempDir dir;
    const std::string path = dir.File("new.ini");
    EXPECT_EQ(ReadProfileString("a", "b", path), "");
    EXPECT_EQ(ReadProfileInt("a", "b", 7, path), 7);
    // Having nothing to delete counts as success.
    EXPECT_TRUE(DeleteProfileSection("a", path));
    EXPECT_FALSE(std::filesystem::exists(path)) << "deleting must not create the file";
    EXPECT_TRUE(WriteProfileString("a", "b", "中文", path));
    EXPECT_EQ(ReadText(path), "[a]\r\nb=中文\r\n");
    EXPECT_EQ(ReadProfileString("A", "B", path), "中文");
}

TEST(IniFile, EncodingsOnDiskAreReadAndWrittenBackAsUtf8) {
    TempDir dir;
    const std::string bom = dir.File("bom.ini");
    WriteFile(bom, "\xEF\xBB\xBF[s]\nk=中\n");
    EXPECT_EQ(ReadProfileString("s", "k", bom), "中");
    ASSERT_TRUE(WriteProfileString("s", "n", "1", bom));
    // The byte-order mark is kept, and the LF line ends of the original become CRLF throughout.
    EXPECT_EQ(ReadText(bom), "\xEF\xBB\xBF[s]\r\nk=中\r\nn=1\r\n");

    const std::string gbk = dir.File("gbk.ini");
    WriteFile(gbk, "[s]\r\nk=\xD6\xD0\xCE\xC4\r\n");
    EXPECT_EQ(ReadProfileString("s", "k", gbk), "中文");
    ASSERT_TRUE(WriteProfileString("s", "n", "1", gbk));
    // Saving converts the whole file, not just the added line, so the text never mixes GBK and
    // UTF-8.
    EXPECT_EQ(ReadText(gbk), "[s]\r\nk=中文\r\nn=1\r\n");

    const std::string bad = dir.File("bad.ini");
    // These bytes are valid neither as UTF-8 nor as GBK. Each becomes one U+FFFD, and the CR after
    // 0x81 is not swallowed as its trail byte, so the line for n is still found.
    WriteFile(bad, "[s]\r\nk=\xFF\x81\r\nn=2\r\n");
    EXPECT_EQ(ReadProfileString("s", "k", bad), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(ReadProfileInt("s", "n", 0, bad), 2);
}

TEST(IniFile, UnreadableFileIsNeverReplacedAndFailedSavesLeaveNoTrace) {
    TempDir dir;
    const std::string folder = dir.File("is_a_folder.ini");
    std::filesystem::create_directory(folder);
    // A write has to read the old content first. If a failed read passed for an empty file, the
    // save would replace whatever is there.
    EXPECT_FALSE(WriteProfileString("s", "k", "v", folder));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_FALSE(IniDocument::TryLoad(folder).has_value());

    // The folders on the way are missing, and a write reports failure instead of creating them.
    EXPECT_FALSE(WriteProfileString("s", "k", "v", dir.File("no/such/folder/x.ini")));

    const std::string path = dir.File("x.ini");
    ASSERT_TRUE(WriteProfileString("s", "k", "v", path));
    // The second save replaces a file that already exists.
    ASSERT_TRUE(WriteProfileString("s", "k", "w", path));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) {
        ++entries;
    }
    // The two entries are the folder made above and x.ini; a leftover temporary file would be a
    // third.
    EXPECT_EQ(entries, 2u) << "temporary files left behind";
}

TEST(IniFile, HugeValueLineIsReadButOnly259CharactersAreSeen) {
    TempDir dir;
    const std::string path = dir.File("huge.ini");
    std::string text = "[s]\r\nbig=";
    // 32 << 20 is 33554432 characters on one line.
    text.append(32u << 20, 'x');
    text += "\r\nafter=1\r\n";
    WriteFile(path, text);
    const IniDocument doc = IniDocument::Load(path);
    EXPECT_EQ(doc.GetString("s", "big"), std::string(259, 'x'));
    // The key after the huge line shows that the line is read to its end and not broken into
    // several.
    EXPECT_EQ(doc.GetInt("s", "after", 0), 1);
}

TEST(IniFile, ConfigFilesLiveInTheConfigFolder) {
    EXPECT_EQ(ConfigFilePath("/opt/vz", "CommEnv.ini"), "/opt/vz/config/CommEnv.ini");
}

}  // namespace
}  // namespace vz
