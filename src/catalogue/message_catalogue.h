#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/text.h"

namespace vz {

// Language codes as stored in CommEnv.ini (ENVIRONMENT/VERSIONINFO).
enum class Language : int { English = 1, Chinese = 2 };

// The active language of the process; Chinese until changed. Thread-safe.
void SetLanguage(Language language);
Language CurrentLanguage();

// The catalogue text of a message number in the active language (UTF-8); empty when the
// number has no entry.
std::string Msg(int id);
std::string Msg(int id, Language language);

// Msg(id) filled in printf style.
template <typename... Args>
std::string MsgF(int id, Args&&... args) {
    return Format(Msg(id), std::forward<Args>(args)...);
}

// Every entry of one language in number order, for the resource packs and for tests.
struct CatalogueEntry {
    int id;
    std::string_view text;
};
std::span<const CatalogueEntry> CatalogueEntries(Language language);

}  // namespace vz
