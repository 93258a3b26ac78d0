/*
 * Checks the tool runner and the folder helpers against real processes and files in temporary
 * folders. Small shell scripts written on the spot show how RunToolBatch passes arguments and
 * turns exit codes and start failures into results. The folder helpers are tried on read-only
 * entries, hidden files and symbolic links. ShippedToolsTest then copies the real JFFS2 scripts
 * into a program folder layout and runs them in round trips: split and merge, pack and extract.
 * Its relative paths start from the folder of the script that is run.
 */
#include "jobs/tool_runner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "catalogue/message_catalogue.h"
#include "platform/program_path.h"
#include "support/message_number.h"
#include "support/recording_reporter.h"
#include "support/temp_dir.h"

namespace vz {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::ReadText;
using test::TempDir;
using test::WriteFile;

// RecordingReporter drops captions and icons, which these tests are about.
struct BoxReporter : Reporter {
    struct Box {
        std::string text;
        MessageIcon icon;
        std::string caption;
    };
    std::vector<Box> boxes;
    void ProgressBegin() override {}
    void Progress(int) override {}
    void ProgressEnd() override {}

  protected:
    void OnLog(std::string_view, LineMode) override {}
    bool OnQuestion(std::string_view, MessageIcon, std::string_view) override { return false; }
    void OnMessage(std::string_view text, MessageIcon icon, std::string_view caption) override {
        // The views may end with the call, so the texts are copied into the box.
        boxes.push_back({std::string(text), icon, std::string(caption)});
    }
};

// The interpreter line and the execute bit are both needed to start the script; the start failure
// test below leaves out one or the other on purpose.
void WriteScript(const std::string& path, const std::string& body) {
    WriteFile(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
}

// Gives the mode of the entry itself, so a symbolic link is not followed to its target.
fs::perms Perms(const std::string& path) {
    return fs::symlink_status(path).permissions();
}

TEST(ToolRunnerTest, ExitCodeIsTheResult) {
    TempDir dir;
    // 255 is the highest status a process can exit with, so -1 cannot be mistaken for one. The
    // last script kills its own shell and so leaves no exit code at all.
    const std::pair<const char*, int> cases[] = {
        {"exit 0\n", 0}, {"exit 3\n", 3}, {"exit 255\n", 255}, {"kill -9 $$\n", -1}};
    for (const auto& [body, expected] : cases) {
        WriteScript(dir.File("tool.sh"), body);
        BoxReporter reporter;
        EXPECT_EQ(RunToolBatch(reporter, dir.File("tool.sh"), {}, dir.path()), expected) << body;
        // A tool that ran and failed shows no box; telling the user is left to the caller, which
        // has the code.
        EXPECT_TRUE(reporter.boxes.empty());
    }
}

TEST(ToolRunnerTest, StartFailureShowsTheShellTextAndGivesMinusOne) {
    TempDir dir;
    WriteFile(dir.File("plain.sh"), "#!/bin/sh\nexit 0\n");
    // The content is fine but the execute bit is missing, which the system refuses as access
    // denied.
    fs::permissions(dir.File("plain.sh"), fs::perms::owner_read | fs::perms::owner_write);
    // Executable but without an interpreter line: the system cannot run it, and the runner must
    // not hand it to a shell instead.
    WriteFile(dir.File("noshebang"), "exit 0\n");
    fs::permissions(dir.File("noshebang"), fs::perms::owner_all);
    WriteScript(dir.File("ok.sh"), "exit 0\n");
    struct Case {
        std::string script;
        std::string folder;
        int message;
    };
    // In the fourth case a plain file stands where a folder should be, so it is the path that is
    // not found, not the file. The last case has a good script and a missing working folder, which
    // gives the same text.
    const Case cases[] = {
        {dir.File("missing.sh"), dir.path(), 289},          // 文件找不到
        {dir.File("plain.sh"), dir.path(), 292},            // 访问被拒绝
        {dir.File("noshebang"), dir.path(), 291},           // EXE文件无效
        {dir.File("plain.sh") + "/x.sh", dir.path(), 290},  // 路径找不到
        {dir.File("ok.sh"), dir.File("no-such-folder"), 290},
    };
    for (const auto& c : cases) {
        BoxReporter reporter;
        EXPECT_EQ(RunToolBatch(reporter, c.script, {}, c.folder), -1) << c.script;
        ASSERT_EQ(reporter.boxes.size(), 1u) << c.script;
        EXPECT_EQ(reporter.boxes[0].text, test::MsgNo(c.message)) << c.script;
        // Two empty texts would compare equal above, so a missing catalogue entry has to be caught
        // here.
        EXPECT_FALSE(reporter.boxes[0].text.empty());
        EXPECT_EQ(reporter.boxes[0].caption, "Vezodeviru");
        EXPECT_EQ(reporter.boxes[0].icon, MessageIcon::Information);
    }
}

TEST(ToolRunnerTest, ArgumentsArriveUnchangedInTheWorkingFolder) {
    TempDir dir;
    fs::create_directory(dir.File("work"));
    // Each argument is written with a NUL after it. An argument cannot contain a NUL, so empty
    // ones and those with a line break stay distinct.
    WriteScript(dir.File("tool.sh"),
                "for a; do printf '%s\\0' \"$a\"; done > args.bin\npwd > pwd.txt\n");
    // Each of these would be changed by a shell that parsed the command line: blanks would split
    // it, the star would expand, the substitution would run and the empty argument would vanish.
    const std::vector<std::string> args = {
        "a b", "it's \"quoted\"", ";rm -rf \"$HOME\"", "$(touch pwned)", "",
        "*",   "..\\..\\x",       "line\nbreak",       "中文 名"};
    NullReporter reporter;
    ASSERT_EQ(RunToolBatch(reporter, dir.File("tool.sh"), args, dir.File("work")), 0);
    std::string expected;
    // The character is appended as such; the string literal "\0" would add nothing, because it
    // ends at its first byte.
    for (const auto& a : args) expected += a + '\0';
    EXPECT_EQ(ReadText(dir.File("work/args.bin")), expected);
    // The temporary folder may itself be reached through a link, while the shell prints the
    // resolved path.
    EXPECT_EQ(ReadText(dir.File("work/pwd.txt")), fs::canonical(dir.File("work")).string() + "\n");
    // The command substitution among the arguments would have created this file in the working
    // folder.
    EXPECT_FALSE(fs::exists(dir.File("work/pwned")));
}

// A failed tool's log lies in the session's folder, which goes at the session's end: its last
// lines reach the log first, whole lines only.
TEST(ToolRunnerTest, ToolLogTailIsPostedInWholeLines) {
    TempDir dir;
    // An empty log text stands for a file that does not exist, which must post nothing. In the
    // last case the line of 5000 characters reaches back beyond the part that is read, so it is
    // dropped and only the whole line after it is posted. Each line gets the file name in front
    // and loses its line ending, CR included.
    struct Case {
        const char* name;
        std::string log;
        std::vector<std::string> lines;
    } cases[] = {
        {"missing", "", {}},
        {"short", "first\r\nsecond\n", {"t.log: first", "t.log: second"}},
        {"cut", std::string(5000, 'x') + "\nlast one\n", {"t.log: last one"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("t.log");
        fs::remove(path);
        if (!c.log.empty()) WriteFile(path, c.log);
        test::RecordingReporter reporter;
        PostToolLogTail(reporter, path);
        EXPECT_EQ(reporter.Logs(), c.lines);
    }
    std::string many;
    for (int i = 0; i < 30; ++i) many += "line " + std::to_string(i) + "\n";
    WriteFile(dir.File("t.log"), many);
    test::RecordingReporter reporter;
    PostToolLogTail(reporter, dir.File("t.log"), 3);
    EXPECT_EQ(reporter.Logs(),
              (std::vector<std::string>{"t.log: line 27", "t.log: line 28", "t.log: line 29"}));
}

TEST(ShellErrorTextTest, MapsTheTableAndNothingElse) {
    // Shell error code to message number. The message numbers do not follow the order of the
    // codes, so each pair is listed.
    const std::map<int, int> table = {{0, 288},  {2, 289},  {3, 290},  {5, 292},  {8, 299},
                                      {11, 291}, {26, 300}, {27, 293}, {28, 296}, {29, 295},
                                      {30, 294}, {31, 298}, {32, 297}};
    // The range runs past both ends of the table and over its gaps, such as 1 and 4, where the
    // text must be empty.
    for (int code = -1; code <= 40; ++code) {
        const auto it = table.find(code);
        EXPECT_EQ(ShellErrorText(code), it == table.end() ? "" : test::MsgNo(it->second)) << code;
    }
    EXPECT_EQ(ShellErrorText(2), "文件找不到");
    EXPECT_EQ(ShellErrorCode(std::make_error_code(std::errc::text_file_busy)), 26);
    EXPECT_EQ(ShellErrorCode(std::make_error_code(std::errc::filename_too_long)), 27);
    // An error without a code of its own becomes 0. The table has a text for 0, so such a failure
    // still shows something.
    EXPECT_EQ(ShellErrorCode(std::make_error_code(std::errc::resource_unavailable_try_again)), 0);
}

TEST(DeleteFolderTreeTest, DeletesReadOnlyEntriesButNothingBehindLinks) {
    TempDir dir;
    const std::string tree = dir.File("tree");
    fs::create_directories(tree + "/a/b/c");
    WriteFile(tree + "/top.bin", "x");
    WriteFile(tree + "/a/b/c/ro.bin", "read only");
    fs::permissions(tree + "/a/b/c/ro.bin", fs::perms::owner_read);
    // Without write permission on b, a user other than root cannot remove c from it. The deletion
    // has to restore the permission on folders, not just on files.
    fs::permissions(tree + "/a/b", fs::perms::owner_read | fs::perms::owner_exec);
    fs::create_directory(dir.File("outside"));
    WriteFile(dir.File("outside/keep.bin"), "keep");
    // Following this link would delete the contents of the outside folder; only the link may go.
    fs::create_directory_symlink(dir.File("outside"), tree + "/a/link-dir");
    fs::create_symlink(dir.File("outside/keep.bin"), tree + "/link-file");
    // A check that follows links would take this entry for missing and leave it behind, and then
    // the folder could not be removed.
    fs::create_symlink("no/such/target", tree + "/dangling");

    EXPECT_TRUE(DeleteFolderTree(tree));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(ReadText(dir.File("outside/keep.bin")), "keep");

    // Here the path given is itself a link: the link is removed and the folder behind it keeps its
    // file.
    fs::create_directory_symlink(dir.File("outside"), dir.File("alias"));
    EXPECT_TRUE(DeleteFolderTree(dir.File("alias")));
    // Looks at the link itself, because a plain exists would also be false for a link whose target
    // had been deleted.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.File("alias"))));
    EXPECT_EQ(ReadText(dir.File("outside/keep.bin")), "keep");

    // A missing path and a plain file are both refused, and the file is left where it is.
    EXPECT_FALSE(DeleteFolderTree(dir.File("missing")));
    EXPECT_FALSE(DeleteFolderTree(dir.File("outside/keep.bin")));
    EXPECT_TRUE(fs::exists(dir.File("outside/keep.bin")));
}

TEST(ClearFolderAttributesTest, ChangesOnlyDirectEntries) {
    TempDir dir;
    const auto ro = fs::perms::owner_read;
    fs::create_directory(dir.File("sub"));
    // One ordinary file, one hidden file and one file a level down, all read-only; only the first
    // may change.
    for (const char* name : {"a.bin", ".hidden", "sub/inner.bin"}) {
        WriteFile(dir.File(name), "x");
        fs::permissions(dir.File(name), ro);
    }
    TempDir outside;
    WriteFile(outside.File("target.bin"), "x");
    fs::permissions(outside.File("target.bin"), ro);
    // A second folder holds the harder entries: a link to a read-only file elsewhere, and a file
    // with no permissions at all.
    fs::create_directory(dir.File("f"));
    fs::create_symlink(outside.File("target.bin"), dir.File("f/link"));
    WriteFile(dir.File("f/b.bin"), "x");
    fs::permissions(dir.File("f/b.bin"), fs::perms::none);

    EXPECT_TRUE(ClearFolderAttributes(dir.path()));
    EXPECT_EQ(Perms(dir.File("a.bin")), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Perms(dir.File(".hidden")), ro);
    EXPECT_EQ(Perms(dir.File("sub/inner.bin")), ro);

    EXPECT_TRUE(ClearFolderAttributes(dir.File("f")));
    // The file had no bits set, so read permission must be given back too, not just write
    // permission.
    EXPECT_EQ(Perms(dir.File("f/b.bin")), fs::perms::owner_read | fs::perms::owner_write);
    // Changing the mode through a link acts on its target, so links have to be passed over.
    EXPECT_EQ(fs::status(outside.File("target.bin")).permissions(), ro);

    EXPECT_FALSE(ClearFolderAttributes(dir.File("missing")));
}

TEST(CopyFolderFilesTest, CopiesFilesReplacingOldOnes) {
    TempDir dir;
    fs::create_directory(dir.File("src"));
    fs::create_directory(dir.File("dst"));
    WriteFile(dir.File("src/a.bin"), "new a");
    WriteFile(dir.File("src/b.bin"), "");
    WriteFile(dir.File("src/.skip"), "x");
    // The old text is longer than the new one, so writing over it without truncating would leave
    // its tail.
    WriteFile(dir.File("dst/a.bin"), "old a, longer than the new one");
    WriteFile(dir.File("victim.bin"), "victim");
    // Writing through this link would empty victim.bin. The copy must replace the link with a
    // regular file of its own.
    fs::create_symlink(dir.File("victim.bin"), dir.File("dst/b.bin"));

    EXPECT_TRUE(CopyFolderFiles(dir.File("src"), dir.File("dst")));
    EXPECT_EQ(ReadText(dir.File("dst/a.bin")), "new a");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.File("dst/b.bin"))));
    EXPECT_EQ(ReadText(dir.File("dst/b.bin")), "");
    EXPECT_EQ(ReadText(dir.File("victim.bin")), "victim");
    // Hidden files are skipped, as ClearFolderAttributes does, and do not make the copy fail.
    EXPECT_FALSE(fs::exists(dir.File("dst/.skip")));

    // Neither folder is created on demand: a missing source and a missing destination are both
    // failures.
    EXPECT_FALSE(CopyFolderFiles(dir.File("missing"), dir.File("dst")));
    EXPECT_FALSE(CopyFolderFiles(dir.File("src"), dir.File("missing")));
}

TEST(CopyFolderFilesTest, StopsAtASubfolderKeepingWhatWasCopied) {
    TempDir dir;
    fs::create_directory(dir.File("src"));
    fs::create_directory(dir.File("dst"));
    for (const char* name : {"1.bin", "2.bin", "3.bin", "4.bin", "5.bin"}) {
        WriteFile(dir.File("src/") + name, name);
    }
    fs::create_directory(dir.File("src/sub"));
    std::vector<std::string> order;
    // The order of a directory listing is not specified, so it is read here first. The test relies
    // on the copy going through the unchanged folder in the same order.
    for (const auto& e : fs::directory_iterator(dir.File("src"))) {
        order.push_back(e.path().filename().string());
    }

    EXPECT_FALSE(CopyFolderFiles(dir.File("src"), dir.File("dst")));
    bool beforeSub = true;
    for (const auto& name : order) {
        if (name == "sub") {
            beforeSub = false;
            continue;
        }
        // Files listed before the subfolder stay copied and those after it are never reached. If
        // sub happens to come first, nothing is copied.
        EXPECT_EQ(fs::exists(dir.File("dst/" + name)), beforeSub) << name;
    }
    EXPECT_FALSE(fs::exists(dir.File("dst/sub")));
}

// The program folder layout of the tools, copied out of the build so the tools' logs and
// outputs stay in a temporary folder.
class ShippedToolsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* env = std::getenv("VZ_PROGRAM_DIR");
        // Without the variable, the tools are looked for in the program folder beside the one that
        // holds the test executable.
        const std::string program =
            env != nullptr ? env : platform::ExecutableFolder() + "/../program";
        // Both script folders lie two levels below the root, so ../../ in an argument leads back
        // to the root.
        extractDir_ = root_.File("imagefs_tool/jffs2_extract");
        packDir_ = root_.File("imagefs_tool/pack_image");
        fs::create_directories(extractDir_);
        fs::create_directories(packDir_);
        fs::create_directories(root_.File("config"));
        const std::string tools = program + "/imagefs_tool";
        ASSERT_TRUE(fs::exists(tools + "/pack_image/mkjffs2.sh")) << tools;
        fs::copy_file(tools + "/pack_image/mkjffs2.sh", packDir_ + "/mkjffs2.sh");
        fs::copy_file(tools + "/jffs2_extract/jffs2extract.sh", extractDir_ + "/jffs2extract.sh");
        // The scripts are required but this binary is optional; the flag lets the test go on
        // without the extraction part.
        haveExtractor_ = fs::exists(tools + "/jffs2_extract/vzjffs2x");
        if (haveExtractor_) {
            fs::copy_file(tools + "/jffs2_extract/vzjffs2x", extractDir_ + "/vzjffs2x");
        }
    }

    void WriteIni(const std::string& text) { WriteFile(root_.File("config/product.ini"), text); }

    // One script does three jobs, chosen by the mode. A split takes a file and the folder for the
    // pieces, a merge takes the folder and the file to rebuild, and mkjffs2 takes a tree and an
    // image. The result is the exit code of the script.
    int Pack(const std::string& mode, const std::string& source, const std::string& target) {
        return RunToolBatch(reporter_, packDir_ + "/mkjffs2.sh",
                            {source, mode, "../../config/product.ini", target, "mkjffs2.log"},
                            packDir_);
    }
    // The script puts the extracted tree into fs_1 under the given folder, not directly into it.
    int Extract(const std::string& out, const std::string& image) {
        return RunToolBatch(reporter_, extractDir_ + "/jffs2extract.sh",
                            {out, image, "jffs2extract.log"}, extractDir_);
    }

    TempDir root_;
    std::string extractDir_, packDir_;
    bool haveExtractor_ = false;
    test::RecordingReporter reporter_;
};

