#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/message_id.h"
#include "catalogue/message_names.h"
#include "common/text.h"

namespace vz {

// Language codes as stored in CommEnv.ini (ENVIRONMENT/VERSIONINFO).
enum class Language : int { English = 1, Chinese = 2 };

// The active language of the process; Chinese until changed. Thread-safe.
void SetLanguage(Language language);
Language CurrentLanguage();

// The text of a message in the active language (UTF-8); empty for MessageId{}.
std::string Msg(MessageId id);
std::string Msg(MessageId id, Language language);

// The text of a number that arrives at run time (a resource set's key); empty when the
// catalogue has no entry for it. Code names its messages and calls Msg.
std::string CatalogueText(int number, Language language);

// Msg(id) filled in printf style.
template <typename... Args>
std::string MsgF(MessageId id, Args&&... args) {
    return Format(Msg(id), std::forward<Args>(args)...);
}

// Every entry of one language in number order, for the resource packs and for tests.
struct CatalogueEntry {
    int id;
    std::string_view text;
};
std::span<const CatalogueEntry> CatalogueEntries(Language language);

// Replaces the texts of one language by those of a loaded resource set (number and text pairs,
// any order; a number given twice keeps its last text). An empty list restores the compiled-in
// table. Msg() may run on other threads meanwhile. CatalogueEntries() always gives the
// compiled-in table.
void InstallCatalogueTexts(Language language, std::vector<std::pair<int, std::string>> entries);

}  // namespace vz
