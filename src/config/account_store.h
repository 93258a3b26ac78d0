#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The desktop program's accounts in <programFolder>/config/Accounts.ini: a name, a level that
// decides which views the user gets, and the password as a salted Argon2id hash string
// (libsodium's crypto_pwhash_str with the interactive limits). The password itself is never
// stored. One section per account:
//   [Account1]
//   name="Operator"
//   level=0
//   password_hash=$argon2id$v=19$m=65536,t=2,p=1$...
// Names match without regard to ASCII letter case. An entry with a bad name, level or hash is
// left out of every answer; it still counts as an account for HasAnyAccount, so that damaging
// the file never opens the first-account offer.
namespace vz {

inline constexpr int kMaxAccountLevel = 2;
inline constexpr std::size_t kMaxAccountNameChars = 64;

struct Account {
    std::string name;
    int level = 0;
};

enum class AccountResult {
    Ok,
    BadName,        // empty after trimming, control characters, invalid UTF-8 or too long
    BadLevel,       // not 0 to kMaxAccountLevel
    EmptyPassword,  // also a password that is not valid UTF-8
    Duplicate,      // an account of that name exists
    NotFound,
    ReadFailed,   // Accounts.ini exists but cannot be read
    WriteFailed,  // Accounts.ini could not be written; it is left as it was
    HashFailed,   // the hash function failed (out of memory)
};

// Why a result happened, in English, for the command-line tool.
std::string_view AccountResultText(AccountResult result);

// The name as it is stored and compared: blanks trimmed from both ends; nullopt when it breaks
// the name rules above.
std::optional<std::string> NormalizeAccountName(std::string_view name);

class AccountStore {
  public:
    explicit AccountStore(const std::string& programFolder);

    const std::string& Path() const { return path_; }

    // The valid accounts in file order (later entries of a name already listed are left
    // out); nullopt when the file exists but cannot be read.
    std::optional<std::vector<Account>> List() const;
    // Entries of the file that List leaves out because they are damaged.
    std::size_t DamagedEntries() const;
    // True when the file holds any account entry, valid or not, or cannot be read.
    bool HasAnyAccount() const;

    AccountResult Add(std::string_view name, int level, std::string_view password);
    // Removes every entry of the name, damaged ones included.
    AccountResult Remove(std::string_view name);
    // The account's level when the name and password match a valid entry.
    std::optional<int> Verify(std::string_view name, std::string_view password) const;

  private:
    std::string path_;
};

}  // namespace vz