TEST_F(ShippedToolsTest, ScriptsAreExecutable) {
    for (const auto& script : {packDir_ + "/mkjffs2.sh", extractDir_ + "/jffs2extract.sh"}) {
        // The files are copies made in SetUp, so this holds only if the scripts in the build have
        // the execute bit and copy_file carried it over.
        EXPECT_NE(Perms(script) & fs::perms::owner_exec, fs::perms::none) << script;
    }
}

TEST_F(ShippedToolsTest, SplitAndMergeRestoreTheFile) {
    // The settings are deliberately uneven: mixed case in the section name, CR LF line ends,
    // blanks around one equals sign and a hexadecimal size. The script has to accept all of it.
    WriteIni("[ImageFS]\r\nlargefile_split_enable=yes\r\nlargefile_split_size = 0x1000\r\n");
    const std::string tree = root_.File("ap_imagefs_extract/fs_1");
    fs::create_directories(tree);
    // 3 * 4096 + 5 is 12293 bytes, which gives three full pieces and a fourth of 5 bytes.
    const auto data = test::RandomBytes(3 * 0x1000 + 5, 7);
    WriteFile(tree + "/ap_cpuap.bin", data);
    WriteFile(tree + "/ap_recovery.bin", "");

    const std::string treeArg = "../../ap_imagefs_extract/fs_1";
    // The mode arrives here with literal quotes around it and in the next call without them; the
    // script takes both forms.
    ASSERT_EQ(Pack("\"split,imagefs\"", treeArg + "/ap_cpuap.bin", treeArg), 0);
    ASSERT_EQ(Pack("split,imagefs", treeArg + "/ap_recovery.bin", treeArg), 0);
    // The split removes the whole file once its pieces are there.
    EXPECT_FALSE(fs::exists(tree + "/ap_cpuap.bin"));
    for (const char* piece : {"ap_cpuap.bin.000", "ap_cpuap.bin.001", "ap_cpuap.bin.002"}) {
        EXPECT_EQ(fs::file_size(tree + "/" + piece), 0x1000u) << piece;
    }
    EXPECT_EQ(fs::file_size(tree + "/ap_cpuap.bin.003"), 5u);
    EXPECT_FALSE(fs::exists(tree + "/ap_cpuap.bin.004"));
    // An empty file still gets one empty piece, so the merge has something to rebuild it from.
    EXPECT_EQ(fs::file_size(tree + "/ap_recovery.bin.000"), 0u);

    ASSERT_EQ(Pack("\"merge,imagefs\"", treeArg, treeArg + "/ap_cpuap.bin"), 0);
    ASSERT_EQ(Pack("\"merge,imagefs\"", treeArg, treeArg + "/ap_recovery.bin"), 0);
    EXPECT_EQ(ReadFile(tree + "/ap_cpuap.bin"), data);
    EXPECT_EQ(fs::file_size(tree + "/ap_recovery.bin"), 0u);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(tree)) left.push_back(e.path().filename());
    // Only the two rebuilt files are left, so the merge also removed the pieces.
    EXPECT_EQ(left.size(), 2u);

    // A whole file merges to itself; a file that is neither whole nor in pieces is a failure.
    EXPECT_EQ(Pack("\"merge,imagefs\"", treeArg, treeArg + "/ap_cpuap.bin"), 0);
    EXPECT_EQ(ReadFile(tree + "/ap_cpuap.bin"), data);
    EXPECT_NE(Pack("\"merge,imagefs\"", treeArg, treeArg + "/evb_cpuphy.bin"), 0);
    EXPECT_NE(Pack("\"split,imagefs\"", treeArg + "/evb_cpuphy.bin", treeArg), 0);
    // The log name was given without a folder, so the log lands in the working folder of the
    // script.
    EXPECT_TRUE(fs::exists(packDir_ + "/mkjffs2.log"));
}

