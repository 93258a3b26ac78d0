#include <QDir>
#include <QMenu>
#include <QTest>

#include "shell_fixture.h"
#include "ui/shell/output_wnd.h"
#include "ui/shell/worker_reporter.h"

using namespace vz;
using namespace vz::ui;
using vz::ui::test::ShellFixture;

// Writes the main window with its panes and each view, in both languages, for review by eye.
class ShellScreenshots : public QObject {
    Q_OBJECT

  private slots:
    void mainWindow_data();
    void mainWindow();
};

void ShellScreenshots::mainWindow_data() {
    QTest::addColumn<int>("versionInfo");
    QTest::addColumn<QString>("tag");
    QTest::newRow("Chinese") << 2 << QStringLiteral("zh");
    QTest::newRow("English") << 1 << QStringLiteral("en");
}

void ShellScreenshots::mainWindow() {
    QFETCH(int, versionInfo);
    QFETCH(QString, tag);
    const QString folder = qEnvironmentVariable("VZ_BUILD_DIR") + QStringLiteral("/screenshots");
    QVERIFY(QDir().mkpath(folder));

    ShellFixture fx(versionInfo);
    auto app = fx.Start(2);
    QVERIFY(app);
    CMainFrame* frame = app->mainFrame();
    QVERIFY(QTest::qWaitForWindowExposed(frame));
    frame->propertyPane()->show();
    CWorkerReporter& reporter = app->reporter();
    reporter.Log("Vezodeviru");
    reporter.Log(Msg(221));
    reporter.ProgressBegin();
    reporter.Progress(42);

    for (auto [command, name] : {std::pair{32843, "split"}, {32864, "partition"}}) {
        QVERIFY(frame->OpenView(command));
        QTest::qWait(50);
        const QString path = QStringLiteral("%1/main_%2_%3.png").arg(folder, tag, name);
        QVERIFY2(frame->grab().save(path), qPrintable(path));
    }
    auto* viewMenu =
        qobject_cast<QMenu*>(frame->CommandAction(32843)->associatedObjects().value(0));
    QVERIFY(viewMenu);
    viewMenu->popup(frame->mapToGlobal(QPoint(100, 20)));
    QTest::qWait(50);
    const QString menuPath = QStringLiteral("%1/main_%2_view_menu.png").arg(folder, tag);
    QVERIFY(viewMenu->grab().save(menuPath));
    viewMenu->hide();
    reporter.ProgressEnd();
}

QTEST_MAIN(ShellScreenshots)
#include "screenshots_test.moc"
