/*
 * Drives the split view and the partition table generator through their public methods and command
 * ids, on input files made in a temporary folder. A test fills the line edits by object name,
 * starts the work, then compares what the harness reporter collected, the view's state and the
 * files on disk. An accepted split runs as a job whose end arrives through splitFinished, so those
 * tests wait on a signal spy, while generation is finished when the call returns. The harness also
 * holds the session state and the protocolProcess event, which tell whether a session is running
 * beside the view.
 */
#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>
#include <filesystem>

#include "catalogue/message_catalogue.h"
#include "support/combined_fixture.h"
#include "support/message_number.h"
#include "support/temp_dir.h"
#include "ui/packs/language_pack.h"
#include "ui/views/extract_view.h"
#include "ui/views/gen_partition_view.h"
#include "view_harness.h"

using vz::test::CombinedFixture;
using vz::test::ReadFile;
using vz::test::TempDir;
using vz::test::ViewHarness;
using vz::test::WriteFile;
using vz::ui::CExtractView;
using vz::ui::CGenPartitionView;

namespace {

// QVERIFY2 returns from this helper only. If the edit is missing, the failure is recorded but the
// calling test goes on with its next line.
void Fill(QWidget& view, const char* name, const std::string& text) {
    auto* edit = view.findChild<QLineEdit*>(QLatin1String(name));
    QVERIFY2(edit != nullptr, name);
    edit->setText(QString::fromStdString(text));
}

// No entry of a file-system partition (exact case), so the split needs no external tool.
CombinedFixture PlainImage() {
    // Typical() supplies the loader, boot, partition and product.ini parts; only the entries are
    // replaced here.
    CombinedFixture fx = CombinedFixture::Typical();
    fx.entries = {{"ap_cpuap.bin", "cpuap", vz::test::RandomBytes(3000, 7), 0x100000, "bin"},
                  {"nv.img", "NVROFS", vz::test::RandomBytes(500, 8), 0x200000, "bin"}};
    return fx;
}

}  // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data fills the table for its
// namesake. Apart from the language pack, the tests share nothing: each builds its own folder, and
// its own harness if it needs a view.
class OperationViewsTest : public QObject {
    Q_OBJECT
  private slots:
    // Runs once before the first test, so the pack is loaded before a view is built or a message
    // text compared.
    void initTestCase() { vz::ui::LoadLanguagePack(vz::Language::Chinese); }

    // The numbers are message catalogue numbers. A missing source gives the same 333 as a file
    // that is not a combined image, so the two cases are not told apart for the user.
    void splitChecksStopWithTheirMessage_data() {
        QTest::addColumn<QString>("source");  // "image", "ini", a missing path or empty
        QTest::addColumn<QString>("target");  // "dir", "dir//", "missing" or empty
        QTest::addColumn<int>("message");
        QTest::addColumn<int>("caption");  // 0: the program title
        QTest::newRow("no source") << ""
                                   << "dir" << 248 << 0;
        QTest::newRow("not combined") << "ini"
                                      << "dir" << 333 << 0;
        QTest::newRow("missing source") << "nothing.bin"
                                        << "dir" << 333 << 0;
        QTest::newRow("no target") << "image"
                                   << "" << 249 << 0;
        QTest::newRow("missing target") << "image"
                                        << "missing" << 290 << 274;
        // This path still leads to the existing folder, but the rule on the spelling of the target
        // refuses it.
        QTest::newRow("two trailing separators") << "image"
                                                 << "dir//" << 290 << 274;
    }
    void splitChecksStopWithTheirMessage() {
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(int, message);
        QFETCH(int, caption);
        TempDir dir;
        // The folder is made in each row, used or not, because the closing is_empty() check needs
        // it to exist.
        std::filesystem::create_directory(dir.File("out"));
        WriteFile(dir.File("image"), PlainImage().Build());
        WriteFile(dir.File("ini"), "[GeneralSetting]\n");
        ViewHarness h(dir.path());
        CExtractView view(h.ctx);
        // Turns the words of the table into paths. An empty word must stay empty, since joining it
        // to the folder would give a real path; "missing" and "nothing.bin" fall through to names
        // that were not created.
        const auto path = [&](const QString& s) {
            if (s.isEmpty()) return std::string();
            if (s == "dir") return dir.File("out");
            if (s == "dir//") return dir.File("out") + "//";
            return dir.File(s.toStdString());
        };
        Fill(view, "editSource", path(source));
        Fill(view, "editTarget", path(target));

        // The command stays enabled with unusable input; the refusal comes from Start() itself.
        QVERIFY(view.IsCommandEnabled(CExtractView::kStartCommand));
        QVERIFY(!view.Start());
        // The starting line is logged before the checks, so a refused split leaves exactly this
        // one line.
        QCOMPARE(h.reporter.Logs(), std::vector<std::string>{vz::Msg(vz::msg::kSplitStarting)});
        QCOMPARE(h.reporter.Messages(), std::vector<std::string>{vz::test::MsgNo(message)});
        QCOMPARE(h.reporter.Captions().at(0), caption ? vz::test::MsgNo(caption) : std::string());
        QCOMPARE(view.busy(), 0);
        // done() is 1 after a refusal as well as after a finished split, so it does not tell
        // success.
        QCOMPARE(view.done(), 1);
        QVERIFY(std::filesystem::is_empty(dir.File("out")));
    }