TEST_F(ShippedToolsTest, SplitUsesTheDefaultPieceSizeAndRefusesABadOne) {
    WriteIni("");
    const std::string tree = root_.File("t");
    fs::create_directories(tree);
    // With no size in the settings, a piece holds 0x100000 bytes. One byte more must give a second
    // piece of a single byte.
    WriteFile(tree + "/ap_cpuap.bin", test::RandomBytes(0x100000 + 1, 3));
    ASSERT_EQ(Pack("split,imagefs", "../../t/ap_cpuap.bin", "../../t"), 0);
    EXPECT_EQ(fs::file_size(tree + "/ap_cpuap.bin.000"), 0x100000u);
    EXPECT_EQ(fs::file_size(tree + "/ap_cpuap.bin.001"), 1u);

    // Zero, a negative number, trailing text, a hexadecimal prefix without digits and a shell
    // command: none may be taken as a size.
    for (const char* size : {"0", "-5", "12k", "0x", "1;touch pwned"}) {
        WriteIni(std::string("[imagefs]\nlargefile_split_size=") + size + "\n");
        WriteFile(tree + "/x.bin", "data");
        EXPECT_NE(Pack("split,imagefs", "../../t/x.bin", "../../t"), 0) << size;
        // A refused split must leave its source whole, because a successful one deletes it.
        EXPECT_EQ(ReadText(tree + "/x.bin"), "data") << size;
    }
    // Had the setting been evaluated as shell text, the file would have appeared in the working
    // folder.
    EXPECT_FALSE(fs::exists(packDir_ + "/pwned"));
    EXPECT_NE(Pack("bogus", "../../t", "../../out.img"), 0);
}

