#pragma once

#include <functional>
#include <string>

namespace CLI {
class App;
}

namespace vz::cli {

// `accounts add NAME LEVEL | remove NAME | list`: the desktop program's logins in
// config/Accounts.ini. add asks for the password twice without echo on a terminal, or reads
// one line from standard input when that is not a terminal.
class AccountsCommand {
  public:
    // Registers the command on the tool; programFolder is called when the command runs, once
    // the global options are parsed and the folder is known.
    AccountsCommand(CLI::App& app, std::function<std::string()> programFolder);
    AccountsCommand(const AccountsCommand&) = delete;
    AccountsCommand& operator=(const AccountsCommand&) = delete;

    // The command line chose `accounts`.
    bool Selected() const;
    // Exit status: 0 done, 1 failed, 2 bad arguments.
    int Run() const;

  private:
    std::function<std::string()> programFolder_;
    CLI::App* command_ = nullptr;
    CLI::App* add_ = nullptr;
    CLI::App* remove_ = nullptr;
    CLI::App* list_ = nullptr;
    std::string name_;
    int level_ = 0;
};

}  // namespace vz::cli
