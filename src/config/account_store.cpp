/*
 * Keeps the accounts in an ini file and checks logins against it. Every public operation that
 * needs the file loads it afresh, so only the path is held between calls. ReadEntries turns the
 * sections into entries and attaches an account just to those whose name, level and hash all pass;
 * the operations then differ in how they treat the rest. Add and Remove must take the lock before
 * they load, and hold it through the change and Save; the readers take no lock. Hashing and
 * checking passwords is left to libsodium, which SodiumReady initialises first.
 */
#include "config/account_store.h"

#include <sodium.h>

#include <charconv>
#include <filesystem>
#include <system_error>
#include <unordered_set>

#include "common/paths.h"
#include "common/text.h"
#include "config/ini_file.h"
#include "platform/file.h"
#include "platform/legacy_text.h"

namespace vz {
namespace {

constexpr std::string_view kSectionPrefix = "Account";
constexpr std::string_view kNameKey = "name";
constexpr std::string_view kLevelKey = "level";
constexpr std::string_view kHashKey = "password_hash";

bool SodiumReady() {
    // Thread-safe and idempotent; 1 means it was already initialised.
    return sodium_init() >= 0;
}

// At least one digit must follow the prefix: "account12" qualifies, "Account" and "Accounts1" do
// not.
bool IsEntrySection(std::string_view section) {
    if (section.size() <= kSectionPrefix.size() || !IStartsWith(section, kSectionPrefix)) {
        return false;
    }
    for (char c : section.substr(kSectionPrefix.size())) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Expects valid UTF-8, where C2 can only be a lead byte, so the byte after it settles whether the
// pair is a C1 control.
bool HasControlCharacter(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) return true;
        // U+0080 to U+009F
        if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
            return true;
        }
    }
    return false;
}

std::size_t CodePoints(std::string_view s) {
    std::size_t n = 0;
    for (char c : s) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}

std::optional<int> ParseLevel(std::string_view text) {
    if (text.size() != 1 || text[0] < '0' || text[0] > '0' + kMaxAccountLevel) {
        return std::nullopt;
    }
    return text[0] - '0';
}

// "m=<KiB>,t=<passes>,p=<lanes>$..." after the version field; the numbers bound the work a
// verification costs, so a tampered entry cannot make a login take minutes or gigabytes.
bool CostIsBounded(std::string_view params) {
    // Each call checks one label and eats it with its number, so the calls must follow the order
    // of the fields. From "m=65536,t=2,p=1$" the first leaves ",t=2,p=1$". A number too large for
    // the type, or no digit at all, makes from_chars fail.
    auto number = [&params](std::string_view label, unsigned long long& value) {
        if (params.substr(0, label.size()) != label) return false;
        params.remove_prefix(label.size());
        const auto [end, ec] = std::from_chars(params.data(), params.data() + params.size(), value);
        if (ec != std::errc() || end == params.data()) return false;
        params.remove_prefix(static_cast<std::size_t>(end - params.data()));
        return true;
    };
    unsigned long long memKiB = 0, passes = 0, lanes = 0;
    if (!number("m=", memKiB) || !number(",t=", passes) || !number(",p=", lanes)) return false;
    // The memory limit is in bytes and the field in KiB, hence the division. The '$' proves that
    // the lane number ended the parameters.
    return !params.empty() && params.front() == '$' &&
           memKiB <= crypto_pwhash_MEMLIMIT_MODERATE / 1024 &&
           passes <= crypto_pwhash_OPSLIMIT_MODERATE && lanes == 1;
}

bool IsBase64Run(std::string_view s, std::size_t length) {
    if (s.size() != length) return false;
    for (char c : s) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (!ok) return false;
    }
    return true;
}

// "<salt>$<digest>" as crypto_pwhash_str writes them: 16 and 32 bytes, unpadded base64.
bool SaltAndDigestHaveTheirSizes(std::string_view s) {
    // Base64 carries six bits a character: 128 bits of salt need 22 characters and 256 bits of
    // digest need 43.
    constexpr std::size_t kSaltChars = 22, kDigestChars = 43;
    // Searches from the end, so the fields before the salt need no parsing. The test for 0 keeps
    // dollar - 1 from wrapping round.
    const std::size_t dollar = s.rfind('$');
    if (dollar == std::string_view::npos || dollar == 0) return false;
    const std::size_t start = s.rfind('$', dollar - 1);
    if (start == std::string_view::npos) return false;
    return IsBase64Run(s.substr(start + 1, dollar - start - 1), kSaltChars) &&
           IsBase64Run(s.substr(dollar + 1), kDigestChars);
}

