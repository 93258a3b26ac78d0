/*
 * Runs the command-line tool as a child process against files on disk and checks its exit status,
 * its two output streams and what it leaves behind. No board is ever attached: device commands
 * appear where they must be refused or give up before a transfer. Each test has its own program
 * folder, and the release made for it lacks partition.bin, so genpartition has to run before the
 * full file list can be merged. The merged image is then the input for verify, info and split.
 * Throughout, 0 means success, 1 a run that failed and 2 a command line that cannot be used.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "cli_run.h"
#include "common/version.h"
#include "support/jffs2_fixture.h"
#include "support/temp_dir.h"

namespace vz {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using test::CliRun;

// The tool in a scratch program folder, so that config/CommEnv.ini and the folders the split
// unpacks in are the test's own.
class CliTest : public ::testing::Test {
  protected:
    // VZ_PROGRAM_DIR has to be set in the environment, as the file system tools are copied from
    // there. The program folder is created first to give the copy a place to go. The storage type
    // written here comes back later in the output of info as "2 (emmc)".
    void SetUp() override {
        std::filesystem::create_directories(dir.File("program/config"));
        std::filesystem::copy(std::string(std::getenv("VZ_PROGRAM_DIR")) + "/imagefs_tool",
                              dir.File("program/imagefs_tool"),
                              std::filesystem::copy_options::recursive);
        test::WriteFile(dir.File("program/config/CommEnv.ini"),
                        "[GeneralSetting]\r\nstorage_type=emmc\r\nis_nv_coalition=1\r\n");
    }

    // Every call overwrites the same stderr.txt; the text is read into the result before the call
    // returns, so earlier results stay valid.
    CliRun Cli(const std::string& args) {
        return test::RunCli(dir.File("program"), args, dir.File("stderr.txt"));
    }

    // A small release in dir/rel: boot files, partition table, product.ini and two images.
    std::string MakeRelease() {
        const std::string rel = dir.File("rel");
        std::filesystem::create_directories(rel);
        auto tboot = test::RandomBytes(100, 2);
        tboot[20] = 0x00, tboot[21] = 0x08, tboot[22] = 0x00, tboot[23] = 0x00;
        // The random files use different seeds, so a split that swapped two of them would fail the
        // byte comparison, and fixed seeds give the same release each time.
        test::WriteFile(rel + "/tloader.bin", test::RandomBytes(300, 1));
        test::WriteFile(rel + "/tboot.bin", tboot);
        test::WriteFile(rel + "/product.ini", "[imagefs]\r\nlargefile_split_enable=no\r\n");
        // The tool takes partition and address from such a name, as the classify test shows. 5000
        // bytes from 0x1000 (4096) end at 9096, well inside the kernel partition of 0x10000
        // (65536) bytes declared below.
        test::WriteFile(rel + "/ap_kernel_0x1000.bin", test::RandomBytes(5000, 3));
        // A real file system: the split unpacks it.
        std::filesystem::create_directories(rel + "/nvro");
        // Kept beside the image so that the round trip can compare it with the file that split
        // unpacks.
        test::WriteFile(rel + "/nvro/nvroall.bin", test::RandomBytes(777, 4));
        std::string out;
        EXPECT_EQ(test::PackJffs2(rel + "/nvro", rel + "/ap_nvrofs.img", "-U -l -e 0x1000", &out),
                  0)
            << out;
        // Only the text form is written here. A test that needs partition.bin lets the tool
        // generate it, which exercises that command too.
        test::WriteFile(rel + "/partition.ini",
                        "[PartitionHead]\npartition_entrys=2\n"
                        "[Partition0]\npartition_name=kernel\npartition_type=raw\n"
                        "partition_size=0x10000\n"
                        "[Partition1]\npartition_name=nvrofs\npartition_type=jffs2\n"
                        "partition_size=0x1000\n");
        return rel;
    }

    // Every path is preceded by a space, so the result can be appended directly to a command. The
    // list names partition.bin whether or not it has been generated yet.
    std::string Files(const std::string& rel) {
        std::string s;
        for (const char* f : {"tloader.bin", "tboot.bin", "partition.bin", "product.ini",
                              "ap_kernel_0x1000.bin", "ap_nvrofs.img"}) {
            s += " " + rel + "/" + f;
        }
        return s;
    }

    test::TempDir dir;
};

TEST_F(CliTest, BadUsageExitsWithTwoAndHelpWithZero) {
    EXPECT_EQ(Cli("").status, 2);
    EXPECT_EQ(Cli("frobnicate").status, 2);
    EXPECT_EQ(Cli("merge a.bin").status, 2);  // no -o
    EXPECT_EQ(Cli("verify").status, 2);
    // The file x does not exist either, and a missing input would give 1. The status 2 shows that
    // the unknown language is noticed first.
    EXPECT_EQ(Cli("--lang fr info x").status, 2);
    const CliRun help = Cli("merge --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, HasSubstr("--internal-version"));
}

// The about dialog shows the same version (see its test): both come from the build.
TEST_F(CliTest, VersionIsTheBuildsVersion) {
    const CliRun r = Cli("--version");
    EXPECT_EQ(r.status, 0);
    // An exact comparison: the version line must be all that goes to standard output.
    EXPECT_EQ(r.out, std::string("vezodeviru-cli ") + kProductVersion + "\n");
}

TEST_F(CliTest, MergeVerifyInfoSplitRoundTrip) {
    const std::string rel = MakeRelease();
    // Fatal on failure, since the merge below reads the generated table.
    ASSERT_EQ(Cli("genpartition " + rel + "/partition.ini " + rel + "/partition.bin").status, 0);

    const std::string image = dir.File("combined.bin");
    // The release contains an nvrofs image, which merge turns down without the calibration option.
    const CliRun merge = Cli("--lang zh merge -o " + image +
                             " --internal-version INT-1 --external-version EXT-1"
                             " --with-calibration-nv" +
                             Files(rel));
    ASSERT_EQ(merge.status, 0) << merge.err;
    // Progress goes to standard error, in the language chosen by --lang; the results of verify and
    // info below are read from standard output.
    EXPECT_THAT(merge.err, HasSubstr("全部文件合并完成"));
    // Every log line carries the output pane's time stamp.
    EXPECT_TRUE(std::regex_search(merge.err, std::regex("(^|\n)[0-9]{2}:[0-9]{2}:[0-9]{2}:    "
                                                        "tloader.bin文件合并完成")));

    const CliRun verify = Cli("verify " + image);
    EXPECT_EQ(verify.status, 0);
    EXPECT_THAT(verify.out, HasSubstr("OK"));

    const CliRun info = Cli("info " + image);
    EXPECT_EQ(info.status, 0);
    // The values checked from here on come from different sources: the two version texts from
    // merge's options, the storage type from CommEnv.ini, the address 0x00001000 from the kernel
    // file's name and jffs2 from partition.ini. Together they show that merge stored each of them
    // in the image.
    EXPECT_THAT(info.out, HasSubstr("INT-1"));
    EXPECT_THAT(info.out, HasSubstr("EXT-1"));
    EXPECT_THAT(info.out, HasSubstr("2 (emmc)"));
    EXPECT_THAT(info.out, HasSubstr("ap_kernel_0x1000.bin"));
    EXPECT_THAT(info.out, HasSubstr("0x00001000"));
    EXPECT_THAT(info.out, HasSubstr("jffs2"));

    const std::string out = dir.File("split");
    // split does not create its target: a missing folder is refused, so it has to be made first.
    std::filesystem::create_directories(out);
    const CliRun split = Cli("--lang en split " + image + " " + out);
    ASSERT_EQ(split.status, 0) << split.err;
    for (const char* f : {"tloader.bin", "tboot.bin", "partition.bin", "product.ini",
                          "ap_kernel_0x1000.bin", "ap_nvrofs.img"}) {
        // Every input must come back byte for byte and under its old name, including the generated
        // table and product.ini.
        EXPECT_EQ(test::ReadFile(out + "/" + f), test::ReadFile(rel + "/" + f)) << f;
    }
    // This file was never given to merge by itself. It appears because split also unpacks the
    // nvrofs image.
    EXPECT_EQ(test::ReadFile(out + "/nvroall.bin"), test::ReadFile(rel + "/nvro/nvroall.bin"));
}

TEST_F(CliTest, FailuresExitWithOne) {
    const std::string rel = MakeRelease();
    ASSERT_EQ(Cli("genpartition " + rel + "/partition.ini " + rel + "/partition.bin").status, 0);

    // No product.ini among the files.
    const CliRun noIni = Cli("--lang zh merge -o " + dir.File("x.bin") + " " + rel +
                             "/tloader.bin " + rel + "/tboot.bin " + rel + "/partition.bin");
    EXPECT_EQ(noIni.status, 1);
    EXPECT_THAT(noIni.err, HasSubstr("必须选择product.ini!"));
    // A refused merge must not leave an output file, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(dir.File("x.bin")));

    const std::string image = dir.File("combined.bin");
    ASSERT_EQ(Cli("merge --with-calibration-nv -o " + image + Files(rel)).status, 0);
    auto bytes = test::ReadFile(image);
    // Changes one single bit in the middle of the image and leaves the size alone, so verify has
    // to notice it from the content.
    bytes[bytes.size() / 2] ^= 0x01;
    test::WriteFile(image, bytes);
    const CliRun verify = Cli("verify " + image);
    EXPECT_EQ(verify.status, 1);
    EXPECT_THAT(verify.out, HasSubstr("FAILED"));

    EXPECT_EQ(Cli("info " + rel + "/tboot.bin").status, 1);
    EXPECT_EQ(Cli("classify " + rel + "/missing.bin").status, 1);
    EXPECT_EQ(Cli("split " + image + " " + dir.File("no-such-folder")).status, 1);
    const CliRun badIni =
        Cli("--lang zh genpartition " + dir.File("none.ini") + " " + dir.File("p.bin"));
    EXPECT_EQ(badIni.status, 1);
    EXPECT_THAT(badIni.err, HasSubstr("生成 Partition 文件...失败!"));
}

// A FIFO would block the read and a folder reads as a damaged file: every command that reads a
// file says what the path is instead, and a target folder must be one.
TEST_F(CliTest, InputsThatAreNoRegularFilesAreRefusedWithWhatTheyAre) {
    const std::string rel = MakeRelease();
    const std::string fifo = dir.File("fifo");
    const std::string folder = dir.File("folder");
    const std::string missing = dir.File("missing.bin");
    // Nothing ever writes to this FIFO, so a command that opened it for reading in the usual way
    // would hang and the test with it.
    ASSERT_EQ(std::system(("mkfifo " + fifo).c_str()), 0);
    std::filesystem::create_directories(folder);
    const std::string out = dir.File("out.bin");
    // The percent sign marks where the path under test goes. Each entry needs one: without it find
    // gives npos and replace throws.
    const std::vector<std::string> commands = {
        "verify %",
        "info %",
        "split % " + folder,
        "classify %",
        "genpartition % " + out,
        "merge -o " + out + " " + rel + "/tloader.bin %",
        "download --wait 1 %",
        "upload --partition kernel --length 16 -o " + out + " %",
        "erase --all --wait 1 %",
        "getinfo plat --wait 1 %",
    };
    const std::pair<std::string, std::string> inputs[] = {
        {fifo, fifo + " is not a regular file (a FIFO, device or socket) and is not read"},
        {folder, folder + " is a folder, not a file"},
        {missing, missing + " does not exist!"},
    };
    // Ten commands with three kinds of path make 30 runs, and each must give the reason that
    // belongs to the path, whichever command reads it.
    for (const auto& command : commands) {
        for (const auto& [path, reason] : inputs) {
            std::string args = command;
            args.replace(args.find('%'), 1, path);
            SCOPED_TRACE(args);
            const CliRun r = Cli("--lang en " + args);
            EXPECT_EQ(r.status, 1);
            EXPECT_THAT(r.err, HasSubstr(reason));
        }
    }
    const std::string image = dir.File("combined.bin");
    ASSERT_EQ(Cli("genpartition " + rel + "/partition.ini " + rel + "/partition.bin").status, 0);
    ASSERT_EQ(Cli("merge --with-calibration-nv -o " + image + Files(rel)).status, 0);
    // The image is intact here, so the target is the only thing that can be wrong: once an
    // ordinary file, once a path that does not exist.
    for (const auto& [target, reason] : {std::pair{image, image + " is not a folder"},
                                         std::pair{missing, missing + " does not exist!"}}) {
        const CliRun r = Cli("--lang en split " + image + " " + target);
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, HasSubstr(reason));
    }
}

TEST_F(CliTest, UsageErrorsSayWhatIsWrongAndExitWithTwo) {
    const std::string rel = MakeRelease();
    ASSERT_EQ(Cli("genpartition " + rel + "/partition.ini " + rel + "/partition.bin").status, 0);
    // Three valid boot files, so that the mistake under test is the only one on the command line.
    const std::string boot = rel + "/tloader.bin " + rel + "/tboot.bin " + rel + "/partition.bin";
    struct Case {
        std::string args;
        int status;
        std::string says;
    } cases[] = {
        {"frobnicate x", 2, "unknown command \"frobnicate\"; the commands are merge, verify"},
        {"download --wait -1 " + boot, 2, "--wait: Value -1 not in range 0 to 86400\n"},
        {"upload --partition kernel --length 0 -o o.bin " + boot, 2, "--length must be above 0"},
        // A folder as output is refused before the device is waited for.
        {"upload --partition kernel --length 16 -o " + rel + " " + boot, 1,
         rel + " is a folder, not a file"},
    };
    // The status separates the cases: 2 where the arguments themselves are wrong, 1 where they are
    // well formed but the output path turns out to be a folder.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const CliRun r = Cli("--lang en " + c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_THAT(r.err, HasSubstr(c.says));
    }

    // Partition names come from the table: a file named like one in the current folder does
    // not make it a file.
    const auto before = std::filesystem::current_path();
    // The current folder belongs to the whole process and is inherited by the tool, which is how
    // the bare name kernel could be found as a file. It is set back before any check, so the tests
    // that follow start from the usual place.
    std::filesystem::current_path(rel);
    test::WriteFile(rel + "/kernel", "not a partition table");
    const CliRun erase = Cli("--lang en erase kernel --wait 1 " + boot);
    std::filesystem::current_path(before);
    // No board is attached, so the command fails with 1 after its wait of one second. A 2 would
    // mean that the command line itself had been turned down.
    EXPECT_EQ(erase.status, 1) << erase.err;
    EXPECT_THAT(erase.err, Not(HasSubstr("give --all")));
}

// A calibration NV image needs the user's consent, as in the desktop program's merge list:
// the option, or Yes typed at a terminal; a fixed --yes is no consent.
TEST_F(CliTest, MergeKeepsCalibrationNvOutUnlessAllowed) {
    const std::string rel = MakeRelease();
    ASSERT_EQ(Cli("genpartition " + rel + "/partition.ini " + rel + "/partition.bin").status, 0);
    const std::string image = dir.File("combined.bin");
    // No answer, a fixed yes and a fixed no must all end alike: the question is shown, the image
    // is refused and nothing is written.
    for (const char* answer : {"", "--yes ", "--no "}) {
        const CliRun r = Cli(std::string("--lang zh ") + answer + "merge -o " + image + Files(rel));
        EXPECT_EQ(r.status, 1) << answer;
        EXPECT_THAT(r.err, HasSubstr("确认要加入校准NV:" + rel + "/ap_nvrofs.img")) << answer;
        EXPECT_THAT(r.err, HasSubstr("校准NV:" + rel + "/ap_nvrofs.img不允许加入到多bin合一列表中"))
            << answer;
        // The first file of the list was not merged either, so the refusal comes before the work
        // starts.
        EXPECT_THAT(r.err, Not(HasSubstr("tloader.bin文件合并完成")));
        EXPECT_FALSE(std::filesystem::exists(image)) << answer;
    }
    const CliRun allowed = Cli("--lang zh merge --with-calibration-nv -o " + image + Files(rel));
    EXPECT_EQ(allowed.status, 0) << allowed.err;
    // With the option the consent is already given, and the question must not appear at all.
    EXPECT_THAT(allowed.err, Not(HasSubstr("确认要加入校准NV")));

    // Without such an image nothing is asked.
    std::string plain;
    // The same list as Files gives, without ap_nvrofs.img.
    for (const char* f :
         {"tloader.bin", "tboot.bin", "partition.bin", "product.ini", "ap_kernel_0x1000.bin"}) {
        plain += " " + rel + "/" + f;
    }
    const CliRun r = Cli("--lang zh merge -o " + dir.File("plain.bin") + plain);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("[question]")));
}

// A writer refuses an output that names one of its inputs, by the same path or through a hard
// or symbolic link, before it writes anything: the input keeps its bytes.
TEST_F(CliTest, AnOutputThatIsOneOfTheInputsIsRefusedAndTheInputKept) {
    namespace fs = std::filesystem;
    const std::string rel = MakeRelease();
    ASSERT_EQ(Cli("genpartition " + rel + "/partition.ini " + rel + "/partition.bin").status, 0);
    const std::string boot = rel + "/tloader.bin " + rel + "/tboot.bin " + rel + "/partition.bin";
    // An image named like one of the files it splits into.
    fs::create_directories(dir.File("image"));
    // split writes a tboot.bin into its target folder. With the image itself under that name,
    // splitting into the image's own folder would overwrite the file being read.
    const std::string image = dir.File("image/tboot.bin");
    ASSERT_EQ(Cli("merge --with-calibration-nv -o " + image + Files(rel)).status, 0);
    // Makes nvbackup write a file called tloader.bin, which collides with the boot file of that
    // name when the backup folder is the release folder.
    test::WriteFile(dir.File("program/config/NVBackup.ini"),
                    "[GeneralSetting]\r\nfilecount=1\r\n[FileIndex0]\r\nfilename=tloader.bin\r\n"
                    "partition_name=nvrofs\r\noffset_addr=0\r\nlength=10\r\ncheck=1\r\n");

    // One entry per writing command: the input that must survive, and a function that builds the
    // command line for a given output. split and nvbackup accept only a folder, so the output's
    // file name has to be one that the command would create there by itself.
    struct Case {
        const char* writer;
        std::string input;
        // The command line that writes to output (for split and nvbackup, into its folder).
        std::function<std::string(const std::string& output)> args;
    } cases[] = {
        {"merge", rel + "/ap_kernel_0x1000.bin",
         [&](const std::string& out) {
             return "merge --with-calibration-nv -o " + out + Files(rel);
         }},
        {"genpartition", rel + "/partition.ini",
         [&](const std::string& out) { return "genpartition " + rel + "/partition.ini " + out; }},
        {"upload", rel + "/tloader.bin",
         [&](const std::string& out) {
             return "upload --wait 1 --partition kernel --length 16 -o " + out + " " + boot;
         }},
        {"split", image,
         [&](const std::string& out) {
             return "split " + image + " " + fs::path(out).parent_path().string();
         }},
        {"nvbackup", rel + "/tloader.bin",
         [&](const std::string& out) {
             return "nvbackup --wait 1 --dir " + fs::path(out).parent_path().string() + " " + boot;
         }},
    };
    enum class Link { SamePath, Hard, Symbolic };
    int n = 0;
    for (const Case& c : cases) {
        // Five writers with three kinds of link make 15 runs. The counter gives each its own
        // folder, links0 to links14, so links of the same name never meet.
        for (const Link link : {Link::SamePath, Link::Hard, Link::Symbolic}) {
            const std::string folder = dir.File("links" + std::to_string(n++));
            fs::create_directories(folder);
            std::string output = c.input;
            if (link != Link::SamePath) {
                // Keeps the input's file name, which the two folder-based writers depend on to
                // reach the link.
                output = folder + "/" + fs::path(c.input).filename().string();
                // A hard link has a path of its own and nothing that points to the other name, so
                // the tool can recognise it only by the identity of the file, not by resolving
                // paths.
                if (link == Link::Hard) fs::create_hard_link(c.input, output);
                if (link == Link::Symbolic) fs::create_symlink(c.input, output);
            }
            SCOPED_TRACE(std::string(c.writer) + " " + output);
            const auto before = test::ReadFile(c.input);
            const CliRun r = Cli("--lang en " + c.args(output));
            EXPECT_EQ(r.status, 1);
            EXPECT_THAT(r.err, HasSubstr("The output " + output + " is the input "));
            EXPECT_EQ(test::ReadFile(c.input), before);
            // A symbolic link must still be one afterwards: replacing it with a new file would
            // leave the input's bytes intact and yet be a write to the output.
            EXPECT_EQ(fs::is_symlink(output), link == Link::Symbolic);
            // For upload and nvbackup the refusal has to come before the tool starts to wait for a
            // device.
            EXPECT_THAT(r.err, Not(HasSubstr("waiting")));
        }
    }
}

// The file names decide two of the columns: ap_kernel_0x1000.bin gives kernel and 0x00001000,
// while ap_nvrofs.img carries no address and is shown with 0. The patterns accept any number of
// spaces between columns, so the padding may change. No partition table is needed for this
// command.
TEST_F(CliTest, ClassifyPrintsKindPartitionAndAddress) {
    const std::string rel = MakeRelease();
    const CliRun r = Cli("classify " + rel + "/ap_kernel_0x1000.bin " + rel + "/ap_nvrofs.img " +
                         rel + "/tboot.bin");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_search(r.out, std::regex("Other +kernel +0x00001000")));
    EXPECT_TRUE(std::regex_search(r.out, std::regex("NvrofsImage +nvrofs +0x00000000")));
    EXPECT_TRUE(std::regex_search(r.out, std::regex("TBoot +tboot")));
}

}  // namespace
}  // namespace vz
