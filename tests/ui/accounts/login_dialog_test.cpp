/*
 * Drives the login dialog against a real account store kept in a temporary folder that is new for
 * each test. A test first adds an account through AccountStore, or leaves the store empty, and
 * then builds the dialog on the same folder, because the expected starting mode depends on what
 * the store holds. Input goes in through controls found by object name and is sent by Submit, a
 * click or the Return key. The outcome is read back from login(), the dialog result, the hint
 * label and the OK button.
 */
#include "ui/accounts/login_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <filesystem>
#include <functional>

#include "catalogue/message_catalogue.h"
#include "config/account_store.h"
#include "support/temp_dir.h"
#include "ui/packs/language_pack.h"

using vz::AccountResult;
using vz::AccountStore;
using vz::test::TempDir;
using vz::ui::CLoginDialog;

namespace {

// Ends the test program when the name or the control type does not match, so callers can use the
// result without a null check.
template <typename T>
T* Child(QWidget& parent, const char* name) {
    auto* child = parent.findChild<T*>(QLatin1String(name));
    if (child == nullptr) qFatal("no control %s", name);
    return child;
}

// Tests in login mode leave confirm empty, as its field is hidden there.
struct Entries {
    QString user, password, confirm;
};

void Fill(CLoginDialog& dialog, const Entries& e) {
    Child<QLineEdit>(dialog, "c1001")->setText(e.user);
    Child<QLineEdit>(dialog, "c1003")->setText(e.password);
    Child<QLineEdit>(dialog, "c1005")->setText(e.confirm);
}

QString Hint(CLoginDialog& dialog) {
    return Child<QLabel>(dialog, "c1006")->text();
}

// Runs `act` on the modal dialog once its event loop is up.
void WhenModal(std::function<void(CLoginDialog&)> act) {
    // The zero timer fires once an event loop runs, so this must be called before the blocking
    // RunLogin, not after it. The lambda holds its own copy of act, since the parameter is gone by
    // the time the timer fires.
    QTimer::singleShot(0, [act] {
        auto* dialog = qobject_cast<CLoginDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) qFatal("the login dialog is not up");
        act(*dialog);
    });
}

}  // namespace

class LoginDialogTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        // Qt Test calls init before each test function; assigning a new folder also deletes the
        // one from the test before, with its accounts.
        dir_ = std::make_unique<TempDir>();
        std::filesystem::create_directories(dir_->File("config"));
    }

    void controlsTakeTheirTextsFromThePack() {
        CLoginDialog dialog(dir_->path());
        for (const char* id : {"1000", "1002", "1004"}) {
            const QString text = Child<QLabel>(dialog, (std::string("c") + id).c_str())->text();
            QVERIFY(!text.isEmpty());
            QCOMPARE(text, vz::ui::PackText(std::string("dialog.369.") + id));
        }
        QCOMPARE(Child<QPushButton>(dialog, "c1")->text(), vz::ui::PackText("dialog.369.1"));
        QCOMPARE(Child<QPushButton>(dialog, "c2")->text(), vz::ui::PackText("dialog.369.2"));
        QCOMPARE(Child<QLineEdit>(dialog, "c1003")->echoMode(), QLineEdit::Password);
    }

    void loginWithAStoredHash() {
        QCOMPARE(AccountStore(dir_->path()).Add("Alice", 1, "pa55 word"), AccountResult::Ok);
        CLoginDialog dialog(dir_->path());
        QCOMPARE(dialog.mode(), CLoginDialog::Mode::Login);
        QVERIFY(Child<QLineEdit>(dialog, "c1005")->isHidden());

        // The name is typed with spaces around it and in lower case, yet it must match, and
        // login() must report the stored spelling, Alice.
        Fill(dialog, {" alice ", "pa55 word", {}});
        QVERIFY(dialog.Submit());
        QCOMPARE(dialog.login().value().user, std::string("Alice"));
        QCOMPARE(dialog.login()->level, 1);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // The password must not stay in its field after a successful login.
        QVERIFY(Child<QLineEdit>(dialog, "c1003")->text().isEmpty());
    }

    void wrongCredentialsAreRefusedAndOkWaits() {
        QCOMPARE(AccountStore(dir_->path()).Add("Bob", 0, "right"), AccountResult::Ok);
        CLoginDialog dialog(dir_->path());
        auto* ok = Child<QPushButton>(dialog, "c1");
        const QString wrong = vz::ui::PackText("dialog.369.1006.wrong");
        QVERIFY(!wrong.isEmpty());
        QCOMPARE(Hint(dialog), vz::ui::PackText("dialog.369.1006"));

        // An unknown name and a wrong password look the same.
        for (const Entries& e : {Entries{"Bob", "Right", {}}, Entries{"Bobby", "right", {}}}) {
            // The refusal in the first pass disables OK, so the second pass has to wait for it.
            // QTRY_VERIFY keeps the event loop running while it polls, which lets the dialog's
            // wait run out.
            QTRY_VERIFY(ok->isEnabled());
            // Emptied first, so that a match below proves this Submit wrote the hint and it was
            // not left over from the pass before.
            Child<QLabel>(dialog, "c1006")->clear();
            Fill(dialog, e);
            QVERIFY(!dialog.Submit());
            QCOMPARE(Hint(dialog), wrong);
            QVERIFY(!ok->isEnabled());
            QVERIFY(Child<QLineEdit>(dialog, "c1003")->text().isEmpty());
        }

        // While OK waits, not even the right password gets through, by click or by Submit.
        Fill(dialog, {"Bob", "right", {}});
        QTest::mouseClick(ok, Qt::LeftButton);
        // A click on a disabled button does nothing by itself, so calling Submit directly shows
        // that the dialog too refuses during the wait.
        QVERIFY(!dialog.Submit());
        QVERIFY(!dialog.login());

        QTRY_VERIFY_WITH_TIMEOUT(ok->isEnabled(), 5000);
        // Nothing is filled in again here: the entries refused during the wait must still be in
        // their fields.
        QVERIFY(dialog.Submit());
        QCOMPARE(dialog.login()->level, 0);
    }

    // The wait shows on OK as a countdown; an Enter typed during it logs in when it is over.
    void theWaitShowsOnOkAndAnEnterDuringItIsKept() {
        QCOMPARE(AccountStore(dir_->path()).Add("Bob", 0, "right"), AccountResult::Ok);
        CLoginDialog dialog(dir_->path());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* ok = Child<QPushButton>(dialog, "c1");
        const QString okText = ok->text();
        Fill(dialog, {"Bob", "wrong", {}});
        QVERIFY(!dialog.Submit());
        // After the first refusal OK is expected to show its usual text combined with a count of
        // 1.
        QCOMPARE(ok->text(), QString::fromStdString(MsgF(vz::msg::kLoginWaitCountdown,
                                                         okText.toStdString().c_str(), 1)));

        Fill(dialog, {"Bob", "right", {}});
        QTest::keyClick(Child<QLineEdit>(dialog, "c1003"), Qt::Key_Return);
        // Return must not log in at once; the login has to arrive below with no second key press.
        QVERIFY(!dialog.login());
        QTRY_VERIFY_WITH_TIMEOUT(dialog.login().has_value(), 5000);
        QCOMPARE(ok->text(), okText);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    void firstAccountIsCreatedAtLevel2() {
        // A second view of the same folder, used to check that refused entries create no account.
        AccountStore store(dir_->path());
        CLoginDialog dialog(dir_->path());
        QCOMPARE(dialog.mode(), CLoginDialog::Mode::CreateFirst);
        QVERIFY(!Child<QLineEdit>(dialog, "c1005")->isHidden());
        QCOMPARE(Hint(dialog), vz::ui::PackText("dialog.369.1006.first"));

        // A name of spaces counts as empty, and two empty passwords give the empty hint although
        // they match. Passwords differing just in case, pw and pW, are a mismatch, as is a
        // confirmation left blank.
        const struct {
            Entries entries;
            const char* hintKey;
        } refused[] = {
            {{"", "pw", "pw"}, "dialog.369.1006.empty"},
            {{"   ", "pw", "pw"}, "dialog.369.1006.empty"},
            {{"admin", "", ""}, "dialog.369.1006.empty"},
            {{"admin", "pw", "pW"}, "dialog.369.1006.mismatch"},
            {{"admin", "pw", ""}, "dialog.369.1006.mismatch"},
        };
        for (const auto& r : refused) {
            Child<QLabel>(dialog, "c1006")->clear();
            Fill(dialog, r.entries);
            QVERIFY(!dialog.Submit());
            QVERIFY(!Hint(dialog).isEmpty());
            QCOMPARE(Hint(dialog), vz::ui::PackText(r.hintKey));
            QVERIFY(!store.HasAnyAccount());
        }

        Fill(dialog, {"admin", "pw", "pw"});
        QVERIFY(dialog.Submit());
        QCOMPARE(dialog.login()->user, std::string("admin"));
        QCOMPARE(dialog.login()->level, 2);
        // Verify gives the account's level, and finds admin under ADMIN because names match
        // regardless of case.
        QCOMPARE(store.Verify("ADMIN", "pw"), std::optional<int>(2));

        // A dialog built afterwards on the same folder must find the new account and ask for a
        // login instead.
        CLoginDialog next(dir_->path());
        QCOMPARE(next.mode(), CLoginDialog::Mode::Login);
    }

    void runLoginGivesTheAccountOrNothingOnCancel() {
        QCOMPARE(AccountStore(dir_->path()).Add("Carol", 2, "pw"), AccountResult::Ok);
        // Clicking c2 cancels the modal dialog, and RunLogin must then give an empty result.
        WhenModal([](CLoginDialog& d) { Child<QPushButton>(d, "c2")->click(); });
        QVERIFY(!vz::ui::RunLogin(dir_->path(), nullptr));

        WhenModal([](CLoginDialog& d) {
            Fill(d, {"carol", "pw", {}});
            // Return in the password field has to work like OK; without it the modal loop would
            // not end.
            QTest::keyClick(Child<QLineEdit>(d, "c1003"), Qt::Key_Return);
        });
        const auto login = vz::ui::RunLogin(dir_->path(), nullptr);
        QVERIFY(login);
        QCOMPARE(login->user, std::string("Carol"));
        QCOMPARE(login->level, 2);
    }

  private:
    std::unique_ptr<TempDir> dir_;
};

QTEST_MAIN(LoginDialogTest)
#include "login_dialog_test.moc"