bool IsWellFormedHash(const std::string& hash) {
    const std::string_view prefix = crypto_pwhash_STRPREFIX;  // "$argon2id$"
    constexpr std::string_view kVersion = "v=19$";
    // crypto_pwhash_STRBYTES counts the closing NUL, so the text itself must be shorter. The
    // prefix match also guarantees that the substr below starts inside the string.
    if (hash.size() >= crypto_pwhash_STRBYTES || hash.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    // Printable ASCII only. This also rules out an embedded NUL, at which the C functions would
    // stop reading.
    for (char c : hash) {
        if (c <= 0x20 || c >= 0x7F) return false;
    }
    const std::string_view rest = std::string_view(hash).substr(prefix.size());
    if (rest.substr(0, kVersion.size()) != kVersion) return false;
    if (!CostIsBounded(rest.substr(kVersion.size())) || !SaltAndDigestHaveTheirSizes(rest)) {
        return false;
    }
    // -1: not a hash string of this algorithm at all (bad salt or digest encoding).
    return crypto_pwhash_str_needs_rehash(hash.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != -1;
}

// One section as read. An entry without an account is damaged: it gives no login but is still
// counted and can be removed.
struct Entry {
    std::string section;
    std::string rawName;  // as stored, for Remove; may be damaged
    std::optional<Account> account;
    std::string hash;
};

std::vector<Entry> ReadEntries(const IniDocument& doc) {
    std::vector<Entry> entries;
    std::unordered_set<std::string> seenSections;
    for (const std::string& section : doc.SectionNames()) {
        // A repeated header is not reachable by name; its first occurrence stands for it.
        if (!IsEntrySection(section) || !seenSections.insert(ToLowerAscii(section)).second) {
            continue;
        }
        Entry e;
        e.section = section;
        e.rawName = doc.GetString(section, kNameKey);
        e.hash = doc.GetString(section, kHashKey);
        const auto name = NormalizeAccountName(e.rawName);
        const auto level = ParseLevel(doc.GetString(section, kLevelKey));
        // The stored name must already be in normalized form, so a name with blanks at its ends
        // marks the entry as damaged.
        if (name && *name == e.rawName && level && IsWellFormedHash(e.hash)) {
            e.account = Account{*name, *level};
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

// The result points into entries, so the vector must outlive it. The first match in file order
// wins.
const Entry* FindValid(const std::vector<Entry>& entries, std::string_view name) {
    for (const Entry& e : entries) {
        if (e.account && IEquals(e.account->name, name)) return &e;
    }
    return nullptr;
}

std::string Quoted(std::string_view value) {
    // The profile reader drops one pair of quotes, so a name that itself starts and ends with
    // a quote survives the round trip.
    return "\"" + std::string(value) + "\"";
}

// Held over the read, the change and the replacing write of Accounts.ini, so that two
// processes changing it at once each keep their change. The lock file sits beside the file;
// the replacing write renames over Accounts.ini itself, which would drop a lock held on it.
std::optional<platform::FileLock> LockForChange(const std::string& path) {
    // The folder may not exist before the first account, and the lock file needs it. A failure
    // here is left for Acquire to report.
    std::error_code ec;
    std::filesystem::create_directories(PathFromUtf8(path).parent_path(), ec);
    return platform::FileLock::Acquire(path + ".lock");
}

AccountResult Save(const IniDocument& doc, const std::string& path) {
    std::error_code ec;
    // Asked before the write, since afterwards the file exists either way. Only a new file gets
    // its permissions set, and a failure to set them does not turn the result into an error.
    const bool existed = std::filesystem::exists(PathFromUtf8(path), ec);
    std::filesystem::create_directories(PathFromUtf8(path).parent_path(), ec);
    if (!doc.Save(path)) return AccountResult::WriteFailed;
    if (!existed) {
        // The hashes are not secrets, but there is no reason to hand them to other users.
        std::filesystem::permissions(
            PathFromUtf8(path),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
    }
    return AccountResult::Ok;
}

}  // namespace

std::string_view AccountResultText(AccountResult result) {
    switch (result) {
        case AccountResult::Ok:
            return "done";
        case AccountResult::BadName:
            return "the name must be 1 to 64 characters without control characters";
        case AccountResult::BadLevel:
            return "the level must be 0, 1 or 2";
        case AccountResult::EmptyPassword:
            return "the password must not be empty";
        case AccountResult::Duplicate:
            return "an account of that name exists";
        case AccountResult::NotFound:
            return "no account of that name";
        case AccountResult::ReadFailed:
            return "the accounts file cannot be read";
        case AccountResult::WriteFailed:
            return "the accounts file cannot be written";
        case AccountResult::HashFailed:
            return "the password could not be hashed";
    }
    return "unknown failure";
}

std::optional<std::string> NormalizeAccountName(std::string_view name) {
    const std::string_view t = TrimView(name);
    // The order matters: the control character test and the count rely on valid UTF-8. The limit
    // is in code points, so 64 two-byte letters, 128 bytes, still pass.
    if (t.empty() || !IsValidUtf8(t) || HasControlCharacter(t) ||
        CodePoints(t) > kMaxAccountNameChars) {
        return std::nullopt;
    }
    return std::string(t);
}

AccountStore::AccountStore(const std::string& programFolder)
    : path_(ConfigFilePath(programFolder, "Accounts.ini")) {}

std::optional<std::vector<Account>> AccountStore::List() const {
    const auto doc = IniDocument::TryLoad(path_);
    if (!doc) return std::nullopt;
    std::vector<Account> out;
    for (const Entry& e : ReadEntries(*doc)) {
        if (!e.account) continue;
        bool listed = false;
        // The first valid entry of a name is kept, the same one FindValid picks, so the level
        // shown is the one Verify returns.
        for (const Account& a : out) listed = listed || IEquals(a.name, e.account->name);
        if (!listed) out.push_back(*e.account);
    }
    return out;
}

std::size_t AccountStore::DamagedEntries() const {
    const auto doc = IniDocument::TryLoad(path_);
    if (!doc) return 0;
    std::size_t n = 0;
    for (const Entry& e : ReadEntries(*doc)) n += e.account ? 0 : 1;
    return n;
}

bool AccountStore::HasAnyAccount() const {
    const auto doc = IniDocument::TryLoad(path_);
    return !doc || !ReadEntries(*doc).empty();
}

AccountResult AccountStore::Add(std::string_view name, int level, std::string_view password) {
    const auto normalized = NormalizeAccountName(name);
    if (!normalized) return AccountResult::BadName;
    if (level < 0 || level > kMaxAccountLevel) return AccountResult::BadLevel;
    if (password.empty()) return AccountResult::EmptyPassword;
    if (!SodiumReady()) return AccountResult::HashFailed;
    // Hashed before the lock is taken: the hash takes the longest and needs no file.
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.data(), password.size(),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        return AccountResult::HashFailed;
    }
    const auto lock = LockForChange(path_);
    if (!lock) return AccountResult::WriteFailed;
    auto doc = IniDocument::TryLoad(path_);
    if (!doc) return AccountResult::ReadFailed;
    // Looks at valid entries alone, so a damaged entry of the same name does not block a new
    // account.
    if (FindValid(ReadEntries(*doc), *normalized) != nullptr) return AccountResult::Duplicate;
    std::string section;
    // Takes the lowest free number: with Account1 and Account3 present the new section is
    // Account2. Damaged sections keep their numbers, so none is overwritten.
    for (int n = 1;; ++n) {
        section = std::string(kSectionPrefix) + std::to_string(n);
        if (!doc->HasSection(section)) break;
    }
    doc->Set(section, kNameKey, Quoted(*normalized));
    doc->Set(section, kLevelKey, std::to_string(level));
    doc->Set(section, kHashKey, hash);
    return Save(*doc, path_);
}

AccountResult AccountStore::Remove(std::string_view name) {
    const auto lock = LockForChange(path_);
    if (!lock) return AccountResult::WriteFailed;
    auto doc = IniDocument::TryLoad(path_);
    if (!doc) return AccountResult::ReadFailed;
    // Compares the raw stored names rather than normalized ones, because a damaged entry may have
    // a name that NormalizeAccountName refuses.
    const std::string_view wanted = TrimView(name);
    bool found = false;
    // The entries are copies, so deleting sections from doc does not disturb the loop.
    for (const Entry& e : ReadEntries(*doc)) {
        if (!IEquals(TrimView(e.rawName), wanted)) continue;
        doc->DeleteSection(e.section);
        found = true;
    }
    if (!found) return AccountResult::NotFound;
    return Save(*doc, path_);
}

std::optional<int> AccountStore::Verify(std::string_view name, std::string_view password) const {
    const auto normalized = NormalizeAccountName(name);
    if (!normalized || password.empty() || !SodiumReady()) return std::nullopt;
    const auto doc = IniDocument::TryLoad(path_);
    if (!doc) return std::nullopt;
    const auto entries = ReadEntries(*doc);
    const Entry* e = FindValid(entries, *normalized);
    if (e == nullptr) return std::nullopt;
    // The salt and cost come from the stored string, so entries hashed with other limits still
    // verify. ReadEntries has already bounded that cost.
    if (crypto_pwhash_str_verify(e->hash.c_str(), password.data(), password.size()) != 0) {
        return std::nullopt;
    }
    return e->account->level;
}

}  // namespace vz
