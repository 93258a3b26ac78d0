/*
 * Turns message numbers into texts for the two languages. A lookup uses the table installed at run
 * time for the language if there is one, and the compiled-in table otherwise; both are searched by
 * bisection and so must be in number order. The active language is an atomic, and the installed
 * tables are replaced by swapping a shared pointer under a mutex, so lookups may run on other
 * threads during a change.
 */
#include "catalogue/message_catalogue.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

namespace vz {
namespace detail {
// Defined in the source generated from resources/*/strings.txt.
std::span<const CatalogueEntry> CatalogueTable(Language language);
}  // namespace detail

namespace {
std::atomic<Language> g_language{Language::Chinese};

using InstalledTable = std::vector<std::pair<int, std::string>>;

// Installed tables are immutable once published; a reader keeps its copy of the pointer alive
// while it looks up, so a switch on another thread never frees a table in use.
struct Installed {
    std::mutex mutex;
    std::shared_ptr<const InstalledTable> english;
    std::shared_ptr<const InstalledTable> chinese;

    // Gives the pointer itself, not a copy, so the caller must hold the mutex while using it. Any
    // value but English lands on the Chinese slot, which is why callers test the language first.
    std::shared_ptr<const InstalledTable>& Slot(Language language) {
        return language == Language::English ? english : chinese;
    }
};

Installed& InstalledTables() {
    static Installed installed;
    return installed;
}

std::shared_ptr<const InstalledTable> InstalledFor(Language language) {
    if (language != Language::English && language != Language::Chinese) return nullptr;
    Installed& installed = InstalledTables();
    std::lock_guard lock(installed.mutex);
    // The pointer is copied under the lock; the search then runs without it.
    return installed.Slot(language);
}
}  // namespace

void SetLanguage(Language language) {
    // Relaxed order is enough, since no other data is published through this value.
    g_language.store(language, std::memory_order_relaxed);
}

Language CurrentLanguage() {
    return g_language.load(std::memory_order_relaxed);
}

std::string Msg(MessageId id) {
    return CatalogueText(id.number(), CurrentLanguage());
}

std::string Msg(MessageId id, Language language) {
    return CatalogueText(id.number(), language);
}

std::string CatalogueText(int id, Language language) {
    if (const auto table = InstalledFor(language)) {
        const auto it =
            std::ranges::lower_bound(*table, id, {}, &InstalledTable::value_type::first);
        // An installed table replaces the compiled-in one as a whole: a number it lacks gives an
        // empty text, not the compiled-in one.
        if (it == table->end() || it->first != id) return {};
        return it->second;
    }
    const auto table = detail::CatalogueTable(language);
    const auto it = std::ranges::lower_bound(table, id, {}, &CatalogueEntry::id);
    if (it == table.end() || it->id != id) return {};
    return std::string(it->text);
}

std::span<const CatalogueEntry> CatalogueEntries(Language language) {
    return detail::CatalogueTable(language);
}

void InstallCatalogueTexts(Language language, std::vector<std::pair<int, std::string>> entries) {
    if (language != Language::English && language != Language::Chinese) return;
    std::shared_ptr<const InstalledTable> table;
    // An empty list leaves the pointer null, which lookups read as nothing installed.
    if (!entries.empty()) {
        // Stable sort, then keep the last of equal numbers.
        std::ranges::stable_sort(entries, {}, &InstalledTable::value_type::first);
        InstalledTable unique;
        unique.reserve(entries.size());
        for (auto& entry : entries) {
            // (5, a), (3, b), (5, c) is sorted to (3, b), (5, a), (5, c) and ends as (3, b), (5,
            // c).
            if (!unique.empty() && unique.back().first == entry.first) {
                unique.back().second = std::move(entry.second);
            } else {
                unique.push_back(std::move(entry));
            }
        }
        table = std::make_shared<const InstalledTable>(std::move(unique));
    }
    Installed& installed = InstalledTables();
    std::lock_guard lock(installed.mutex);
    installed.Slot(language) = std::move(table);
}

}  // namespace vz
