/*
 * Checks the properties pane, the TLoader address dialog, the help document fallback, the release
 * notes and the about box against a harness that holds the session settings. Values go from the
 * session into the controls when a pane or dialog is built, and return only through Apply or Set.
 * Both of these are refused while protocolProcess is reset, that is, while a session runs, and at
 * account level 0. User input is imitated with key clicks and hand-sent activated signals, because
 * setting a control from code does not emit the signals that stand for a user's edit. Set also
 * writes the address to the CommEnv file, which the tests read back.
 */
#include <QDir>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <filesystem>

#include "catalogue/message_catalogue.h"
#include "common/version.h"
#include "config/comm_env.h"
#include "support/temp_dir.h"
#include "ui/packs/language_pack.h"
#include "ui/views/about_dialog.h"
#include "ui/views/help_documents.h"
#include "ui/views/properties_wnd.h"
#include "ui/views/tloader_addr_dialog.h"
#include "view_harness.h"

using vz::test::ReadText;
using vz::test::TempDir;
using vz::test::ViewHarness;
using vz::test::WriteFile;
using vz::ui::CPropertiesWnd;

namespace {

// Ends the whole test program if the control is missing, so callers may use the pointer without a
// check. With T = QWidget it finds a control of any widget type by its name.
template <typename T>
T* Child(QWidget& parent, const char* name) {
    auto* child = parent.findChild<T*>(QLatin1String(name));
    if (child == nullptr) qFatal("no control %s", name);
    return child;
}

// What a user does: type into the edit (textEdited fires, setText would not).
void Type(QLineEdit* edit, const QString& text) {
    // Deleting the selection is an edit in its own right. With an empty text it is the only key
    // sent, and it is still enough to mark the pane as modified.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

}  // namespace

// Each test builds its own harness or dialogs, so a setting or a reset event does not reach the
// next test.
class PanesDialogsTest : public QObject {
    Q_OBJECT
  private slots:
    // Has to come before the first dialog: the pack supplies the captions and also the template
    // for the address mask.
    void initTestCase() { vz::ui::LoadLanguagePack(vz::Language::Chinese); }

    void refreshShowsTheValuesAndApplyWithoutEditKeepsThem() {
        ViewHarness h("");
        // The order is data bits, parity, stop bits, baud rate. The four values differ, so a
        // mix-up of two fields shows in the checks below.
        h.session.services.lineSettings = {7, 2, 1, 57600};
        h.session.services.tloaderAddress = 0x8000F000;
        h.images.tbootLoadAddress = 0x00080000;
        CPropertiesWnd pane(h.ctx);
        QCOMPARE(Child<QComboBox>(pane, "comboBaudRate")->currentText(), QString("57600"));
        QCOMPARE(Child<QComboBox>(pane, "comboParity")->currentText(), QString("2"));
        QCOMPARE(Child<QComboBox>(pane, "comboDataBits")->currentText(), QString("7"));
        QCOMPARE(Child<QComboBox>(pane, "comboStopBits")->currentText(), QString("1"));
        // Addresses are shown as 0X and eight upper-case digits with leading zeros, so 0x00080000
        // reads 0X00080000.
        QCOMPARE(Child<QLineEdit>(pane, "editTLoaderAddress")->text(), QString("0X8000F000"));
        QCOMPARE(Child<QLineEdit>(pane, "editTBootAddress")->text(), QString("0X00080000"));

        // The session is cleared behind the pane's back. Whatever Apply() writes now can only come
        // from the controls, and it must match the values first shown.
        h.session.services.lineSettings = {};
        h.session.services.tloaderAddress = 0;
        h.images.tbootLoadAddress = 0;
        // A direct Apply() works with edit mode off and nothing modified; only the action is tied
        // to the modified flag.
        QVERIFY(pane.Apply());
        QCOMPARE(h.session.services.lineSettings.baudRate, 57600u);
        QCOMPARE(int{h.session.services.lineSettings.parity}, 2);
        QCOMPARE(int{h.session.services.lineSettings.dataBits}, 7);
        QCOMPARE(int{h.session.services.lineSettings.stopBits}, 1);
        QCOMPARE(h.session.services.tloaderAddress, 0x8000F000u);
        QCOMPARE(h.images.tbootLoadAddress, 0x00080000u);
    }

