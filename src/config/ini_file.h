#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// INI files with the Windows profile rules: section and key names match without regard to
// letter case, a string value is seen up to 259 characters, integers are C-style ("0x" hex,
// else decimal, optional blanks and sign, stop at the first other character).
namespace vz {

inline constexpr std::size_t kProfileValueChars = 259;

// One INI file in memory: load, query and change, save. Keeps the lines it does not touch
// (comments, unknown keys) as they were.
class IniDocument {
  public:
    // Missing or unreadable file gives an empty document.
    static IniDocument Load(const std::string& path);
    // Missing file gives an empty document; nullopt when the file exists but cannot be read,
    // so that a later save does not replace a file that was never seen.
    static std::optional<IniDocument> TryLoad(const std::string& path);
    static IniDocument Parse(std::string_view text);

    bool HasSection(std::string_view section) const;
    std::optional<std::string> Get(std::string_view section, std::string_view key) const;
    std::string GetString(std::string_view section, std::string_view key) const;  // "" default
    std::int32_t GetInt(std::string_view section, std::string_view key,
                        std::int32_t defaultValue) const;
    // Every line of the section in file order (without blank lines and comments).
    std::vector<std::string> GetSection(std::string_view section) const;
    // Names of the sections in file order, as written (duplicates included).
    std::vector<std::string> SectionNames() const;

    void Set(std::string_view section, std::string_view key, std::string_view value);
    void DeleteSection(std::string_view section);

    std::string ToText() const;
    // Writes UTF-8 (keeping a byte-order mark the file had); false when writing failed.
    bool Save(const std::string& path) const;

  private:
    struct Section {
        std::string name;                // trimmed, as written; empty for the lines before
                                         // the first section header
        std::vector<std::string> lines;  // header first (if any), as in the file, no line end
        bool deleted = false;
    };
    const Section* Find(std::string_view section) const;
    void AddSection(Section section);

    std::vector<Section> sections_;  // [0]: the lines before the first header
    // Lower-case name to every section of that name, in file order.
    std::unordered_map<std::string, std::vector<std::size_t>> index_;
    bool bom_ = false;
};

// C-style integer as the profile reader parses it; nullopt when the text is empty.
std::optional<std::int32_t> ParseProfileInt(std::string_view text);

// Profile-style helpers that read the file fresh on every call.
std::string ReadProfileString(std::string_view section, std::string_view key,
                              const std::string& path);
std::int32_t ReadProfileInt(std::string_view section, std::string_view key,
                            std::int32_t defaultValue, const std::string& path);
std::vector<std::string> ReadProfileSection(std::string_view section, const std::string& path);
bool WriteProfileString(std::string_view section, std::string_view key, std::string_view value,
                        const std::string& path);
bool DeleteProfileSection(std::string_view section, const std::string& path);

// programFolder + "/config/" + name, or the file of that name in the user's configuration
// folder for a per-user program folder (ConfigFolderOf).
std::string ConfigFilePath(const std::string& programFolder, std::string_view name);

}  // namespace vz