    // One trailing separator is accepted and two are not, the root passes although it is itself a
    // separator, and an existing regular file is no folder.
    void targetFolderRule() {
        TempDir dir;
        WriteFile(dir.File("file"), "x");
        QVERIFY(CExtractView::IsUsableTargetFolder("/"));
        QVERIFY(CExtractView::IsUsableTargetFolder(dir.path()));
        QVERIFY(CExtractView::IsUsableTargetFolder(dir.path() + "/"));
        QVERIFY(!CExtractView::IsUsableTargetFolder(dir.path() + "//"));
        QVERIFY(!CExtractView::IsUsableTargetFolder(dir.File("missing")));
        QVERIFY(!CExtractView::IsUsableTargetFolder(dir.File("file")));
    }

    void splitWritesEveryBlockAndRefusesASecondStart() {
        TempDir dir;
        std::filesystem::create_directory(dir.File("out"));
        const CombinedFixture fx = PlainImage();
        WriteFile(dir.File("image.bin"), fx.Build());
        ViewHarness h(dir.path());
        CExtractView view(h.ctx);
        Fill(view, "editSource", dir.File("image.bin"));
        Fill(view, "editTarget", dir.File("out"));
        QSignalSpy finished(&view, &CExtractView::splitFinished);

        // The job waits at its first line, so that the busy state can be looked at.
        h.reporter.HoldAt(vz::Msg(vz::msg::kCombinedSplitStarting));
        QVERIFY(view.Start());
        QCOMPARE(view.busy(), 1);
        QCOMPARE(view.done(), 0);
        QVERIFY(!view.IsCommandEnabled(CExtractView::kStartCommand));
        // Both the direct call and the command must be turned away while the job is held. The log
        // count further down proves it: a second accepted start would have logged kSplitStarting
        // again.
        QVERIFY(!view.Start());
        view.OnCommand(CExtractView::kStartCommand);
        // The job has to be released before the wait, or it could not end and the wait would run
        // out after 10 seconds.
        h.reporter.Release();

        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        QCOMPARE(view.busy(), 0);
        QCOMPARE(view.done(), 1);
        QVERIFY(view.IsCommandEnabled(CExtractView::kStartCommand));
        // With no session running, the split puts its own mode into the shared state, and it is
        // still there after the job ends.
        QCOMPARE(h.session.state.taskMode.load(), vz::task_mode::kMergeSplit);
        const auto logs = h.reporter.Logs();
        QCOMPARE(std::count(logs.begin(), logs.end(), vz::Msg(vz::msg::kSplitStarting)), 1);
        QCOMPARE(logs.back(), vz::Msg(vz::msg::kAllFilesSplit));

        const auto out = [&](const char* name) { return ReadFile(dir.File("out") + "/" + name); };
        QVERIFY(out("tloader.bin") == fx.tloader);
        QVERIFY(out("tboot.bin") == fx.tboot);
        QVERIFY(out("partition.bin") == fx.partition);
        QVERIFY(out("product.ini") == fx.productIni);
        QVERIFY(out("ap_cpuap.bin") == fx.entries[0].data);
        QVERIFY(out("nv.img") == fx.entries[1].data);
        // Six parts: tloader, tboot, partition table and product.ini, plus the two entries.
        QCOMPARE(view.parts().size(), std::size_t{6});

        // A second split empties the part list again before it checks anything.
        Fill(view, "editSource", "");
        QVERIFY(!view.Start());
        QVERIFY(view.parts().empty());
    }

