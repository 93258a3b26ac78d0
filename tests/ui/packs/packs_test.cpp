/*
 * Checks the language packs against the message catalogue and against each other, then checks
 * switching between them while the program runs. Some tests read pack files directly into
 * PackContents; others make a pack active with LoadLanguagePack, which looks for the English file
 * in lib below the working folder. The working folder and the active language therefore belong to
 * the whole process and carry over between steps. WorkingDir puts the folder back at the end of a
 * scope, and cleanup makes Chinese active again after a test.
 */
#include <QDir>
#include <QFile>
#include <QResource>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "catalogue/message_catalogue.h"
#include "ui/packs/language_pack.h"
#include "ui/packs/pack_file.h"

using vz::Language;
using vz::ui::PackContents;

namespace {

// The environment variable wins over the folder set at build time; an empty value counts as unset.
QString ProgramDir() {
    const QByteArray env = qgetenv("VZ_PROGRAM_DIR");
    return env.isEmpty() ? QStringLiteral(VZ_DEFAULT_PROGRAM_DIR) : QString::fromLocal8Bit(env);
}

// Reads a pack file through a root of the test's own, then lets it go again.
PackContents ReadPackFile(const QString& name) {
    const QString file = ProgramDir() + QStringLiteral("/lib/") + name;
    // A separate root for this copy keeps its resource paths apart from those of a pack the
    // program has registered itself.
    const QString root = QStringLiteral("/test/") + name;
    if (!QResource::registerResource(file, root)) {
        qFatal("cannot register %s", qPrintable(file));
    }
    QString error;
    auto pack = vz::ui::ReadPack(QLatin1Char(':') + root, &error);
    // Qt drops a registration only when given the same file and root it was made with.
    QResource::unregisterResource(file, root);
    if (!pack) qFatal("%s: %s", qPrintable(name), qPrintable(error));
    return std::move(*pack);
}

// Collects the keys into an ordered set, so two maps can be compared by key alone, whatever their
// values or iteration order.
template <typename Map>
auto KeysOf(const Map& map) {
    std::set<typename Map::key_type> keys;
    for (const auto& entry : map) keys.insert(entry.first);
    return keys;
}

// Keeps the process's working folder and active set as they were.
class WorkingDir {
  public:
    explicit WorkingDir(const QString& dir) : old_(QDir::currentPath()) {
        QVERIFY(QDir::setCurrent(dir));
    }
    // Restores the folder but not the active pack, which stays loaded until another one replaces
    // it.
    ~WorkingDir() { QDir::setCurrent(old_); }

  private:
    QString old_;
};

// Both expected texts name their language explicitly, so they do not depend on which pack is
// active.
const QString kChinese221 =
    QString::fromStdString(vz::Msg(vz::msg::kTaskAlreadyRunning, Language::Chinese));
const QString kEnglish221 =
    QString::fromStdString(vz::Msg(vz::msg::kTaskAlreadyRunning, Language::English));

}  // namespace

