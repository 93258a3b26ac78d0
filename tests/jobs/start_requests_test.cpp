// The erase and get-information starts that the views and the command line share, without a
// device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalogue/message_catalogue.h"
#include "formats/checksum.h"
#include "jobs/erase_job.h"
#include "jobs/get_info_job.h"
#include "support/recording_reporter.h"
#include "support/temp_dir.h"

namespace vz {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Names = std::vector<std::string>;

// Puts a set of boot files on disk for PrepareErase and PrepareGetInfo to load. The images and the
// reporter are shared by all rounds of a loop within one test, so a loop that counts reports
// clears the reporter first.
class StartRequestsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::WriteFile(tloader_, test::RandomBytes(100, 1));
        Bytes tboot = test::RandomBytes(200, 3);
        // The other bytes are random; the word at offset 20 is set to a known value, stored as 00
        // 08 00 00.
        StoreBE32(tboot.data() + 20, 0x80000);
        test::WriteFile(tboot_, tboot);
        test::WriteFile(table_, Bytes(4096, 0));
    }
    Names BootFiles() const { return {tloader_, tboot_, table_}; }

    // Must stay above the paths: members are initialised in order of declaration, and the paths
    // are built from it.
    test::TempDir dir_;
    std::string tloader_ = dir_.File("tloader.bin");
    std::string tboot_ = dir_.File("tboot.bin");
    std::string table_ = dir_.File("partition.bin");
    test::RecordingReporter reporter_;
    LoadedImages images_;
};

TEST_F(StartRequestsTest, EraseChoosesTheWantedPartitionsOnceInTableOrder) {
    const Names offered = {"cpuap", "kernel", "modem"};
    // KERNEL and kernel name the same partition, so case does not matter and a repeat counts once.
    // The result follows the order and spelling of the offered list, not of the request. A nullopt
    // asks for all that is offered.
    const struct {
        const char* name;
        std::optional<Names> wanted;
        Names chosen;
    } cases[] = {
        {"named", Names{"KERNEL", "cpuap", "kernel"}, {"cpuap", "kernel"}},
        {"every one", std::nullopt, offered},
    };
    for (const auto& c : cases) {
        Result<EraseSelection> selection =
            PrepareErase(BootFiles(), {offered, c.wanted}, images_, reporter_);
        ASSERT_TRUE(selection) << c.name;
        EXPECT_EQ(selection->chosen, c.chosen) << c.name;
        EXPECT_EQ(selection->all, offered) << c.name;
    }
    // The reporter is not cleared between the cases, so this covers both of them.
    EXPECT_THAT(reporter_.Events(), IsEmpty());
}

TEST_F(StartRequestsTest, EraseRefusalsShowTheirMessage) {
    // With nothing offered, the empty list is reported and not the unknown name. One unknown name
    // refuses the whole start, although cpuap is on offer. An empty list of wanted names means
    // nothing was selected, unlike nullopt.
    const struct {
        const char* name;
        Names offered;
        Names wanted;
        std::string message;
    } cases[] = {
        {"nothing offered", {}, {"cpuap"}, Msg(msg::kDownloadListEmpty)},
        {"not offered", {"cpuap"}, {"cpuap", "dsp"}, MsgF(msg::kNoErasablePartition, "dsp")},
        {"nothing chosen", {"cpuap"}, {}, Msg(msg::kNoPartitionSelected)},
    };
    for (const auto& c : cases) {
        reporter_.Clear();
        Result<EraseSelection> selection =
            PrepareErase(BootFiles(), {c.offered, c.wanted}, images_, reporter_);
        ASSERT_FALSE(selection) << c.name;
        EXPECT_EQ(selection.fault(), Fault::BadInput) << c.name;
        EXPECT_THAT(reporter_.Messages(), ElementsAre(c.message)) << c.name;
    }
}

TEST_F(StartRequestsTest, EraseAsksBeforeEachCalibrationPartitionAndNoStopsIt) {
    const Names offered = {"cpuap", "nvro", "nvrofs"};
    for (const bool yes : {true, false}) {
        // Without this the question of the first round would be counted again in the second.
        reporter_.Clear();
        reporter_.answer = yes;
        Result<EraseSelection> selection =
            PrepareErase(BootFiles(), {offered, std::nullopt}, images_, reporter_);
        // A No ends the start at its partition: nothing after it is asked.
        Names asked = {MsgF(msg::kAskEraseNvro, "nvro")};
        // cpuap is never asked about; only the two nvro names need an answer.
        if (yes) asked.push_back(MsgF(msg::kAskEraseNvro, "nvrofs"));
        EXPECT_EQ(reporter_.Texts(test::RecordingReporter::Event::Kind::Question), asked);
        EXPECT_THAT(reporter_.Messages(), IsEmpty());
        if (yes) {
            ASSERT_TRUE(selection);
            EXPECT_EQ(selection->chosen, offered);
        } else {
            ASSERT_FALSE(selection);
            // Stopped, with no message box, lets a caller tell the user's own No from a refused
            // request.
            EXPECT_EQ(selection.fault(), Fault::Stopped);
        }
    }
}

TEST_F(StartRequestsTest, EraseLoadsTheBootFilesFirst) {
    // The tboot file is left out. The offered list is in order, so the one message has to come
    // from loading the files.
    Result<EraseSelection> selection =
        PrepareErase({tloader_, table_}, {Names{"cpuap"}, std::nullopt}, images_, reporter_);
    ASSERT_FALSE(selection);
    EXPECT_EQ(reporter_.Messages().size(), 1u);
    EXPECT_NE(reporter_.Messages().front(), Msg(msg::kDownloadListEmpty));
}

TEST_F(StartRequestsTest, GetInfoChecksTheQueryThenTheListThenTheFiles) {
    // The order of the checks shows in what else is wrong. The first case has a blank query, no
    // rows and no files, yet only the query is reported; the second still lacks rows and files,
    // and only the list is reported.
    const struct {
        const char* name;
        const char* command;
        std::size_t rows;
        Names files;
        std::optional<std::string> message;  // nullopt: the request is made
    } cases[] = {
        {"no query", " \t", 0, {}, Msg(msg::kNoInfoKindSelected)},
        {"empty list", "getvar plat", 0, {}, Msg(msg::kDownloadListEmpty)},
        {"fine", "  getvar plat", 3, BootFiles(), std::nullopt},
    };
    for (const auto& c : cases) {
        reporter_.Clear();
        Result<GetInfoRequest> request =
            PrepareGetInfo(c.command, c.rows, c.files, images_, reporter_);
        if (c.message) {
            ASSERT_FALSE(request) << c.name;
            EXPECT_THAT(reporter_.Messages(), ElementsAre(*c.message)) << c.name;
        } else {
            ASSERT_TRUE(request) << c.name;
            // Leading blanks are dropped and the blank inside the query is kept. A query of blanks
            // alone therefore counts as none.
            EXPECT_EQ(request->command, "getvar plat");
            EXPECT_THAT(reporter_.Events(), IsEmpty());
        }
    }
}

}  // namespace
}  // namespace vz
