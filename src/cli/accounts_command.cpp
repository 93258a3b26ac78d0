/*
 * Registers the accounts command with its subcommands and carries out the one that was parsed on
 * the account store in the program folder. Parsing fills the name and level members, so Run has to
 * come after it. Adding goes through the name check and the search for a duplicate before the
 * password is read, and the password is overwritten once the store has been given it. Results that
 * a script may read go to standard output, messages to standard error.
 */
#include "cli/accounts_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <utility>

#include "cli/commands.h"
#include "common/text.h"
#include "config/account_store.h"
#include "platform/interrupt.h"
#include "platform/terminal.h"

namespace vz::cli {
namespace {

// clear() only sets the length to zero, so the characters are overwritten first.
void Forget(std::string& secret) {
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

// nullopt means the input ended before anything was read; an empty line is an empty string.
std::optional<std::string> ReadLine() {
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    // Input with CRLF line ends would otherwise leave a carriage return at the end of the
    // password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Echo comes back on every way out, Ctrl-C included.
class EchoOff {
  public:
    // Members are initialized in the order of their declaration, so the echo is already off when
    // the watch begins. The callback restores it itself because _Exit runs no destructors; 130 is
    // the shell's usual status for a program ended by Ctrl-C (128 + 2).
    EchoOff()
        : ok_(platform::SetInputEcho(false)), interrupt_([] {
              platform::SetInputEcho(true);
              std::fputs("\n", stderr);
              std::_Exit(130);
          }) {}
    ~EchoOff() {
        // Nothing to restore if the echo was never turned off. The watch is destroyed after this
        // body, so it still covers the moment of the change.
        if (ok_) platform::SetInputEcho(true);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    bool ok() const { return ok_; }

  private:
    bool ok_;
    platform::InterruptWatch interrupt_;
};

// nullopt after a message on standard error.
std::optional<std::string> ReadPassword(const std::string& name) {
    // Piped input gets no prompt and no second entry: one line is the password.
    if (!platform::IsTerminal(platform::Stream::Input)) {
        auto line = ReadLine();
        if (!line) std::fprintf(stderr, "accounts add: no password on standard input\n");
        return line;
    }
    // Lives until the function returns, so both entries are typed without echo.
    EchoOff echoOff;
    if (!echoOff.ok()) {
        std::fprintf(stderr, "accounts add: cannot turn off the terminal echo\n");
        return std::nullopt;
    }
    std::fprintf(stderr, "Password for %s: ", name.c_str());
    std::fflush(stderr);
    auto first = ReadLine();
    if (!first) return std::nullopt;
    std::fprintf(stderr, "Password again: ");
    std::fflush(stderr);
    auto second = ReadLine();
    // Input that ends before the second entry counts as a mismatch.
    const bool same = second && *second == *first;
    if (second) Forget(*second);
    if (!same) {
        Forget(*first);
        std::fprintf(stderr, "accounts add: the passwords differ\n");
        return std::nullopt;
    }
    return first;
}

int Failed(const char* command, AccountResult result) {
    std::fprintf(stderr, "accounts %s: %.*s\n", command,
                 static_cast<int>(AccountResultText(result).size()),
                 AccountResultText(result).data());
    // A bad name or level is the caller's mistake and gets the usage status; other results count
    // as failures of the operation.
    return result == AccountResult::BadName || result == AccountResult::BadLevel ? kExitUsage
                                                                                 : kExitFailed;
}

}  // namespace

// The options write into name_ and level_ of this object when the command line is parsed, so it
// must stay alive and in place until then.
AccountsCommand::AccountsCommand(CLI::App& app, std::function<std::string()> programFolder)
    : programFolder_(std::move(programFolder)) {
    command_ = app.add_subcommand("accounts", "Manage the logins of the desktop program");
    // Exactly one subcommand is required, which is why add and remove can share name_.
    command_->require_subcommand(1);
    add_ = command_->add_subcommand(
        "add", "Add an account; the password comes from the terminal or standard input");
    add_->add_option("name", name_, "User name")->required();
    add_->add_option("level", level_, "0, 1 or 2 (2 sees every view)")
        ->required()
        ->check(CLI::Range(0, kMaxAccountLevel));
    remove_ = command_->add_subcommand("remove", "Remove an account");
    remove_->add_option("name", name_, "User name")->required();
    list_ = command_->add_subcommand("list", "List the accounts and their levels");
}

bool AccountsCommand::Selected() const {
    return command_->parsed();
}

int AccountsCommand::Run() const {
    AccountStore store(programFolder_());
    if (add_->parsed()) {
        const auto name = NormalizeAccountName(name_);
        if (!name) return Failed("add", AccountResult::BadName);
        // Say so before the password is typed.
        const auto existing = store.List();
        if (!existing) return Failed("add", AccountResult::ReadFailed);
        for (const Account& a : *existing) {
            if (IEquals(a.name, *name)) return Failed("add", AccountResult::Duplicate);
        }
        auto password = ReadPassword(*name);
        if (!password) return kExitFailed;
        const AccountResult result = store.Add(*name, level_, *password);
        // Done before the result is looked at, so that both ways out are covered.
        Forget(*password);
        if (result != AccountResult::Ok) return Failed("add", result);
        std::fprintf(stderr, "account %s added with level %d\n", name->c_str(), level_);
        return kExitOk;
    }
    if (remove_->parsed()) {
        const AccountResult result = store.Remove(name_);
        if (result != AccountResult::Ok) return Failed("remove", result);
        std::fprintf(stderr, "account %s removed\n", name_.c_str());
        return kExitOk;
    }
    if (list_->parsed()) {
        const auto accounts = store.List();
        if (!accounts) return Failed("list", AccountResult::ReadFailed);
        for (const Account& a : *accounts) std::printf("%s\t%d\n", a.name.c_str(), a.level);
        // Damaged entries are only mentioned on standard error; the listing still counts as done.
        if (const std::size_t damaged = store.DamagedEntries(); damaged > 0) {
            std::fprintf(stderr, "accounts list: %zu damaged entries in %s are ignored\n", damaged,
                         store.Path().c_str());
        }
        return kExitOk;
    }
    return kExitUsage;
}

}  // namespace vz::cli