    void thePaneIsWideEnoughForAWholeAddress() {
        ViewHarness h("");
        CPropertiesWnd pane(h.ctx);
        auto* edit = Child<QLineEdit>(pane, "editTLoaderAddress");
        // The edit must be wider than the ten characters of a full address, and the pane wider
        // than that edit with the group caption beside it. Both are measured in the widgets' own
        // fonts, so no pixel width is fixed here.
        QVERIFY(edit->minimumWidth() > edit->fontMetrics().horizontalAdvance("0X00000000"));
        QVERIFY(pane.minimumWidth() >
                edit->minimumWidth() + pane.fontMetrics().horizontalAdvance(
                                           vz::ui::Text(vz::msg::kProtocolGroupCaption)));
    }

    void editModeGatesEditingAndApplyFollowsTheModifiedFlag() {
        ViewHarness h("");
        CPropertiesWnd pane(h.ctx);
        auto* baud = Child<QComboBox>(pane, "comboBaudRate");
        auto* tloader = Child<QLineEdit>(pane, "editTLoaderAddress");
        QAction* apply = pane.action(CPropertiesWnd::kApplyCommand);
        QAction* editMode = pane.action(CPropertiesWnd::kEditModeCommand);

        QVERIFY(!pane.editMode());
        // Outside edit mode the values can be read but not changed.
        for (const char* name : {"comboBaudRate", "comboParity", "comboDataBits", "comboStopBits",
                                 "editTLoaderAddress", "editTBootAddress"}) {
            QVERIFY2(!Child<QWidget>(pane, name)->isEnabled(), name);
        }
        QVERIFY(!apply->isEnabled());

        editMode->trigger();
        QVERIFY(pane.editMode());
        QVERIFY(editMode->isChecked());
        QVERIFY(baud->isEnabled() && tloader->isEnabled());
        // Edit mode does not reach this label; it stays disabled.
        QVERIFY(!Child<QLabel>(pane, "labelSyncMode")->isEnabled());
        // Edit mode alone does not enable Apply; that takes a changed value.
        QVERIFY(!apply->isEnabled());

        QCOMPARE(baud->count(), 12);
        QVERIFY(!baud->isEditable());
        QCOMPARE(baud->itemText(0), QString("300"));
        QCOMPARE(baud->itemText(11), QString("115200"));
        // setCurrentIndex() does not emit activated(), which QComboBox sends for a user's choice,
        // so the test emits it. Index 5 is the entry 9600 that Apply stores below.
        baud->setCurrentIndex(5);
        emit baud->activated(5);
        QVERIFY(pane.modified());
        QVERIFY(apply->isEnabled());
        // Bold marks a value that was changed but not yet applied; Apply takes the mark away
        // again.
        QVERIFY(baud->font().bold());

        apply->trigger();
        QCOMPARE(h.session.services.lineSettings.baudRate, 9600u);
        QVERIFY(!pane.modified());
        QVERIFY(!apply->isEnabled());
        QVERIFY(!baud->font().bold());

        // The same action switches edit mode off again and locks the controls.
        editMode->trigger();
        QVERIFY(!pane.editMode());
        QVERIFY(!baud->isEnabled());
    }

