#pragma once

#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace vz::ui {

// The texts of one resource set as read from its two files: "strings.txt" (the string table,
// "<number><TAB><text>") and "ui.txt" ("<key><TAB><text>"). Both use the escapes \n, \r, \t
// and \\; lines starting with '#' and blank lines are ignored.
struct PackContents {
    std::map<int, QString> strings;
    std::map<std::string, QString, std::less<>> texts;
};

// Reads the set below root (a folder or a resource path such as ":/some/root"). A malformed
// line, a duplicate key or a missing file gives nullopt and the reason in *error.
std::optional<PackContents> ReadPack(const QString& root, QString* error = nullptr);

}  // namespace vz::ui
