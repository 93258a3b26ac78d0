/*
 * Checks the texts that explain why a path cannot be used and why creating or writing a file
 * failed. The first test puts real file system objects in a temporary folder and asks about each
 * both as an input file and as a target folder. The second passes error numbers in directly, so no
 * disk has to be full. The language is a setting shared by the whole process, so each test sets it
 * and ends by going back to Chinese.
 */
#include "formats/input_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "catalogue/message_catalogue.h"
#include "support/platform_skip.h"
#include "support/temp_dir.h"

namespace vz {
namespace {

TEST(InputFileTest, SaysWhatAPathIsWhenItIsNoRegularFile) {
    VZ_LINUX_ONLY("makes a FIFO with mkfifo");
    SetLanguage(Language::English);
    test::TempDir dir;
    const std::string file = dir.File("a.bin");
    const std::string folder = dir.File("folder");
    const std::string fifo = dir.File("fifo");
    const std::string missing = dir.File("missing");
    test::WriteFile(file, std::string("x"));
    std::filesystem::create_directory(folder);
    ASSERT_EQ(std::system(("mkfifo " + fifo).c_str()), 0);
    // nullopt means that the path is fine for that use. A missing path gets the same text for both
    // uses.
    struct Case {
        std::string path;
        std::optional<std::string> asInput;
        std::optional<std::string> asFolder;
    } cases[] = {
        {file, std::nullopt, file + " is not a folder"},
        {folder, folder + " is a folder, not a file", std::nullopt},
        {fifo, fifo + " is not a regular file (a FIFO, device or socket) and is not read",
         fifo + " is not a folder"},
        {missing, missing + " does not exist!", missing + " does not exist!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(InputFileProblem(c.path), c.asInput);
        EXPECT_EQ(TargetFolderProblem(c.path), c.asFolder);
    }
    SetLanguage(Language::Chinese);
}

TEST(InputFileTest, FailureTextsNameTheFileAndTheReasonInTheLanguageOfTheRun) {
    // The functions take the error as a plain int, while std::errc is a scoped enum and needs the
    // cast.
    const auto code = [](std::errc e) { return static_cast<int>(e); };
    struct Case {
        Language language;
        int error;
        std::string created;
    } cases[] = {
        {Language::English, code(std::errc::no_space_on_device),
         "Creating /d/x.bin failed: the disk is full"},
        {Language::Chinese, code(std::errc::no_space_on_device), "创建 /d/x.bin 失败：磁盘已满"},
        {Language::English, code(std::errc::permission_denied),
         "Creating /d/x.bin failed: permission denied"},
        {Language::Chinese, code(std::errc::no_such_file_or_directory),
         "创建 /d/x.bin 失败：/d不存在！"},
        {Language::English, code(std::errc::is_a_directory),
         "Creating /d/x.bin failed: /d/x.bin is a folder, not a file"},
    };
    // The language changes from row to row, so it is set before each call. For a missing path the
    // text blames the folder /d, not the file that was to be created.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.created);
        SetLanguage(c.language);
        EXPECT_EQ(CreateFailedText("/d/x.bin", c.error), c.created);
    }
    SetLanguage(Language::English);
    EXPECT_EQ(WriteFailedText("/d/x.bin", code(std::errc::no_space_on_device)),
              "Writing /d/x.bin failed: the disk is full");
    SetLanguage(Language::Chinese);
}

}  // namespace
}  // namespace vz
