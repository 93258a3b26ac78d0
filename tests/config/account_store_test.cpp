/*
 * Exercises the account store against real files in a temporary folder. Accounts are added,
 * verified and removed through the store, and the tests then read or write the ini file directly
 * to see what is kept on disk and how damaged text is handled. Verify gives the account's level or
 * nullopt, so level 0 is still a success. An entry with a damaged field cannot log in, yet it
 * still counts as a sign that accounts exist.
 */
#include "config/account_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace vz {
namespace {

using test::ReadText;
using test::TempDir;
using test::WriteFile;

class AccountStoreTest : public ::testing::Test {
  protected:
    // The folder exists before each test, so at the start only the file is missing.
    void SetUp() override { std::filesystem::create_directories(dir.File("config")); }

    std::string FileText() const { return ReadText(store.Path()); }

    // A hash the store accepts, taken from an account it wrote.
    std::string ValidHash(const std::string& password) {
        // A separate folder keeps the helper account "x" out of the store under test.
        TempDir other;
        AccountStore s(other.path());
        EXPECT_EQ(s.Add("x", 0, password), AccountResult::Ok);
        const std::string text = ReadText(s.Path());
        const auto at = text.find("password_hash=");
        // "password_hash=" is 14 characters long, so the value starts at at + 14. It ends at the
        // CR, because the store writes CRLF line ends.
        return text.substr(at + 14, text.find('\r', at) - at - 14);
    }

    // Must stay declared before store: members are initialised in this order, and store is built
    // from dir.path().
    TempDir dir;
    AccountStore store{dir.path()};
};

TEST_F(AccountStoreTest, AddVerifyRemoveWithoutLetterCase) {
    EXPECT_FALSE(store.HasAnyAccount());
    ASSERT_EQ(store.Add("Alice", 1, "s3cret-Pw"), AccountResult::Ok);
    EXPECT_TRUE(store.HasAnyAccount());
    EXPECT_EQ(store.Path(), dir.File("config/Accounts.ini"));

    const auto list = store.List();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].name, "Alice");
    EXPECT_EQ((*list)[0].level, 1);

    EXPECT_EQ(store.Verify("alice", "s3cret-Pw"), 1);
    // Blanks around the name and its letter case are ignored, whereas the password must match
    // exactly, as the next line shows.
    EXPECT_EQ(store.Verify("  ALICE ", "s3cret-Pw"), 1);
    EXPECT_EQ(store.Verify("Alice", "s3cret-pw"), std::nullopt);
    EXPECT_EQ(store.Verify("Alice", ""), std::nullopt);
    EXPECT_EQ(store.Verify("Bob", "s3cret-Pw"), std::nullopt);

    const std::string text = FileText();
    // Searching for a piece of the password also catches a partly written one.
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_NE(text.find("password_hash=$argon2id$"), std::string::npos);
#ifndef _WIN32  // Windows files have no group and others bits
    // The mask drops the owner's bits, so the check says that nobody but the owner has access,
    // whatever the owner may do.
    const auto perms = std::filesystem::status(store.Path()).permissions();
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
#endif

    // The name is trimmed and compared without case before the duplicate check. The Verify after
    // it shows that the refused call did not replace the password.
    EXPECT_EQ(store.Add(" aLICE ", 2, "other"), AccountResult::Duplicate);
    EXPECT_EQ(store.Verify("Alice", "other"), std::nullopt);

    EXPECT_EQ(store.Remove("ALICE"), AccountResult::Ok);
    EXPECT_EQ(store.Verify("Alice", "s3cret-Pw"), std::nullopt);
    EXPECT_FALSE(store.HasAnyAccount());
    EXPECT_EQ(store.Remove("Alice"), AccountResult::NotFound);
}