class PacksTest : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test calls this after each test function, also after a failed one, so the next test
    // starts in Chinese.
    void cleanup() { QVERIFY(vz::ui::LoadLanguagePack(Language::Chinese)); }

    void qtsOwnTextsFollowThePack() {
        const char* context = "QPlatformTheme";
        QVERIFY(vz::ui::LoadLanguagePack(Language::Chinese));
        const QString chineseCancel = QCoreApplication::translate(context, "Cancel");
        // Shows that the Chinese pack really translates Qt's own text; without this the English
        // comparison below could pass with no translation loaded.
        QVERIFY2(chineseCancel != QStringLiteral("Cancel"), qPrintable(chineseCancel));
        QDir::setCurrent(qEnvironmentVariable("VZ_PROGRAM_DIR"));
        QVERIFY(vz::ui::LoadLanguagePack(Language::English));
        // Cancel is the source text, so getting it back unchanged means the Chinese translation is
        // no longer in use.
        QCOMPARE(QCoreApplication::translate(context, "Cancel"), QStringLiteral("Cancel"));
    }

    void packsHoldTheSameKeysAndTheWholeCatalogue() {
        // The leading colon marks a Qt resource path, so this set is read from the program's
        // resources and not from lib.
        const auto builtIn = vz::ui::ReadPack(QStringLiteral(":/vz/builtin"));
        QVERIFY(builtIn);
        const PackContents english = ReadPackFile(QStringLiteral("LangENG.rcc"));
        const PackContents chinese = ReadPackFile(QStringLiteral("LangCHN.rcc"));

        // The built-in set is held against the Chinese catalogue and the English file against the
        // English one. Pointers keep the list from copying whole packs.
        for (const auto& [language, pack] :
             {std::pair{Language::Chinese, &*builtIn}, std::pair{Language::English, &english}}) {
            const auto table = vz::CatalogueEntries(language);
            // Equal sizes, together with finding each catalogue id below, rule out extra strings
            // in the pack.
            QCOMPARE(pack->strings.size(), table.size());
            for (const auto& entry : table) {
                const auto it = pack->strings.find(entry.id);
                QVERIFY2(it != pack->strings.end(), qPrintable(QString::number(entry.id)));
                QCOMPARE(it->second.toStdString(), std::string(entry.text));
            }
        }
        QCOMPARE(KeysOf(english.texts), KeysOf(builtIn->texts));

        // The deliverable Chinese pack: the built-in set with string 346 and a larger about.
        QCOMPARE(KeysOf(chinese.strings), KeysOf(builtIn->strings));
        for (const auto& [id, text] : chinese.strings) {
            if (id == 346) {
                QCOMPARE(text, QStringLiteral("必须选择TLoader、TBoot、Partition和product.ini!"));
            } else {
                // The key comparison above has already passed, as QCOMPARE leaves the test on
                // failure, so at() finds the id.
                QCOMPARE(text, builtIn->strings.at(id));
            }
        }
        // The keys that the Chinese file has beyond the built-in texts; the loop skips them, and
        // the size check after it accounts for them.
        const std::set<std::string> aboutExtras = {"dialog.100.1001", "dialog.100.1002",
                                                   "dialog.100.1003", "dialog.100.1004",
                                                   "dialog.100.size"};
        for (const auto& [key, text] : chinese.texts) {
            if (aboutExtras.count(key)) continue;
            QVERIFY2(builtIn->texts.count(key), key.c_str());
            QCOMPARE(text, builtIn->texts.at(key));
        }
        // The loop has shown that the other keys are built-in ones, so this sum fits only if the
        // five extras and the whole built-in set are present.
        QCOMPARE(chinese.texts.size(), builtIn->texts.size() + aboutExtras.size());
        QCOMPARE(chinese.texts.at("dialog.100.1003"), QStringLiteral("版本信息"));
        QCOMPARE(chinese.texts.at("dialog.100.1004"), QStringLiteral("详细信息"));
    }

    // Every dialog has a caption and every menu layout names items that have texts.
    void dialogsAndMenusAreComplete() {
        for (const Language language : {Language::Chinese, Language::English}) {
            QVERIFY(LoadIn(language));
            for (int dialog :
                 {100, 316, 318, 319, 320, 321, 329, 348, 351, 352, 355, 356, 357, 365, 369}) {
                // Key 0 of a dialog holds its caption, for example dialog.100.0.
                QVERIFY2(!vz::ui::PackText("dialog." + std::to_string(dialog) + ".0").isEmpty(),
                         qPrintable(QString::number(dialog)));
            }
            for (const std::string menu : {"103", "106", "107", "322", "324"}) {
                QVERIFY(!vz::ui::PackText("menu." + menu + ".layout").isEmpty());
                CheckLayout(menu, "menu." + menu + ".layout");
            }
        }
    }

    void toolbarsMatchTheTableAndHaveIcons() {
        // Pairs a toolbar id with its buttons in their exact order. A 0 is a place without a
        // command, so the loop below asks for no icon or prompt there.
        const std::vector<std::pair<int, std::vector<int>>> table = {
            {103, {32787, 0, 57664}},
            {315, {32790, 32791, 32809, 32808, 0, 32825, 0, 32795, 32796}},
            {317, {32790, 32791, 0, 32813, 32814}},
            {320, {32816, 32784, 32817}},
            {323, {32801, 32802, 0, 32810, 0, 32811, 32839, 0, 32803, 32804}},
            {326, {32818, 32853, 32852}},
            {327, {32818, 32819}},
            {328, {32842}},
            {329, {32844}},
        };
        for (const Language language : {Language::Chinese, Language::English}) {
            QVERIFY(LoadIn(language));
            for (const auto& [toolbar, buttons] : table) {
                QCOMPARE(vz::ui::ToolbarButtons(toolbar), buttons);
                // Toolbars 103 and 320 use icons of 16 pixels, the others in the table 24.
                const int size = (toolbar == 103 || toolbar == 320) ? 16 : 24;
                for (const int button : buttons) {
                    if (button == 0) continue;
                    const QIcon icon = vz::ui::CommandIcon(button);
                    QVERIFY2(!icon.isNull(), qPrintable(QString::number(button)));
                    QCOMPARE(icon.availableSizes().value(0), QSize(size, size));
                    // The prompt comes from the string table if it has one for the command,
                    // otherwise from the pack's own key, such as command.32787 for button 32787.
                    // Either way it must contain a line break.
                    QString prompt = vz::ui::Text(button);
                    if (prompt.isEmpty())
                        prompt = vz::ui::PackText("command." + std::to_string(button));
                    QVERIFY2(prompt.contains(QLatin1Char('\n')),
                             qPrintable(QString::number(button)));
                }
            }
            for (int group : {103, 314, 315, 317, 319, 323, 326, 327, 328}) {
                QVERIFY2(!vz::ui::GroupIcon(group).isNull(), qPrintable(QString::number(group)));
            }
            // Unknown ids must give an empty list and a null icon.
            QVERIFY(vz::ui::ToolbarButtons(999).empty());
            QVERIFY(vz::ui::CommandIcon(57665).isNull());
        }
    }

    void switchingChangesTextsWithoutRestart() {
        WorkingDir dir(ProgramDir());
        // If both languages had the same text, the comparisons below could not tell a switch from
        // no switch.
        QVERIFY(kChinese221 != kEnglish221);
        // The second round returns to packs that were already loaded and replaced once, so loading
        // has to work repeatedly.
        for (int round = 0; round < 2; ++round) {
            QVERIFY(vz::ui::LoadLanguagePack(Language::English));
            QCOMPARE(vz::ui::ActivePackLanguage(), Language::English);
            QCOMPARE(vz::CurrentLanguage(), Language::English);
            QCOMPARE(vz::ui::Text(vz::msg::kTaskAlreadyRunning), kEnglish221);
            // The interface's Text and the catalogue's Msg are separate ways to the same string,
            // and both have to follow the switch.
            QCOMPARE(QString::fromStdString(vz::Msg(vz::msg::kTaskAlreadyRunning)), kEnglish221);
            QCOMPARE(vz::ui::PackText("menu.103.32848"), QStringLiteral("English"));

            QVERIFY(vz::ui::LoadLanguagePack(Language::Chinese));
            QCOMPARE(vz::ui::ActivePackLanguage(), Language::Chinese);
            QCOMPARE(vz::CurrentLanguage(), Language::Chinese);
            QCOMPARE(vz::ui::Text(vz::msg::kTaskAlreadyRunning), kChinese221);
            QCOMPARE(QString::fromStdString(vz::Msg(vz::msg::kTaskAlreadyRunning)), kChinese221);
        }
    }

    void unusablePackKeepsThePreviousSet() {
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        {
            // The temporary folder is still empty, so the English file is not found and Chinese
            // must stay active in both the interface and the catalogue.
            WorkingDir dir(temp.path());
            QVERIFY(!vz::ui::LoadLanguagePack(Language::English));  // no lib/LangENG.rcc
            QCOMPARE(vz::ui::ActivePackLanguage(), Language::Chinese);
            QCOMPARE(vz::CurrentLanguage(), Language::Chinese);
            QCOMPARE(vz::ui::Text(vz::msg::kTaskAlreadyRunning), kChinese221);
        }
        {
            WorkingDir dir(ProgramDir());
            // English is made active before the second failure, so that keeping the previous set
            // is shown with a set other than the Chinese one.
            QVERIFY(vz::ui::LoadLanguagePack(Language::English));
        }
        QVERIFY(QDir(temp.path()).mkdir(QStringLiteral("lib")));
        QFile junk(temp.filePath(QStringLiteral("lib/LangENG.rcc")));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        // This time the file exists but is no valid resource file. It has the name of the pack in
        // use, so the failed load must not take the working English set down with it.
        junk.write(QByteArray(64, 'x'));
        junk.close();
        // Declared after temp and so destroyed before it: the process leaves the folder before
        // QTemporaryDir deletes it.
        WorkingDir dir(temp.path());
        QVERIFY(!vz::ui::LoadLanguagePack(Language::English));
        QCOMPARE(vz::ui::ActivePackLanguage(), Language::English);
        QCOMPARE(vz::ui::Text(vz::msg::kTaskAlreadyRunning), kEnglish221);
        QVERIFY(!vz::ui::CommandIcon(32795).isNull());  // the old pack is still registered
        QCOMPARE(QString::fromStdString(vz::Msg(vz::msg::kTaskAlreadyRunning)), kEnglish221);
    }

    // Workers read the catalogue while the user interface switches the language.
    void catalogueStaysReadableDuringSwitches() {
        WorkingDir dir(ProgramDir());
        std::atomic<bool> stop{false};
        // The reader thread just counts wrong texts; the test compares the count after join, when
        // no more reads can happen.
        std::atomic<int> bad{0};
        std::thread reader([&] {
            while (!stop.load()) {
                const QString text = QString::fromStdString(vz::Msg(vz::msg::kTaskAlreadyRunning));
                // A switch can fall before or after a read, so both texts are right; anything else
                // would be a broken read.
                if (text != kChinese221 && text != kEnglish221) ++bad;
            }
        });
        for (int i = 0; i < 50; ++i) {
            // Even rounds load English and odd ones Chinese, so the last round, 49, ends in
            // Chinese.
            QVERIFY(vz::ui::LoadLanguagePack(i % 2 ? Language::Chinese : Language::English));
        }
        stop = true;
        reader.join();
        QCOMPARE(bad.load(), 0);
    }

  private:
    static bool LoadIn(Language language) {
        // The English file is found through the working folder, so dir has to live until the load
        // has returned; the old folder comes back after that.
        WorkingDir dir(ProgramDir());
        return vz::ui::LoadLanguagePack(language);
    }

    // Walks a comma-separated layout and follows its popups by calling itself. A failed QVERIFY
    // leaves just the current call, but Qt Test still records the failure for the running test.
    static void CheckLayout(const std::string& menu, const std::string& layoutKey) {
        const QString layout = vz::ui::PackText(layoutKey);
        for (const QString& item : layout.split(QLatin1Char(','))) {
            bool numeric = false;
            const int command = item.toInt(&numeric);
            // A 0 in the layout names no command and so needs no text.
            if (numeric && command == 0) continue;
            // In menu 103, item 32848 is looked up as menu.103.32848, while a name such as docking
            // becomes menu.103.popup.docking. An empty layout splits into one empty item, which is
            // not numeric and so is looked up as a popup, not skipped.
            const std::string key = numeric ? "menu." + menu + "." + std::to_string(command)
                                            : "menu." + menu + ".popup." + item.toStdString();
            QVERIFY2(!vz::ui::PackText(key).isEmpty(), key.c_str());
            // A popup has its own layout under its key, with the menu number unchanged. The
            // docking popup needs a text, but its layout is not followed.
            if (!numeric && item != QLatin1String("docking")) CheckLayout(menu, key + ".layout");
        }
    }
};

QTEST_MAIN(PacksTest)
#include "packs_test.moc"
