#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "catalogue/message_catalogue.h"
#include "support/platform_skip.h"
#include "support/temp_dir.h"

namespace vz {
namespace {

// Our own texts are numbered from 900; raise this when adding one, and keep the numbers
// below it that are reserved but not used yet in kUnusedOwnTexts.
constexpr int kLastOwnText = 919;
constexpr int kUnusedOwnTexts[] = {910, 911, 912, 913, 914, 915, 916, 918};
// Our other texts, a range per feature; each range is used without gaps.
struct TextRange {
    int first, last;
};
constexpr TextRange kOwnRanges[] = {
    {940, 941},    // the upload and merge views
    {960, 968},    // the device protocol
    {980, 999},    // the file and format checks
    {1000, 1011},  // the production line
    {1020, 1027},  // the fast reply mode and the verification after write
    {1030, 1068},  // the host checks (doctor) and their hints
    {1090, 1091},  // the jobs' own failure lines
    {1100, 1102},  // the command sequence's failures that no reply rule names
    {1110, 1110},  // the private work folders of the jobs
    {1130, 1132},  // the facts of failures and the records file
    {1210, 1221},  // the desktop program's session results, its stop question and the login's wait
    {1150, 1157},  // the refusal of an output that is an input, port and file reasons, configuration typos
    {1250, 1262},  // the desktop program's resident TBoot, filled write lines, help documents and editors
    {1290, 1319},  // the production-line view
    {1360, 1366},  // the per-user program folder's copies
};

std::size_t OwnRangeSizes() {
    std::size_t total = 0;
    for (const TextRange& r : kOwnRanges) total += static_cast<std::size_t>(r.last - r.first + 1);
    return total;
}

std::set<int> ExpectedNumbers() {
    std::set<int> ids;
    auto range = [&ids](int first, int last) {
        for (int id = first; id <= last; ++id) ids.insert(id);
    };
    range(100, 403);
    for (int id : {32772, 32773, 32776, 32777, 32783, 32784, 32788, 32790, 32791}) ids.insert(id);
    range(32795, 32819);
    for (int id : {32825, 32839, 32840, 32859, 32860, 57344, 57345}) ids.insert(id);
    range(57600, 57604);
    range(57616, 57637);
    range(57640, 57644);
    range(57648, 57653);
    for (int id : {57664, 57665, 57680, 57681}) ids.insert(id);
    range(59136, 59141);
    ids.insert(59393);
    range(61184, 61190);
    for (int id : {61202, 61203, 61215}) ids.insert(id);
    range(900, kLastOwnText);
    for (int id : kUnusedOwnTexts) ids.erase(id);
    for (const TextRange& r : kOwnRanges) range(r.first, r.last);
    return ids;
}

std::set<int> NumbersOf(Language language) {
    std::set<int> ids;
    for (const auto& entry : CatalogueEntries(language)) ids.insert(entry.id);
    return ids;
}

// printf conversions in order, "%%" left out.
std::vector<std::string> Conversions(std::string_view text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        std::size_t j = i + 1;
        while (j < text.size() &&
               std::string_view("-+ #0123456789.hlLzjt").find(text[j]) != std::string_view::npos) {
            ++j;
        }
        if (j == text.size()) {
            out.push_back(std::string(text.substr(i)));
            break;
        }
        if (text[j] != '%') out.push_back(std::string(text.substr(i, j - i + 1)));
        i = j;
    }
    return out;
}

TEST(Catalogue, HoldsExactlyTheNumberedEntriesInBothLanguages) {
    const auto expected = ExpectedNumbers();
    ASSERT_EQ(expected.size(),
              404u + (kLastOwnText - 899) - std::size(kUnusedOwnTexts) + OwnRangeSizes());
    EXPECT_EQ(NumbersOf(Language::Chinese), expected);
    EXPECT_EQ(NumbersOf(Language::English), expected);
    for (Language language : {Language::Chinese, Language::English}) {
        const auto table = CatalogueEntries(language);
        for (std::size_t i = 1; i < table.size(); ++i) {
            EXPECT_LT(table[i - 1].id, table[i].id);
        }
        for (const auto& entry : table) EXPECT_FALSE(entry.text.empty()) << entry.id;
    }
}

TEST(Catalogue, LooksUpTextsByNumberVerbatim) {
    struct Case {
        int id;
        Language language;
        const char* text;
    } cases[] = {
        {221, Language::Chinese, "交互协议不支持并发，请等待或手动结束当前运行中任务后重试！"},
        {354, Language::Chinese, "验证多Bin文件的完整性..."},
        {397, Language::Chinese, "错误码%d：%s"},
        {32840, Language::Chinese, "%s不存在！"},
        {346, Language::Chinese, "必须选择TLoader、TBoot和Partition!"},
        {103, Language::Chinese, "Vezodeviru"},
        {57345, Language::Chinese, "就绪"},
        {372, Language::Chinese, "compat_write [partition] [offset] [size]命令中的分区名无效"},
        // Escapes, and blanks at the ends of a text, survive the build.
        {190, Language::Chinese, "分区表对比出错，但NV分区一致，是否继续? "},
        {226, Language::Chinese, "一次只能下载一个多bin合一文件，\r\n  请删除多余的多bin合一文件"},
        {32818, Language::Chinese, " \n开始"},
        {32859, Language::Chinese, " "},
        {221, Language::English,
         "The protocol cannot run two tasks at once. Wait, or stop the running task, and try "
         "again!"},
        {397, Language::English, "Error code %d: %s"},
        {32840, Language::English, "%s does not exist!"},
        {103, Language::English, "Vezodeviru"},
        {32818, Language::English, " \nStart"},
        {900, Language::English, "%s is longer than %d characters and does not fit its field"},
        {59137, Language::English, "CAP"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CatalogueText(c.id, c.language), c.text) << c.id;
    }
}

TEST(Catalogue, MissingNumberGivesEmptyText) {
    for (int id :
         {-1, 0, 99, 404, 899, kLastOwnText + 1, 32774, 32820, 57343, 61216, 65535, 70000}) {
        EXPECT_EQ(CatalogueText(id, Language::Chinese), "") << id;
        EXPECT_EQ(CatalogueText(id, Language::English), "") << id;
    }
}

TEST(Catalogue, TranslationKeepsPlaceholdersInOrder) {
    for (const auto& entry : CatalogueEntries(Language::Chinese)) {
        EXPECT_EQ(Conversions(entry.text), Conversions(CatalogueText(entry.id, Language::English)))
            << entry.id;
    }
    EXPECT_EQ(Conversions(Msg(msg::kSizeMegabytes, Language::Chinese)),
              (std::vector<std::string>{"%.2f", "%u"}));
}

TEST(Catalogue, CommandPromptsHavePromptAndTooltip) {
    for (Language language : {Language::Chinese, Language::English}) {
        for (const auto& entry : CatalogueEntries(language)) {
            if (entry.id < 32772 || entry.id > 32839) continue;
            EXPECT_EQ(std::count(entry.text.begin(), entry.text.end(), '\n'), 1) << entry.id;
        }
    }
}

TEST(Catalogue, ActiveLanguageSelectsTheTable) {
    EXPECT_EQ(CurrentLanguage(), Language::Chinese);
    EXPECT_EQ(MsgF(msg::kErrorCodeLine, 554, "x"), "错误码554：x");
    EXPECT_EQ(MsgF(msg::kSizeMegabytes, 3.0, 3145728u), "3.00 MB (3145728 字节)");

    SetLanguage(Language::English);
    EXPECT_EQ(CurrentLanguage(), Language::English);
    EXPECT_EQ(Msg(msg::kTaskAlreadyRunning), Msg(msg::kTaskAlreadyRunning, Language::English));
    EXPECT_EQ(MsgF(msg::kDoesNotExist, "a.bin"), "a.bin does not exist!");

    SetLanguage(Language::Chinese);
    EXPECT_EQ(MsgF(msg::kDoesNotExist, "a.bin"), "a.bin不存在！");
    EXPECT_EQ(CatalogueText(899, CurrentLanguage()), "");
}

// Runs the table generator on a Chinese string file; the English one is always valid.
int RunGenerator(const test::TempDir& dir, std::string_view chinese, std::string* output) {
    test::WriteFile(dir.File("zh.txt"), chinese);
    test::WriteFile(dir.File("en.txt"), "100\tok\n");
    const std::string command = std::string("\"") + VZ_CMAKE_COMMAND + "\" -DOUTPUT=\"" +
                                dir.File("out.cpp") + "\" -DCHINESE=\"" + dir.File("zh.txt") +
                                "\" -DENGLISH=\"" + dir.File("en.txt") + "\" -P \"" +
                                VZ_EMBED_SCRIPT + "\" 2>&1";
    int status = -1;
    *output = test::RunCapture(command, &status);
    return status;
}

TEST(CatalogueGenerator, KeepsEveryByteOfATranslatorsFile) {
    VZ_LINUX_ONLY("runs cmake through sh");
    test::TempDir dir;
    std::string log;
    // BOM, CRLF line ends, comments, blank lines and the characters CMake lists treat specially.
    const std::string file =
        "\xEF\xBB\xBF# comment\r\n\r\n7\ta;[b]\\\\c\\td\r\n   \n5\t\xE5\xB0\xB1 \n";
    ASSERT_EQ(RunGenerator(dir, file, &log), 0) << log;
    const std::string out = test::ReadText(dir.File("out.cpp"));
    const auto five = out.find("{5, std::string_view(\"\\xe5\\xb0\\xb1\\x20\")}");
    const auto seven =
        out.find("{7, std::string_view(\"\\x61\\x3b\\x5b\\x62\\x5d\\x5c\\x63\\x09\\x64\")}");
    ASSERT_NE(five, std::string::npos) << out;
    ASSERT_NE(seven, std::string::npos) << out;
    EXPECT_LT(five, seven);
}

TEST(CatalogueGenerator, StopsTheBuildOnAMalformedLine) {
    VZ_LINUX_ONLY("runs cmake through sh");
    struct Case {
        const char* file;
        const char* message;
    } cases[] = {
        {"100\tone\n100\ttwo\n", "zh.txt:2: number 100 already given on line 1"},
        {"100\tone\n101 two\n", "zh.txt:2: expected <number><TAB><text>"},
        {"100\tC:\\data\n", "zh.txt:1: unknown escape"},
        {"70000\tx\n", "zh.txt:1: number 70000 is outside"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        std::string log;
        EXPECT_NE(RunGenerator(dir, c.file, &log), 0) << c.file;
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
    }
}

// Only the generated names make message ids: a bare number cannot reach Msg.
static_assert(!std::is_constructible_v<MessageId, int>);
static_assert(!std::is_convertible_v<int, MessageId>);

TEST(MessageNames, ReachTheirTextsAndNoneGivesNothing) {
    EXPECT_EQ(msg::kUserQuit.number(), 114);
    EXPECT_EQ(Msg(msg::kUserQuit, Language::Chinese), "用户退出");
    EXPECT_EQ(Msg(msg::kUserQuit, Language::English), "Stopped by the user");
    EXPECT_FALSE(MessageId{});
    EXPECT_EQ(Msg(MessageId{}), "");
}

// Runs the names generator on a small string file and names file.
int RunNamesGenerator(const test::TempDir& dir, std::string_view names, std::string* output) {
    test::WriteFile(dir.File("zh.txt"), "100\tone\n101\ttwo\n");
    test::WriteFile(dir.File("names.txt"), names);
    const std::string command = std::string("\"") + VZ_CMAKE_COMMAND + "\" -DOUTPUT=\"" +
                                dir.File("names.h") + "\" -DSTRINGS=\"" + dir.File("zh.txt") +
                                "\" -DNAMES=\"" + dir.File("names.txt") + "\" -P \"" +
                                VZ_NAMES_SCRIPT + "\" 2>&1";
    int status = -1;
    *output = test::RunCapture(command, &status);
    return status;
}

TEST(MessageNamesGenerator, WritesOneConstantPerNumber) {
    VZ_LINUX_ONLY("runs cmake through sh");
    test::TempDir dir;
    std::string log;
    ASSERT_EQ(RunNamesGenerator(dir, "# names\n100\tFirst\r\n\n101\tSecond2\n", &log), 0) << log;
    const std::string out = test::ReadText(dir.File("names.h"));
    EXPECT_NE(out.find("kFirst = detail::MessageIdMint::Of(100);"), std::string::npos) << out;
    EXPECT_NE(out.find("kSecond2 = detail::MessageIdMint::Of(101);"), std::string::npos) << out;
}

TEST(MessageNamesGenerator, StopsTheBuildWhenNamesAndTextsDisagree) {
    VZ_LINUX_ONLY("runs cmake through sh");
    struct Case {
        const char* names;
        const char* message;
    } cases[] = {
        {"100\tFirst\n", "message 101 of"},
        {"100\tFirst\n101\tSecond\n102\tThird\n", "names.txt:3: number 102 has no text"},
        {"100\tFirst\n101\tFirst\n", "names.txt:2: name First already given on line 1"},
        {"100\tFirst\n100\tOther\n101\tSecond\n", "names.txt:2: number 100 already named"},
        {"100\tfirst\n101\tSecond\n", "names.txt:1: expected <number><TAB><Name>"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        std::string log;
        EXPECT_NE(RunNamesGenerator(dir, c.names, &log), 0) << c.names;
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
    }
}

}  // namespace
}  // namespace vz