    // A level-0 account sees the values and cannot change them: no edit mode, no Apply, and
    // the TLoader address dialog shows the address without a Set.
    void levelZeroSeesTheSettingsReadOnly() {
        TempDir dir;
        ViewHarness h(dir.path());
        // The level is set before the pane is built, so the pane starts out locked.
        h.ctx.accountLevel = 0;
        h.session.services.tloaderAddress = 0x00800000;
        CPropertiesWnd pane(h.ctx);
        QAction* editMode = pane.action(CPropertiesWnd::kEditModeCommand);
        QVERIFY(!editMode->isEnabled());
        // These two calls go past the disabled action. OnCommand() and SetEditMode() therefore
        // have to check the level themselves.
        pane.OnCommand(CPropertiesWnd::kEditModeCommand);
        pane.SetEditMode(true);
        QVERIFY(!pane.editMode());
        for (const char* name : {"comboBaudRate", "comboParity", "comboDataBits", "comboStopBits",
                                 "editTLoaderAddress", "editTBootAddress", "comboFastReplies",
                                 "comboVerifyAfterWrite"}) {
            QVERIFY2(!Child<QWidget>(pane, name)->isEnabled(), name);
        }
        QCOMPARE(Child<QLineEdit>(pane, "editTLoaderAddress")->text(), QString("0X00800000"));
        // Apply() called directly is refused as well, although it needs no edit mode at a higher
        // level.
        QVERIFY(!pane.Apply());

        // Logged in again at level 1, the same pane may be edited.
        h.ctx.accountLevel = 1;
        // Refresh() makes the existing pane take up the raised level; it does not have to be built
        // anew.
        pane.Refresh();
        QVERIFY(editMode->isEnabled());
        editMode->trigger();
        QVERIFY(Child<QWidget>(pane, "comboBaudRate")->isEnabled());

        h.ctx.accountLevel = 0;
        vz::ui::CTLoaderAddrDialog dialog(h.ctx);
        auto* edit = Child<QLineEdit>(dialog, "editAddress");
        QVERIFY(edit->isReadOnly());
        QVERIFY(!Child<QPushButton>(dialog, "buttonSet")->isEnabled());
        // Digits must not get into the read-only edit, and Return must not act as a press of Set.
        QTest::keyClicks(edit, "1234");
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(h.session.services.tloaderAddress, 0x00800000u);
        QVERIFY(!std::filesystem::exists(vz::CommEnvPath(dir.path())));
    }

    void fastRepliesAndVerifyAfterWriteAreSessionSettings() {
        ViewHarness h("");
        // Only this one is switched on, so the two boxes start with different texts, 1 and 0. Both
        // are then turned the other way, which would show up crossed fields.
        h.session.services.replyMode.fast = true;
        CPropertiesWnd pane(h.ctx);
        auto* fast = Child<QComboBox>(pane, "comboFastReplies");
        auto* verify = Child<QComboBox>(pane, "comboVerifyAfterWrite");
        QCOMPARE(fast->currentText(), QString("1"));
        QCOMPARE(verify->currentText(), QString("0"));
        QVERIFY(!fast->isEnabled() && !verify->isEnabled());

        pane.OnCommand(CPropertiesWnd::kEditModeCommand);
        fast->setCurrentIndex(0);
        emit fast->activated(0);
        verify->setCurrentIndex(1);
        emit verify->activated(1);
        QVERIFY(verify->font().bold());
        pane.OnCommand(CPropertiesWnd::kApplyCommand);
        QVERIFY(!h.session.services.replyMode.fast);
        QVERIFY(h.session.services.verifyAfterWrite);
        // Switching fast replies off leaves the gap time of the same reply mode at its default.
        QCOMPARE(h.session.services.replyMode.gapMs, vz::kDefaultReplyGapMs);
    }

    // The text is read as hexadecimal with or without a prefix, so "1000" is 0x1000, or 4096.
    // Blanks around it are dropped. A text that is not a number as a whole gives 0, not its valid
    // beginning: "0x10g0" does not become 0x10.
    void addressTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<uint>("address");
        QTest::newRow("plain") << "1000" << 0x1000u;
        QTest::newRow("lower prefix") << "0x1000" << 0x1000u;
        QTest::newRow("upper prefix, blanks") << "  0X00001000 " << 0x1000u;
        QTest::newRow("lower digits") << "0xabcdef00" << 0xABCDEF00u;
        QTest::newRow("letter beyond F") << "0x10g0" << 0u;
        QTest::newRow("two prefixes") << "0x0x10" << 0u;
        QTest::newRow("empty") << "" << 0u;
    }
    void addressTexts() {
        QFETCH(QString, text);
        QFETCH(uint, address);
        ViewHarness h("");
        // Both addresses start with values other than 0, so the rows that expect 0 prove that
        // Apply really wrote it.
        h.session.services.tloaderAddress = 0x1234;
        h.images.tbootLoadAddress = 0x5678;
        CPropertiesWnd pane(h.ctx);
        pane.OnCommand(CPropertiesWnd::kEditModeCommand);
        Type(Child<QLineEdit>(pane, "editTLoaderAddress"), text);
        Type(Child<QLineEdit>(pane, "editTBootAddress"), text);
        QVERIFY(pane.modified());
        pane.OnCommand(CPropertiesWnd::kApplyCommand);
        QCOMPARE(h.session.services.tloaderAddress, address);
        QCOMPARE(h.images.tbootLoadAddress, address);
    }

