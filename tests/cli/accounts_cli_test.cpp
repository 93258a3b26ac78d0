/*
 * Runs the command-line program as a separate process on a temporary program folder and checks its
 * accounts commands from outside. Commands pass through Cli, which supplies standard input and
 * hands back exit status, standard output and standard error; the parallel test starts its
 * overlapping processes from a shell script instead. What the commands leave behind is checked by
 * listing the accounts with a further command or by opening the same folder with AccountStore.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli_run.h"
#include "config/account_store.h"
#include "support/temp_dir.h"

namespace vz {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using test::CliRun;

class AccountsCliTest : public ::testing::Test {
  protected:
    void SetUp() override { std::filesystem::create_directories(dir.File("program/config")); }

    // stdin is a pipe here, so add reads its password as one line of `input`.
    CliRun Cli(const std::string& args, const std::string& input) {
        return test::RunCli(dir.File("program"), args, dir.File("stderr.txt"), &input);
    }

    // A fixture object is made for each test, so no account carries over from one test to the
    // next.
    test::TempDir dir;
};

TEST_F(AccountsCliTest, AddListRemoveWithAPipedPassword) {
    const std::string password = "Piped-Secret 1";
    CliRun r = Cli("accounts add Operator 1", password + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out + r.err, Not(HasSubstr(password)));
    // The input ends without a line break here: the end of the pipe must close the password line
    // just as "\n" does.
    r = Cli("accounts add Chief 2", "no newline");
    ASSERT_EQ(r.status, 0) << r.err;

    AccountStore store(dir.File("program"));
    // Added as "Operator" and asked for as "operator": names match without regard to case, and the
    // result is the level given to add.
    EXPECT_EQ(store.Verify("operator", password), 1);
    EXPECT_EQ(store.Verify("Chief", "no newline"), 2);
    EXPECT_THAT(test::ReadText(store.Path()), Not(HasSubstr(password)));

    r = Cli("accounts list", "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Operator\t1\nChief\t2\n");

    r = Cli("accounts remove OPERATOR", "");
    EXPECT_EQ(r.status, 0) << r.err;
    // The store object was made before another process removed the account, so Verify must not
    // answer from what it read earlier.
    EXPECT_EQ(store.Verify("Operator", password), std::nullopt);
    EXPECT_EQ(Cli("accounts list", "").out, "Chief\t2\n");
}

// Changes made at once by several processes are each kept: every add that reports success is in
// the file afterwards, and so is every remove. Repeated, since a lost change shows only when
// the processes happen to overlap.
TEST_F(AccountsCliTest, ParallelChangesAreAllKept) {
    constexpr int kRounds = 3, kProcesses = 6;
    const std::string program = dir.File("program");
    ASSERT_EQ(Cli("accounts add Leaving 0", "pw\n").status, 0);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // One shell starts them all, then prints each one's exit status in order.
        std::string script;
        // Each background subshell pipes in a password and writes the exit status of its add to a
        // file of its own. The round is part of the name, as in User2x5, so no add collides with
        // an account of an earlier round.
        for (int i = 0; i < kProcesses; ++i) {
            const std::string name = "User" + std::to_string(round) + "x" + std::to_string(i);
            script += "(printf 'pw\\n' | " + std::string(VZ_CLI_PATH) + " --program-folder " +
                      program + " accounts add " + name + " 1 >/dev/null 2>&1; echo $? >" +
                      dir.File("status" + std::to_string(i)) + ") & ";
        }
        if (round == 0) {
            script += "(" + std::string(VZ_CLI_PATH) + " --program-folder " + program +
                      " accounts remove Leaving >/dev/null 2>&1; echo $? >" +
                      dir.File("status-remove") + ") & ";
        }
        test::RunCapture(script + "wait");
        const std::string listed = Cli("accounts list", "").out;
        for (int i = 0; i < kProcesses; ++i) {
            const std::string name = "User" + std::to_string(round) + "x" + std::to_string(i);
            EXPECT_EQ(test::ReadText(dir.File("status" + std::to_string(i))), "0\n") << name;
            EXPECT_THAT(listed, HasSubstr(name + "\t1\n"));
        }
        if (round == 0) {
            EXPECT_EQ(test::ReadText(dir.File("status-remove")), "0\n");
            EXPECT_THAT(listed, Not(HasSubstr("Leaving")));
        }
    }
}

TEST_F(AccountsCliTest, RefusalsHaveTheirExitStatus) {
    ASSERT_EQ(Cli("accounts add Chief 2", "pw\n").status, 0);
    // Status 2 stands for arguments that cannot be used, 1 for a well-formed request that is
    // refused. An empty message matches any text, so those rows check the status alone.
    const struct {
        const char* args;
        const char* input;
        int status;
        const char* message;
    } cases[] = {
        {"accounts add chief 1", "pw\n", 1, "exists"},
        {"accounts add New 3", "pw\n", 2, "range"},
        {"accounts add New x", "pw\n", 2, ""},
        {"accounts add '' 1", "pw\n", 2, "name"},
        {"accounts add New 1", "", 1, "no password"},
        {"accounts add New 1", "\n", 1, "empty"},
        {"accounts remove Nobody", "", 1, "no account"},
        {"accounts", "", 2, ""},
        {"accounts add New", "pw\n", 2, ""},
    };
    for (const auto& c : cases) {
        const CliRun r = Cli(c.args, c.input);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_THAT(r.err, HasSubstr(c.message)) << c.args;
    }
    // The refusals changed nothing: "chief 1" has not lowered Chief to 1, and no New was added.
    EXPECT_EQ(Cli("accounts list", "").out, "Chief\t2\n");
}

}  // namespace
}  // namespace vz