// Lists both trees by relative path. Equal counts, together with each expected name being found,
// mean the same set of names. Entries are compared by their own type without following links:
// files by content, links by the text of their target, and folders by presence alone. A fatal
// failure leaves only this function, not the calling test.
void ExpectSameTree(const fs::path& expected, const fs::path& actual) {
    std::map<std::string, fs::path> a, b;
    for (const auto& e : fs::recursive_directory_iterator(expected)) {
        a[fs::relative(e.path(), expected).string()] = e.path();
    }
    for (const auto& e : fs::recursive_directory_iterator(actual)) {
        b[fs::relative(e.path(), actual).string()] = e.path();
    }
    ASSERT_EQ(a.size(), b.size());
    for (const auto& [name, path] : a) {
        ASSERT_TRUE(b.count(name)) << name;
        const auto type = fs::symlink_status(path).type();
        ASSERT_EQ(type, fs::symlink_status(b[name]).type()) << name;
        if (type == fs::file_type::regular) {
            EXPECT_EQ(ReadFile(path.string()), ReadFile(b[name].string())) << name;
        } else if (type == fs::file_type::symlink) {
            EXPECT_EQ(fs::read_symlink(path), fs::read_symlink(b[name])) << name;
        }
    }
}

TEST_F(ShippedToolsTest, PackedTreeExtractsByteExact) {
    const std::string tree = root_.File("ap_nvrofs_extract/fs_1");
    fs::create_directories(tree + "/dir/deeper/deepest");
    fs::create_directories(tree + "/empty_dir");
    // 0xD8000 bytes fill thirteen and a half erase blocks of 0x10000, so the file has to be put
    // together from data in many blocks. Random bytes hardly compress, whereas the zeros of the
    // next file compress very well.
    WriteFile(tree + "/nvroall.bin", test::RandomBytes(0xD8000, 1));
    WriteFile(tree + "/zeros.bin", std::vector<std::uint8_t>(0x30000, 0));
    WriteFile(tree + "/empty.bin", "");
    WriteFile(tree + "/dir/deeper/deepest/small.txt", "hello");
    fs::create_symlink("dir/deeper/deepest/small.txt", tree + "/link");

    for (const char* endian : {"little", "big"}) {
        SCOPED_TRACE(endian);
        WriteIni(std::string("[jffs2]\nendian=") + endian + "\nerase_block=0x10000\n");
        // The test does not create ap_nvrofs_new, so the script has to make the folder for its
        // output.
        ASSERT_EQ(
            Pack("mkjffs2", "../../ap_nvrofs_extract/fs_1", "../../ap_nvrofs_new/ap_nvrofs.img"),
            0);
        const std::string image = root_.File("ap_nvrofs_new/ap_nvrofs.img");
        ASSERT_TRUE(fs::exists(image));
        // The image must end on an erase block boundary, so the last block is padded.
        EXPECT_EQ(fs::file_size(image) % 0x10000, 0u);
        const auto bytes = ReadFile(image);
        ASSERT_GE(bytes.size(), 2u);
        // The JFFS2 magic 0x1985 in the requested byte order.
        EXPECT_EQ(bytes[0], std::string(endian) == "little" ? 0x85 : 0x19);
        // Goes on rather than skipping here, so that packing is still checked for both byte orders
        // without the extractor.
        if (!haveExtractor_) continue;

        fs::create_directories(root_.File("temp"));
        // In the second round the little-endian image is still there, and copy_file would fail on
        // it without this option.
        fs::copy_file(image, root_.File("temp/ap_nvrofs.img"),
                      fs::copy_options::overwrite_existing);
        // A leftover folder from an earlier run must be gone after the extraction, or it would
        // count as an extra entry in the comparison. In the second round the tree of the first one
        // is also still there.
        fs::create_directories(root_.File("temp_extract/fs_1/stale"));
        ASSERT_EQ(Extract("../../temp_extract", "../../temp/ap_nvrofs.img"), 0);
        ExpectSameTree(tree, root_.File("temp_extract/fs_1"));
    }
    EXPECT_NE(Pack("mkjffs2", "../../no_tree", "../../out.img"), 0);
    if (haveExtractor_) {
        EXPECT_NE(Extract("../../temp_extract", "../../temp/missing.img"), 0);
        EXPECT_TRUE(fs::exists(extractDir_ + "/jffs2extract.log"));
    } else {
        // Comes last, so the packing checks have already run and any failure among them still
        // counts.
        GTEST_SKIP() << "vzjffs2x not built; extraction not checked";
    }
}

}  // namespace
}  // namespace vz