    void applyIsRefusedWhileASessionRuns() {
        ViewHarness h("");
        CPropertiesWnd pane(h.ctx);
        pane.OnCommand(CPropertiesWnd::kEditModeCommand);
        Type(Child<QLineEdit>(pane, "editTLoaderAddress"), "0x1000");
        // The session starts after the edit was made, so the refusal has to come from Apply() at
        // the moment it is called.
        h.events.protocolProcess.Reset();
        QVERIFY(!pane.Apply());
        QCOMPARE(h.reporter.Messages(),
                 std::vector<std::string>{vz::Msg(vz::msg::kTaskAlreadyRunning)});
        QCOMPARE(h.session.services.tloaderAddress, 0u);
        // The pane stays modified, so the typed address is not lost and can be applied later.
        QVERIFY(pane.modified());
    }

    // The address a session reads as it loads TLoader changes only between sessions; the file
    // is not written either, and Set works once the session has ended.
    void tloaderDialogIsRefusedWhileASessionRuns() {
        TempDir dir;
        // With the folder in place, a missing file can only mean that the refused Set did not
        // write it. The later Set needs the folder for its file.
        std::filesystem::create_directory(dir.File("config"));
        ViewHarness h(dir.path());
        h.session.services.tloaderAddress = 0x00800000;
        vz::ui::CTLoaderAddrDialog dialog(h.ctx);
        QTest::keyClicks(Child<QLineEdit>(dialog, "editAddress"), "00001000");
        // The event is reset after the dialog was opened, so the check has to be made on the click
        // and not on opening.
        h.events.protocolProcess.Reset();
        Child<QPushButton>(dialog, "buttonSet")->click();
        QCOMPARE(h.reporter.Messages(),
                 std::vector<std::string>{vz::Msg(vz::msg::kTaskAlreadyRunning)});
        QCOMPARE(h.session.services.tloaderAddress, 0x00800000u);
        QVERIFY(!std::filesystem::exists(vz::CommEnvPath(dir.path())));
        // Rejected is also the result a QDialog starts with, so this shows that Set did not
        // accept, not that the dialog was closed.
        QCOMPARE(dialog.result(), int{QDialog::Rejected});

        // Setting the event ends the session. The typed digits are still in the edit, so the same
        // button now succeeds without new input.
        h.events.protocolProcess.Set();
        Child<QPushButton>(dialog, "buttonSet")->click();
        QCOMPARE(dialog.result(), int{QDialog::Accepted});
        QCOMPARE(h.session.services.tloaderAddress, 0x00001000u);
        QCOMPARE(vz::ReadTLoaderAddr(dir.path()), 0x00001000u);
    }

