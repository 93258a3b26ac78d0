#include "catalogue/message_catalogue.h"

#include <algorithm>
#include <atomic>

namespace vz {
namespace detail {
// Defined in the source generated from resources/*/strings.txt.
std::span<const CatalogueEntry> CatalogueTable(Language language);
}  // namespace detail

namespace {
std::atomic<Language> g_language{Language::Chinese};
}  // namespace

void SetLanguage(Language language) {
    g_language.store(language, std::memory_order_relaxed);
}

Language CurrentLanguage() {
    return g_language.load(std::memory_order_relaxed);
}

std::string Msg(int id) {
    return Msg(id, CurrentLanguage());
}

std::string Msg(int id, Language language) {
    const auto table = detail::CatalogueTable(language);
    const auto it = std::ranges::lower_bound(table, id, {}, &CatalogueEntry::id);
    if (it == table.end() || it->id != id) return {};
    return std::string(it->text);
}

std::span<const CatalogueEntry> CatalogueEntries(Language language) {
    return detail::CatalogueTable(language);
}

}  // namespace vz