    void splitLeavesARunningSessionsTaskAlone() {
        TempDir dir;
        WriteFile(dir.File("image.bin"), PlainImage().Build());
        ViewHarness h(dir.path());
        h.session.state.taskMode = vz::task_mode::kDownload;
        // A reset protocolProcess marks a running session. The split may still run, but must
        // change neither the session's task mode nor this event.
        h.events.protocolProcess.Reset();
        CExtractView view(h.ctx);
        Fill(view, "editSource", dir.File("image.bin"));
        Fill(view, "editTarget", dir.path());
        QSignalSpy finished(&view, &CExtractView::splitFinished);
        QVERIFY(view.Start());
        QVERIFY(finished.wait(10000));
        QCOMPARE(h.session.state.taskMode.load(), vz::task_mode::kDownload);
        QVERIFY(!h.events.protocolProcess.IsSet());
    }

    // With both fields empty only 360 is reported, so the config field is checked before the
    // output field.
    void generatorChecks_data() {
        QTest::addColumn<bool>("withIni");
        QTest::addColumn<bool>("withOutput");
        QTest::addColumn<int>("message");
        QTest::newRow("both empty") << false << false << 360;
        QTest::newRow("no output") << true << false << 361;
        QTest::newRow("no ini") << false << true << 360;
    }
    void generatorChecks() {
        QFETCH(bool, withIni);
        QFETCH(bool, withOutput);
        QFETCH(int, message);
        TempDir dir;
        ViewHarness h(dir.path());
        CGenPartitionView view(h.ctx);
        // p.ini is never created. The "no output" row still gets 361, which shows that the fields
        // are checked before the file is looked for.
        Fill(view, "editConfig", withIni ? dir.File("p.ini") : "");
        Fill(view, "editOutput", withOutput ? dir.File("p.bin") : "");
        QVERIFY(!view.Generate());
        QCOMPARE(h.reporter.Messages(), std::vector<std::string>{vz::test::MsgNo(message)});
        // Unlike a refused split, a refused generation logs nothing.
        QVERIFY(h.reporter.Logs().empty());
        QCOMPARE(view.busy(), 0);
    }

    void generatorWritesAndReplacesTheFile() {
        TempDir dir;
        WriteFile(dir.File("p.ini"),
                  "[PartitionHead]\npartition_entrys=1\n[Partition0]\npartition_name=kernel\n"
                  "partition_type=bin\npartition_addr=4096\npartition_size=8192\n");
        // The old file is longer than the new table, so the size check of 4096 below fails if any
        // of the 10000 old bytes remain behind it.
        WriteFile(dir.File("p.bin"), std::string(10000, 'x'));
        ViewHarness h(dir.path());
        CGenPartitionView view(h.ctx);
        QSignalSpy generated(&view, &CGenPartitionView::generated);
        Fill(view, "editConfig", dir.File("p.ini"));
        Fill(view, "editOutput", dir.File("p.bin"));
        QVERIFY(view.IsCommandEnabled(CGenPartitionView::kGenerateCommand));
        view.OnCommand(CGenPartitionView::kGenerateCommand);
        // The signal is counted without running an event loop, so generation has to finish inside
        // OnCommand().
        QCOMPARE(generated.size(), 1);
        QCOMPARE(generated.at(0).at(0).toBool(), true);
        QCOMPARE(h.reporter.Logs(),
                 std::vector<std::string>{vz::Msg(vz::msg::kPartitionFileGenerated)});
        const auto table = ReadFile(dir.File("p.bin"));
        QCOMPARE(table.size(), std::size_t{4096});
        // The first partition's name starts at byte 32 of the table; "kernel" fills bytes 32 to
        // 37.
        QCOMPARE(std::string(table.begin() + 32, table.begin() + 38), std::string("kernel"));
        QCOMPARE(view.busy(), 0);
    }

    void generatorWithAMissingIniWritesNothing() {
        TempDir dir;
        ViewHarness h(dir.path());
        CGenPartitionView view(h.ctx);
        // A path that is filled in but leads nowhere passes the field checks. The failure is then
        // reported by two log lines instead of a message, and no output file is left.
        Fill(view, "editConfig", dir.File("missing.ini"));
        Fill(view, "editOutput", dir.File("p.bin"));
        QVERIFY(!view.Generate());
        QVERIFY(h.reporter.Messages().empty());
        QCOMPARE(h.reporter.Logs(),
                 (std::vector<std::string>{
                     vz::MsgF(vz::msg::kDoesNotExist, dir.File("missing.ini").c_str()),
                     vz::Msg(vz::msg::kPartitionFileGenerateFailed)}));
        QVERIFY(!std::filesystem::exists(dir.File("p.bin")));
    }
};

// The Q_OBJECT class is defined in a .cpp file, so the moc output has to be included after it.
QTEST_MAIN(OperationViewsTest)
#include "operation_views_test.moc"
