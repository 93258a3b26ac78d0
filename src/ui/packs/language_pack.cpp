#include "ui/packs/language_pack.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLibraryInfo>
#include <QPixmap>
#include <QResource>
#include <QStringList>
#include <QTranslator>
#include <memory>
#include <string>
#include <utility>

#include "ui/packs/pack_file.h"

// Qt's resource initialiser cannot be called from inside a namespace.
static void InitBuiltInPack() {
    static const bool done = [] {
        Q_INIT_RESOURCE(vz_pack_builtin);
        return true;
    }();
    (void)done;
}

namespace vz::ui {
namespace {

const QString kBuiltInRoot = QStringLiteral(":/vz/builtin");

struct ActivePack {
    Language language = Language::Chinese;
    QString root;            // resource path of the set's files
    QString registeredFile;  // the pack file behind root, empty for the built-in set
    PackContents contents;
};

std::unique_ptr<ActivePack>& Active() {
    static std::unique_ptr<ActivePack> active;
    return active;
}

std::unique_ptr<ActivePack> LoadBuiltIn() {
    InitBuiltInPack();
    auto pack = std::make_unique<ActivePack>();
    pack->root = kBuiltInRoot;
    // The built-in set is checked by the tests; a broken one still gives an empty, usable set.
    if (auto contents = ReadPack(kBuiltInRoot)) pack->contents = std::move(*contents);
    return pack;
}

const ActivePack& Current() {
    auto& active = Active();
    if (!active) active = LoadBuiltIn();
    return *active;
}

// Each registration gets a root of its own, so the new pack can be read while the old one is
// still registered and is dropped again if it turns out unusable.
QString NextPackRoot() {
    static int counter = 0;
    return QStringLiteral("/vz/pack%1").arg(++counter);
}

std::unique_ptr<ActivePack> LoadEnglish() {
    QString file = QDir::current().absoluteFilePath(QStringLiteral("lib/LangENG.rcc"));
    // A program started from the desktop menu or the PATH runs in any folder.
    if (!QFileInfo::exists(file)) {
        file = QCoreApplication::applicationDirPath() + QStringLiteral("/lib/LangENG.rcc");
    }
    const QString mapRoot = NextPackRoot();
    if (!QResource::registerResource(file, mapRoot)) return nullptr;
    auto contents = ReadPack(QLatin1Char(':') + mapRoot);
    if (!contents || contents->strings.empty()) {
        QResource::unregisterResource(file, mapRoot);
        return nullptr;
    }
    auto pack = std::make_unique<ActivePack>();
    pack->language = Language::English;
    pack->root = QLatin1Char(':') + mapRoot;
    pack->registeredFile = file;
    pack->contents = std::move(*contents);
    return pack;
}

void Release(ActivePack& pack) {
    if (!pack.registeredFile.isEmpty()) {
        QResource::unregisterResource(pack.registeredFile, pack.root.mid(1));
    }
}

std::vector<std::pair<int, std::string>> CatalogueOf(const PackContents& contents) {
    std::vector<std::pair<int, std::string>> entries;
    entries.reserve(contents.strings.size());
    for (const auto& [id, text] : contents.strings) entries.emplace_back(id, text.toStdString());
    return entries;
}

QIcon IconOf(const QString& key) {
    const ActivePack& pack = Current();
    const QString name = PackText(key.toStdString());
    if (name.isEmpty()) return {};
    // Loaded now: the pack's resources may be unregistered by a later switch.
    QImage image(pack.root + QStringLiteral("/icons/") + name);
    if (image.isNull()) return {};
    return QIcon(QPixmap::fromImage(image));
}

}  // namespace

namespace {
// Qt's own texts (file dialogs, message box buttons) in the pack's language. Debian ships the
// Chinese ones in qt6-translations-l10n; without them those texts stay English.
void InstallQtTranslation(Language language) {
    static QTranslator* installed = nullptr;
    if (QCoreApplication::instance() == nullptr) return;
    if (installed != nullptr) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    if (language != Language::Chinese) return;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral("qtbase_zh_CN"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        return;
    }
    installed = translator.release();
    QCoreApplication::installTranslator(installed);
}
}  // namespace

bool LoadLanguagePack(Language language) {
    std::unique_ptr<ActivePack> next;
    if (language == Language::English) {
        next = LoadEnglish();
        if (!next) return false;
        InstallCatalogueTexts(Language::English, CatalogueOf(next->contents));
    } else {
        next = LoadBuiltIn();
        InstallCatalogueTexts(Language::Chinese, {});
    }
    auto& active = Active();
    if (active) Release(*active);
    active = std::move(next);
    SetLanguage(active->language);
    InstallQtTranslation(active->language);
    return true;
}

Language ActivePackLanguage() {
    return Current().language;
}

QString Text(int id) {
    const auto& strings = Current().contents.strings;
    const auto it = strings.find(id);
    return it == strings.end() ? QString() : it->second;
}

QString PackText(std::string_view key) {
    const auto& texts = Current().contents.texts;
    const auto it = texts.find(key);
    return it == texts.end() ? QString() : it->second;
}

std::vector<int> ToolbarButtons(int toolbarId) {
    std::vector<int> buttons;
    const QString list = PackText("toolbar." + std::to_string(toolbarId));
    if (list.isEmpty()) return buttons;
    for (const QString& item : list.split(QLatin1Char(','))) {
        bool ok = false;
        const int id = item.trimmed().toInt(&ok);
        if (ok) buttons.push_back(id);
    }
    return buttons;
}

QIcon GroupIcon(int groupId) {
    return IconOf(QStringLiteral("icon.group.%1").arg(groupId));
}

QIcon CommandIcon(int commandId) {
    return IconOf(QStringLiteral("icon.command.%1").arg(commandId));
}

}  // namespace vz::ui