TEST_F(AccountStoreTest, RefusesBadInputWithoutTouchingTheFile) {
    // The bounds sit just outside what is accepted: levels run from 0 to 2, so -1 and 3 fail, and
    // a name of 65 characters is one over the limit of 64.
    const struct {
        std::string name;
        int level;
        std::string password;
        AccountResult result;
    } cases[] = {
        {"", 0, "pw", AccountResult::BadName},
        {"   ", 0, "pw", AccountResult::BadName},
        {"a\tb", 0, "pw", AccountResult::BadName},
        {"a\x7F", 0, "pw", AccountResult::BadName},
        {"a\xC2\x85z", 0, "pw", AccountResult::BadName},  // NEL, a C1 control
        {"a\nb", 0, "pw", AccountResult::BadName},
        {"\xFF\xFE", 0, "pw", AccountResult::BadName},
        {std::string(65, 'n'), 0, "pw", AccountResult::BadName},
        {"ok", -1, "pw", AccountResult::BadLevel},
        {"ok", 3, "pw", AccountResult::BadLevel},
        {"ok", 0, "", AccountResult::EmptyPassword},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(store.Add(c.name, c.level, c.password), c.result) << c.name << " " << c.level;
    }
    // The file did not exist before, so a refused Add that saved anything would show here.
    EXPECT_FALSE(std::filesystem::exists(store.Path()));
}

TEST_F(AccountStoreTest, NamesSurviveTheFileAndOtherLinesAreKept) {
    // "Old" has level 9 and no hash, so it is damaged from the start, and its note line is a key
    // the store does not use.
    WriteFile(store.Path(),
              "; kept comment\r\n[Other]\r\nkey=value\r\n[Account1]\r\nname=\"Old\"\r\n"
              "level=9\r\nnote=mine\r\n");
    const std::string chinese = "操作员";
    // The file puts names in quotes, so a name with quotes of its own must come back with them
    // intact.
    const std::string quoted = "\"q\"";
    const std::string longest(64, 'L');
    ASSERT_EQ(store.Add(chinese, 0, "a"), AccountResult::Ok);
    ASSERT_EQ(store.Add(quoted, 2, "b"), AccountResult::Ok);
    ASSERT_EQ(store.Add(longest, 1, "c"), AccountResult::Ok);

    const auto list = store.List();
    ASSERT_TRUE(list);
    // The damaged "Old" is not listed; the three new accounts follow in the order they were added.
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0].name, chinese);
    EXPECT_EQ((*list)[1].name, quoted);
    EXPECT_EQ((*list)[1].level, 2);
    EXPECT_EQ((*list)[2].name, longest);
    EXPECT_EQ(store.Verify(quoted, "b"), 2);

    std::string text = FileText();
    for (const char* kept : {"; kept comment", "[Other]", "key=value", "note=mine"}) {
        EXPECT_NE(text.find(kept), std::string::npos) << kept;
    }
    // The damaged "Old" keeps its section; removing the name takes it away.
    EXPECT_EQ(store.Remove("old"), AccountResult::Ok);
    // Remove rewrote the file, so the earlier copy in text is out of date.
    text = FileText();
    EXPECT_EQ(text.find("note=mine"), std::string::npos);
    EXPECT_NE(text.find("key=value"), std::string::npos);
    EXPECT_EQ(store.List()->size(), 3u);
}