    // The digits fill the mask from the left and the places left over count as 0, so "12" becomes
    // 0x12000000 and not 0x12. The file gets lower-case digits after 0x, whatever case was typed.
    void tloaderDialogWritesCommEnv_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("fileText");
        QTest::addColumn<uint>("address");
        QTest::newRow("digits") << "00001000"
                                << "0x00001000" << 4096u;
        QTest::newRow("upper case") << "ABCDEF00"
                                    << "0xabcdef00" << 0xABCDEF00u;
        QTest::newRow("short entry") << "12"
                                     << "0x12000000" << 0x12000000u;
    }
    void tloaderDialogWritesCommEnv() {
        QFETCH(QString, typed);
        QFETCH(QString, fileText);
        QFETCH(uint, address);
        TempDir dir;
        std::filesystem::create_directory(dir.File("config"));
        // The file already holds another address, so the test covers replacing a value that is
        // there.
        WriteFile(dir.File("config/CommEnv.ini"), "[GeneralSetting]\nTLoaderAddr=0x00800000\n");
        ViewHarness h(dir.path());
        h.session.services.tloaderAddress = 0x00800000;
        vz::ui::CTLoaderAddrDialog dialog(h.ctx);
        auto* edit = Child<QLineEdit>(dialog, "editAddress");
        // The pack's template, places, valid characters and blank make this mask.
        QCOMPARE(edit->inputMask(), QString("\\0\\Xhhhhhhhh;0"));
        // In the mask, \0 and \X are fixed characters, each h takes one hex digit, and the 0 after
        // the semicolon is shown in unfilled places.
        QCOMPARE(edit->displayText(), QString("0X00800000"));
        edit->setFocus();
        // Position 2 is the first digit place, right behind the fixed "0X". The cursor is put
        // there again after the deletion so that typing starts with the highest digit.
        edit->setCursorPosition(2);
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        edit->setCursorPosition(2);
        QTest::keyClicks(edit, typed);
        Child<QPushButton>(dialog, "buttonSet")->click();
        QCOMPARE(dialog.result(), int{QDialog::Accepted});
        QCOMPARE(h.session.services.tloaderAddress, address);
        QCOMPARE(vz::ReadTLoaderAddr(dir.path()), address);
        // On a failure the whole file is printed, so the line that was really written can be seen.
        QVERIFY2(ReadText(dir.File("config/CommEnv.ini"))
                         .find("TLoaderAddr=" + fileText.toStdString()) != std::string::npos,
                 ReadText(dir.File("config/CommEnv.ini")).c_str());
    }

    // The user may type at once or select everything first, which takes in the fixed prefix. Both
    // ways must give the same eight digits.
    void tloaderDialogTakesTypedDigitsAsTheAddress_data() {
        QTest::addColumn<bool>("selectAllFirst");
        QTest::newRow("typed at once") << false;
        QTest::newRow("after Ctrl+A") << true;
    }
    void tloaderDialogTakesTypedDigitsAsTheAddress() {
        QFETCH(bool, selectAllFirst);
        TempDir dir;
        ViewHarness h(dir.path());
        h.session.services.tloaderAddress = 0x00800000;
        vz::ui::CTLoaderAddrDialog dialog(h.ctx);
        dialog.show();
        // The keys are sent only once the window is active, so that focus and cursor are as a user
        // would find them.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        auto* edit = Child<QLineEdit>(dialog, "editAddress");
        if (selectAllFirst) QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        // Leading zeros are address digits, never the fixed "0X".
        QTest::keyClicks(edit, "00001000");
        // enteredText() gives the digits without the fixed prefix.
        QCOMPARE(dialog.enteredText(), QString("00001000"));
        Child<QPushButton>(dialog, "buttonSet")->click();
        QCOMPARE(h.session.services.tloaderAddress, 0x00001000u);
        // The dialog must be wider than its title, so that the title is not cut off.
        QVERIFY(dialog.minimumWidth() >
                dialog.fontMetrics().horizontalAdvance(dialog.windowTitle()));
    }

    void tloaderDialogCancelChangesNothing() {
        TempDir dir;
        ViewHarness h(dir.path());
        h.session.services.tloaderAddress = 0x10;
        vz::ui::CTLoaderAddrDialog dialog(h.ctx);
        // The digits are typed but never set, so neither the session nor the file may change.
        QTest::keyClicks(Child<QLineEdit>(dialog, "editAddress"), "FF");
        Child<QPushButton>(dialog, "buttonCancel")->click();
        QCOMPARE(dialog.result(), int{QDialog::Rejected});
        QCOMPARE(h.session.services.tloaderAddress, 0x10u);
        QVERIFY(!std::filesystem::exists(vz::CommEnvPath(dir.path())));
    }

    // A help document the desktop cannot open is named, and its folder offered instead.
    void helpDocumentThatCannotBeOpenedOffersItsFolder_data() {
        QTest::addColumn<bool>("opens");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<bool>("folderOpens");
        // Counts the calls that succeeded, not the attempts: in the last row both the document and
        // the folder are tried and the count is 0.
        QTest::addColumn<int>("opened");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("informed");
        QTest::newRow("opened") << true << false << false << 1 << false << false;
        QTest::newRow("No to the folder") << false << false << false << 0 << true << false;
        QTest::newRow("Yes opens the folder") << false << true << true << 1 << true << false;
        QTest::newRow("the folder fails too") << false << true << false << 0 << true << true;
    }
    void helpDocumentThatCannotBeOpenedOffersItsFolder() {
        QFETCH(bool, opens);
        QFETCH(bool, yes);
        QFETCH(bool, folderOpens);
        QFETCH(int, opened);
        QFETCH(bool, asked);
        QFETCH(bool, informed);
        TempDir dir;
        const QString path = QString::fromStdString(dir.File("User Guide.pdf"));
        QList<QUrl> tried;
        QStringList questions, messages;
        int succeeded = 0;
        // The three callbacks open a URL, show a message and ask a yes or no question. Passing
        // them in lets the test play both the desktop and the user.
        const bool result = vz::ui::OpenHelpDocumentFile(
            path, {[&](const QUrl& url) {
                       tried.append(url);
                       // The first URL tried is the document and a later one is the folder, so the
                       // position in the list picks the prepared answer.
                       const bool ok = tried.size() == 1 ? opens : folderOpens;
                       succeeded += ok ? 1 : 0;
                       return ok;
                   },
                   [&](const QString& text) { messages.append(text); },
                   [&](const QString& text) {
                       questions.append(text);
                       return yes;
                   }});
        // The result tells whether the document itself opened; it stays false even when the folder
        // was opened instead.
        QCOMPARE(result, opens);
        QCOMPARE(succeeded, opened);
        QCOMPARE(tried.value(0), QUrl::fromLocalFile(path));
        QCOMPARE(questions.size(), asked ? 1 : 0);
        if (asked) QVERIFY(questions.value(0).contains(QDir::toNativeSeparators(path)));
        // value() gives an empty URL if there was no second attempt, so a missing attempt fails
        // the comparison instead of reading past the end of the list.
        if (yes) QCOMPARE(tried.value(1), QUrl::fromLocalFile(QString::fromStdString(dir.path())));
        QCOMPARE(messages.size(), informed ? 1 : 0);
        // Only when the folder cannot be opened either is the user told its path, in native form,
        // to find it by hand.
        if (informed) {
            QVERIFY(messages.value(0).contains(
                QDir::toNativeSeparators(QString::fromStdString(dir.path()))));
        }
    }

    void releaseNotesAreShownAsText() {
        TempDir dir;
        WriteFile(dir.File("ReleaseNote.md"), "# Notes\n\n- first change\n");
        vz::ui::CReleaseNotesDialog dialog(QString::fromStdString(dir.File("ReleaseNote.md")));
        QVERIFY(dialog.loaded());
        QVERIFY(dialog.text().contains("first change"));
        // The heading mark is gone, so the Markdown was rendered and not shown raw.
        QVERIFY(!dialog.text().contains("#"));
        QCOMPARE(dialog.windowTitle(), vz::ui::Text(vz::msg::kReleaseNotesTitle));
        // A missing file still gives a usable dialog object; loaded() is what tells the caller.
        vz::ui::CReleaseNotesDialog missing(QString::fromStdString(dir.File("none.md")));
        QVERIFY(!missing.loaded());
    }

    void aboutText() {
        // The date comes in the form of __DATE__, which pads a one-digit day with a blank. "Mar  5
        // 2026" turns into 2026/3/5, without leading zeros.
        QCOMPARE(vz::ui::CAboutDialog::VersionText("Vezodeviru", "1.3.9.0", "Mar  5 2026",
                                                   "09:07:03", "(C) us"),
                 QString("Vezodeviru 1.3.9.0, 2026/3/5 09:07:03\n(C) us"));
        // The name alone has 300 characters, so the finished text is cut to 255.
        QCOMPARE(vz::ui::CAboutDialog::VersionText(QString(300, 'a'), "1", "Dec 18 2026",
                                                   "10:00:00", "x")
                     .size(),
                 255);
        vz::ui::CAboutDialog dialog;
        // The same version as vezodeviru-cli --version: both come from the build.
        QVERIFY(Child<QLabel>(dialog, "labelVersion")
                    ->text()
                    .startsWith(QStringLiteral("Vezodeviru %1, 20").arg(vz::kProductVersion)));
    }
};

// As with other Q_OBJECT classes defined in a .cpp file, the moc output is included at the end,
// after the class.
QTEST_MAIN(PanesDialogsTest)
#include "panes_dialogs_test.moc"
