// The Windows desktop program against the simulated device, run under wine by tests/wine: the
// Linux side starts the device (its ports are COM ports of the wine prefix), makes the release
// in VZ_WINE_CASE/rel and checks the device and VZ_WINE_CASE/out afterwards. This side drives
// the shell, the download view and the merge view as an operator would.
#include <QDir>
#include <QLineEdit>
#include <QTest>

#include "catalogue/message_catalogue.h"
#include "host_fixture.h"
#include "shell_fixture.h"
#include "ui/shell/output_wnd.h"
#include "ui/views/download_view.h"
#include "ui/views/list_ctrl_ex.h"
#include "ui/views/merge_view.h"

using namespace vz;
using namespace vz::ui;
using vz::ui::test::ShellFixture;

namespace {

constexpr int kDownloadCommand = 32776;
constexpr int kMergeCommand = 32799;
constexpr int kSessionTimeoutMs = 120000;

template <typename View>
View* ViewOf(CMainFrame& frame, int command) {
    frame.OpenView(command);
    CViewFrame* viewFrame = frame.ViewFrame(command);
    return viewFrame ? dynamic_cast<View*>(viewFrame->view()) : nullptr;
}

QString CaseFile(const QString& name) {
    return QDir(qEnvironmentVariable("VZ_WINE_CASE")).filePath(name);
}

// The release's files in the order the Linux side expects them.
QStringList ReleaseFiles() {
    QStringList files;
    for (const char* name : {"tloader.bin", "tboot.bin", "partition.bin", "product.ini",
                             "ap_kernel_0x800.bin", "ap_imagefs.img"}) {
        files.append(CaseFile(QStringLiteral("rel/") + QLatin1String(name)));
    }
    return files;
}

struct Shell {
    Shell() {
        e2e::WriteProgramFolder(fx.dir.path().toStdString());
        app = fx.Start(2);
        if (app) app->mainFrame()->show();
    }
    ShellFixture fx;
    std::unique_ptr<CVezodeviruApp> app;
};

}  // namespace

class ComPortViewsTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { QVERIFY(!qEnvironmentVariableIsEmpty("VZ_WINE_CASE")); }

    void downloadFromTheShellThroughACOMPort() {
        Shell s;
        QVERIFY(s.app);
        auto* view = ViewOf<CDownloadView>(*s.app->mainFrame(), kDownloadCommand);
        QVERIFY(view);
        view->AddFiles(ReleaseFiles());
        QCOMPARE(view->list()->GetItemCount(), 6);
        QVERIFY(view->StartDownload());
        QTRY_VERIFY_WITH_TIMEOUT(!s.app->session().threadRunning.load(), kSessionTimeoutMs);
        const Status result = s.app->session().LastResult();
        QVERIFY2(result.ok(),
                 qPrintable(s.app->mainFrame()->outputPane()->list()->Lines().join('\n')));
        QTRY_VERIFY(s.app->mainFrame()->outputPane()->list()->Lines().join('\n').contains(
            QString::fromStdString(Msg(msg::kDownloadComplete))));
    }

    void mergeFromTheShellWritesTheCombinedImage() {
        Shell s;
        QVERIFY(s.app);
        auto* view = ViewOf<CMergeView>(*s.app->mainFrame(), kMergeCommand);
        QVERIFY(view);
        for (const QString& file : ReleaseFiles()) view->AddMergeFile(file, false, true);
        auto* output = view->findChild<QLineEdit*>(QStringLiteral("editOutput"));
        QVERIFY(output);
        QVERIFY(QDir().mkpath(CaseFile(QStringLiteral("out"))));
        output->setText(CaseFile(QStringLiteral("out/view.bin")));
        QVERIFY(view->Start());
        QVERIFY(QFile::exists(CaseFile(QStringLiteral("out/view.bin"))));
    }
};

QTEST_MAIN(ComPortViewsTest)
#include "com_port_views_test.moc"