TEST_F(AccountStoreTest, DamagedEntriesAreNeverTrusted) {
    const std::string pw = "right";
    const std::string hash = ValidHash(pw);
    // Swaps one part of a valid hash for another. The from text must occur in the hash: otherwise
    // find gives npos and replace throws.
    auto withCost = [&hash](const std::string& from, const std::string& to) {
        std::string h = hash;
        h.replace(h.find(from), from.size(), to);
        return h;
    };
    std::string argon2i = hash;
    // The 10 characters replaced are "$argon2id$", which leaves the cost, salt and digest as they
    // were.
    argon2i.replace(0, 10, "$argon2i$");

    // Each row spoils one part of an otherwise valid entry, so a row that verifies points to the
    // check that failed. The cost rows matter because the numbers come from the file and decide
    // how much memory and time a check takes.
    const struct {
        const char* name;
        const char* level;
        std::string hash;
    } damaged[] = {
        {"level3", "3", hash},
        {"levelText", "1x", hash},
        {"levelEmpty", "", hash},
        {"noHash", "2", ""},
        {"truncated", "2", hash.substr(0, hash.size() - 5)},
        {"badSalt", "2",
         withCost("$argon2id$v=19$m=65536,t=2,p=1$", "$argon2id$v=19$m=65536,t=2,p=1$!")},
        {"otherAlgorithm", "2", argon2i},
        {"hugeMemory", "2", withCost("m=65536", "m=4194304")},
        {"manyPasses", "2", withCost("t=2", "t=1000")},
        {"spaced ", "2", hash},
        {"", "2", hash},
    };
    std::string text = "[Account1]\r\nname=\"Good\"\r\nlevel=0\r\npassword_hash=" + hash + "\r\n";
    // Account1 is the good entry, so the 11 damaged rows become Account2 to Account12 and stay
    // clear of 99 and 100 below.
    int n = 2;
    for (const auto& d : damaged) {
        text += "[Account" + std::to_string(n++) + "]\r\nname=\"" + d.name +
                "\"\r\nlevel=" + d.level + "\r\npassword_hash=" + d.hash + "\r\n";
    }
    // A damaged entry does not hide a later valid one of the same name.
    text += "[Account99]\r\nname=\"Eve\"\r\nlevel=2\r\npassword_hash=bad\r\n";
    text += "[Account100]\r\nname=\"eve\"\r\nlevel=1\r\npassword_hash=" + hash + "\r\n";
    WriteFile(store.Path(), text);

    // The password is the right one for the original hash, so a refusal comes from the damage and
    // not from a mismatch.
    for (const auto& d : damaged) EXPECT_EQ(store.Verify(d.name, pw), std::nullopt) << d.name;
    EXPECT_EQ(store.Verify("Good", pw), 0);
    EXPECT_EQ(store.Verify("EVE", pw), 1);
    const auto list = store.List();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[1].name, "eve");
    // The extra one is the first "Eve", whose hash is bad: 11 + 1 = 12.
    EXPECT_EQ(store.DamagedEntries(), std::size(damaged) + 1);

    // A damaged name is free for a new account.
    EXPECT_EQ(store.Add("level3", 1, "new"), AccountResult::Ok);
    EXPECT_EQ(store.Verify("level3", "new"), 1);
}

TEST_F(AccountStoreTest, OnlyDamagedEntriesStillCountAsAccounts) {
    WriteFile(store.Path(), "[Account1]\r\nname=\"root\"\r\nlevel=2\r\npassword_hash=x\r\n");
    // The list is empty but accounts are still reported, so a file with damaged entries alone is
    // not mistaken for a fresh installation.
    EXPECT_TRUE(store.HasAnyAccount());
    EXPECT_TRUE(store.List()->empty());
    // A section counts only when a number follows "Account"; neither "Accounts" nor "AccountX"
    // qualifies.
    WriteFile(store.Path(), "[Accounts]\r\nname=\"root\"\r\n[AccountX]\r\nname=\"r\"\r\n");
    EXPECT_FALSE(store.HasAnyAccount());
}

TEST_F(AccountStoreTest, UnreadableFileIsNeitherEmptyNorReplaced) {
    std::filesystem::create_directories(store.Path());  // a folder where the file should be
    EXPECT_TRUE(store.HasAnyAccount());
    // nullopt means the file could not be read, which differs from the empty list of a file
    // without valid accounts.
    EXPECT_EQ(store.List(), std::nullopt);
    EXPECT_EQ(store.Add("a", 2, "pw"), AccountResult::ReadFailed);
    EXPECT_EQ(store.Remove("a"), AccountResult::ReadFailed);
    EXPECT_EQ(store.Verify("a", "pw"), std::nullopt);
    EXPECT_TRUE(std::filesystem::is_directory(store.Path()));
}

TEST(AccountStoreFolder, AddCreatesTheConfigFolder) {
    TempDir dir;
    // "fresh" does not exist either, so Add has to create both it and the config folder inside it.
    AccountStore store(dir.File("fresh"));
    EXPECT_EQ(store.Add("first", 2, "pw"), AccountResult::Ok);
    EXPECT_EQ(store.Verify("FIRST", "pw"), 2);
}

}  // namespace
}  // namespace vz
