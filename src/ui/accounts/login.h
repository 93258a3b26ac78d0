#pragma once

#include <QWidget>
#include <optional>
#include <string>

namespace vz::ui {

struct LoginResult {
    std::string user;
    int level = 0;  // 0 to 2
};

// The login dialog (369) over the accounts of <programFolder>/config/Accounts.ini. With no
// account yet it offers to create the first one, at level 2. nullopt when the user cancels.
std::optional<LoginResult> RunLogin(const std::string& programFolder, QWidget* parent);

}  // namespace vz::ui
