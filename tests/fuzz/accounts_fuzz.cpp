// Accounts.ini as the login reads it. Passwords are not verified: each check costs an Argon2id
// hash with the file's own limits (bounded by the store), far too slow for a fuzzer.
#include <cstddef>
#include <cstdint>

#include "config/account_store.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const vz::fuzz::Scratch scratch("accounts");
    const std::string program = scratch.EmptyFolder("program");
    scratch.Write("program/config/Accounts.ini", data, size);
    const vz::AccountStore store(program);
    const auto accounts = store.List();
    store.DamagedEntries();
    store.HasAnyAccount();
    store.Verify("no such account", "");
    if (accounts && !accounts->empty()) {
        vz::AccountStore writable(program);
        writable.Remove(accounts->front().name);
        const auto after = writable.List();
        if (after && after->size() >= accounts->size()) __builtin_trap();
    }
    vz::NormalizeAccountName(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
