// The upload view, the NV backup list editor and the merge view, driven as a user would; the
// uploads against the simulated device.
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "../../cli/cli_run.h"
#include "../../e2e/host_fixture.h"
#include "catalogue/message_catalogue.h"
#include "common/text.h"
#include "config/nv_backup_list.h"
#include "protocol/boot_rom_stage.h"
#include "simulated_device.h"
#include "support/jffs2_fixture.h"
#include "support/message_number.h"
#include "support/temp_dir.h"
#include "ui/packs/language_pack.h"
#include "ui/views/list_ctrl_ex.h"
#include "ui/views/merge_view.h"
#include "ui/views/nv_backup_dialog.h"
#include "ui/views/upload_view.h"
#include "view_harness.h"

namespace fs = std::filesystem;
using vz::Bytes;
using vz::Msg;
using vz::MsgF;
using vz::test::ReadFile;
using vz::test::TempDir;
using vz::test::ViewHarness;
using vz::test::WriteFile;
using vz::ui::CDlgListEntry;
using vz::ui::CDlgNvBackup;
using vz::ui::CMergeView;
using vz::ui::CUploadView;

namespace {

// 0x20000 is 131072 bytes. In the fixture's table nvrofs starts at 0 with this size, so cpuap
// follows directly at 0x20000. The whole-partition upload types the same value as its length.
constexpr std::uint32_t kNvrofsSize = 0x20000;

// Finds a control by object name and by type at any depth below the parent. A wrong name and a
// wrong W both end in qFatal, which aborts the test program, so callers use the result without a
// null check.
template <typename W>
W* Child(QWidget& parent, const char* name) {
    auto* w = parent.findChild<W*>(QLatin1String(name));
    if (w == nullptr) qFatal("no control %s", name);
    return w;
}

// setText replaces the whole content and emits textChanged but not textEdited, so a view sees the
// new text as if set by code, not as keystrokes.
void Fill(QWidget& view, const char* name, const std::string& text) {
    Child<QLineEdit>(view, name)->setText(QString::fromStdString(text));
}

// Takes column 0 from top to bottom, so comparing the result checks the order of the rows as well
// as their names. Ticks are not part of it and need their own check.
std::vector<std::string> RowTexts(const vz::ui::CListCtrlEx& list) {
    std::vector<std::string> rows;
    for (int row = 0; row < list.GetItemCount(); ++row) {
        rows.push_back(list.GetItemText(row, 0).toStdString());
    }
    return rows;
}

// A program folder with the simulator's identifier and the shipped tool scripts, a release
// whose table holds nvrofs, cpuap and kernel, and the list files the program folder ships.
struct UploadFixture {
    // The order matters: the folders come first, then the program folder, then the files copied
    // into it, and the harness last, when all it may read is in place. copy_file neither creates
    // directories nor overwrites, so program/config has to exist by then without these three lists
    // in it.
    UploadFixture() {
        program = dir.File("program");
        fs::create_directories(dir.File("root"));
        fs::create_directories(dir.File("rel"));
        fs::create_directories(out());
        vz::e2e::WriteProgramFolder(program);
        // The test run must set VZ_PROGRAM_DIR to a folder that holds imagefs_tool and config with
        // the shipped list files.
        const std::string built = std::getenv("VZ_PROGRAM_DIR");
        fs::copy(built + "/imagefs_tool", program + "/imagefs_tool", fs::copy_options::recursive);
        for (const char* list : {"UploadFileInfo.ini", "CombineFileInfo.ini", "NVBackup.ini"}) {
            fs::copy_file(built + "/config/" + list, program + "/config/" + list);
        }
        release = vz::e2e::MakeRelease(dir.File("rel"));
        // The three partitions adjoin: nvrofs ends at 0x20000, cpuap at 0x28000 and kernel at
        // 0x38000. The table replaces the one MakeRelease left in the release, and the same bytes
        // go to the device, so host and device agree on the layout.
        table = vz::e2e::MakeTable(
            {{"nvrofs", 0, kNvrofsSize}, {"cpuap", 0x20000, 0x8000}, {"kernel", 0x28000, 0x10000}});
        WriteFile(release.partitionTable, table);
        harness = std::make_unique<ViewHarness>(program);
        harness->session.services.tloaderAddress = vz::e2e::kTLoaderAddress;
        // The same folder that StartDevice gives the simulated device as its root. The two must
        // stay equal, or the session would look for the device in the wrong place.
        harness->session.services.scope.deviceRoot = dir.File("root");
    }
    // Tests that are about refusals or lists don't start a device, hence the null check. Where
    // there is one, it is stopped here, before the members are destroyed.
    ~UploadFixture() {
        if (device) device->Stop();
    }

    // Kept apart from the constructor so that a test can first write its list file, or do without
    // a device altogether. Returns whether the device came up; partition contents are set on it
    // afterwards.
    bool StartDevice() {
        vz::sim::DeviceOptions o;
        o.deviceRoot = dir.File("root");
        o.enumerationDelayMs = 20;
        o.hostCloseGraceMs = 1000;
        // The raw range test asks for 9029 bytes, which is no multiple of this size: 2 * 4096 +
        // 837. Keep the two uneven so that a short last piece stays covered.
        o.uploadPacketSize = 0x1000;
        o.initialPartitionTable = table;
        device = std::make_unique<vz::sim::SimulatedDevice>(std::move(o));
        return device->Start();
    }

    // A combined image of the release with its own table (nvro, kernel, imagefs).
    std::string CombinedImage() {
        const std::string image = dir.File("rel/combined.bin");
        // The combined image is to carry the release's own partitions, not the fixture's, so the
        // table file is swapped while the image is built. The fixture's bytes are kept here and
        // written back afterwards, because AddBootFiles hands out the same path.
        const Bytes own = ReadFile(release.partitionTable);
        WriteFile(release.partitionTable, vz::e2e::MakeTable(vz::e2e::ReleasePartitions()));
        vz::e2e::MakeCombinedImage(release, program, image);
        WriteFile(release.partitionTable, own);
        return image;
    }

    // Builds a JFFS2 image whose single file, nvroall.bin, has the given bytes. The tests put it
    // into nvrofs and then expect those bytes back, either whole or cut into entries.
    Bytes NvrofsImage(const Bytes& nvroall) {
        return vz::test::MakeJffs2Image(dir.File("tree"), {{"nvroall.bin", nvroall}},
                                        dir.File("tree.img"), "-U -l");
    }

    // Adds the files in the order of BootFiles, which fixes their row numbers. The refusal test
    // counts on that when it expects the TBoot file in row 1 and a fourth file in row 3.
    void AddBootFiles(CUploadView& view) const {
        for (const std::string& f : release.BootFiles()) view.AddFile(QString::fromStdString(f));
    }

    std::string out() const { return dir.File("out"); }
    std::string Out(const char* name) const { return out() + "/" + name; }

    // Declared first, so it is destroyed last: the harness and the device are gone before the
    // folder their paths point into.
    TempDir dir;
    std::string program;
    vz::e2e::Release release;
    // The encoded table, kept in memory so that the release's file and the device's initial table
    // are the same bytes.
    Bytes table;
    std::unique_ptr<ViewHarness> harness;
    std::unique_ptr<vz::sim::SimulatedDevice> device;  // stopped before the harness goes
};

// Runs one upload to its end and returns whether it succeeded. False can also mean that Start
// refused, that no finish signal came or that the view did not become idle in time; the reporter
// of the harness tells these apart.
bool RunUpload(CUploadView& view) {
    // Connected before Start, so that a job which finishes while Start is still running is
    // recorded too.
    QSignalSpy finished(&view, &CUploadView::uploadFinished);
    if (!view.Start()) return false;
    // wait returns true just for a signal that arrives while it waits. The count covers one that
    // was emitted earlier, at the price of the full 60 seconds.
    if (!finished.wait(60000) && finished.count() == 0) return false;
    // The view may still be winding down when the signal arrives. qWait keeps the event loop going
    // meanwhile, and the 10 second limit turns a view that hangs into a failed test.
    QElapsedTimer waited;
    waited.start();
    while (!view.idle() && waited.elapsed() < 10000) QTest::qWait(10);
    // The first argument of the first signal carries the result of the job.
    return view.idle() && finished.at(0).at(0).toBool();
}

// Writes the first entries of a fixed set of three, all unticked, so entries must be from 0 to 3.
// It replaces the shipped list and has to run before the view or editor that reads it is created.
void WriteNvBackupIni(const std::string& program, int entries) {
    std::string ini = "[GeneralSetting]\r\nfilecount=" + std::to_string(entries) + "\r\n";
    // The columns are file name, partition, offset and length. The length of gps.bin has no 0x on
    // purpose: 40 is read as hexadecimal, which makes 64 bytes.
    const char* rows[][4] = {{"rf.bin", "nvrofs", "0x10", "0x20"},
                             {"gps.bin", "nvrofs", "0x100", "40"},
                             {"wifi.bin", "nvrofs", "0x0", "0x8"}};
    for (int i = 0; i < entries; ++i) {
        ini += vz::Format(
            "[FileIndex%d]\r\nfilename=%s\r\npartition_name=%s\r\noffset_addr=%s\r\n"
            "length=%s\r\ncheck=0\r\n",
            i, rows[i][0], rows[i][1], rows[i][2], rows[i][3]);
    }
    WriteFile(program + "/config/NVBackup.ini", ini);
}

// A release for the merge in rel: boot files, table, product.ini, a kernel and an nvrofs image.
struct MergeRelease {
    // The harness is built in the initializer list, before the body fills the program folder.
    // Views therefore have to be created after the constructor is done, when the list file and the
    // table are there.
    explicit MergeRelease(const std::string& program) : harness(program) {
        fs::create_directories(program + "/config");
        vz::e2e::WriteProgramFolder(program);
        // An empty list instead of none: a merge view that finds no list file reports that, and
        // the message would upset tests that compare all messages.
        WriteFile(program + "/config/CombineFileInfo.ini", "[FileCount]\r\ncount=0\r\n");
        release = vz::e2e::MakeRelease(rel.path());
        nvrofs = rel.File("ap_nvrofs.img");
        WriteFile(nvrofs, vz::test::RandomBytes(0x800, 9));
        // The release's own partitions have no nvrofs, so one is appended and the table written
        // again. The image of 0x800 bytes takes half of the 0x1000 the partition offers.
        vz::e2e::Partition nv{"nvrofs", 0x40000, 0x1000};
        auto parts = vz::e2e::ReleasePartitions();
        parts.push_back(nv);
        WriteFile(release.partitionTable, vz::e2e::MakeTable(parts));
    }
    // The order is that in which the tests add rows and in which the command line gets its
    // arguments. The calibration image comes last, so leaving it out does not move the others.
    std::vector<std::string> Files(bool withNv) const {
        std::vector<std::string> files = {release.tloader, release.tboot, release.partitionTable,
                                          release.productIni, release.kernel};
        if (withNv) files.push_back(nvrofs);
        return files;
    }

    // A folder of its own for the release. The program folder and the merged output lie in the
    // test's TempDir.
    TempDir rel;
    vz::e2e::Release release;
    std::string nvrofs;
    // Declared last and so destroyed first, while the release folder still exists.
    ViewHarness harness;
};

}  // namespace

// Each slot builds its own program folder and harness, so the tests share no files and can run in
// any order. What they do share is the process-wide language. A slot whose name ends in _data
// supplies the rows for the test of the same name, which Qt Test then runs once per row.
class UploadMergeViewsTest : public QObject {
    Q_OBJECT
  private slots:
    // Runs once before the tests. The pack serves the controls and SetLanguage the message
    // catalogue, so both are set. Some checks compare with literal Chinese text and depend on
    // this.
    void initTestCase() {
        vz::ui::LoadLanguagePack(vz::Language::Chinese);
        vz::SetLanguage(vz::Language::Chinese);
    }

    // The offset is typed in hexadecimal with a capital X and the length in decimal, so both
    // spellings are covered. The file must hold bytes 256 to 9284 of cpuap: 0x100 is 256, and 256
    // + 9029 = 9285 is the first byte left out.
    void singleUploadOfARawRangeEqualsTheDevicesBytes() {
        UploadFixture fx;
        QVERIFY(fx.StartDevice());
        const Bytes cpuap = vz::test::RandomBytes(0x8000, 3);
        QVERIFY(fx.device->SetPartitionContents("cpuap", cpuap));
        CUploadView view(fx.harness->ctx);
        fx.AddBootFiles(view);
        // The names come from the table among the boot files and keep its order. They have to be
        // there before a partition can be chosen.
        QCOMPARE(view.partitionNames(), (QStringList{"nvrofs", "cpuap", "kernel"}));
        Child<QComboBox>(view, "comboPartition")->setCurrentText(QStringLiteral("cpuap"));
        Fill(view, "editOffset", "0X00000100");
        Fill(view, "editLength", "9029");
        Fill(view, "editSavePath", fx.Out("cpuap.bin"));

        QVERIFY(RunUpload(view));
        QCOMPARE(ReadFile(fx.Out("cpuap.bin")),
                 Bytes(cpuap.begin() + 0x100, cpuap.begin() + 0x100 + 9029));
        QVERIFY(vz::e2e::HasLine(fx.harness->reporter.Logs(), Msg(vz::msg::kUploadSucceeded)));
        // A finished upload leaves no temp folder in the program folder and, as the next check
        // says, shows no message; success appears in the log alone.
        QVERIFY(!fs::exists(fx.program + "/temp"));
        QVERIFY(fx.harness->reporter.Messages().empty());
    }

    // An upload of nvrofs does two things: it saves the raw image under the chosen name and
    // unpacks the files inside it into the same folder. Both results are checked, the second
    // against the payload the image was made from.
    void uploadOfNvrofsIsUnpackedNextToTheOutput() {
        UploadFixture fx;
        QVERIFY(fx.StartDevice());
        const Bytes nvroall = vz::test::RandomBytes(3000, 4);
        QVERIFY(fx.device->SetPartitionContents("nvrofs", fx.NvrofsImage(nvroall)));
        CUploadView view(fx.harness->ctx);
        fx.AddBootFiles(view);
        Child<QComboBox>(view, "comboPartition")->setCurrentText(QStringLiteral("nvrofs"));
        // The full partition size, 131072, in decimal. The whole image has to arrive, since the
        // unpacking works on what was saved.
        Fill(view, "editLength", std::to_string(kNvrofsSize));
        Fill(view, "editSavePath", fx.Out("nv.img"));

        QVERIFY(RunUpload(view));
        // The expected bytes are read back from the device, so the comparison covers the partition
        // as it is there and not just the image handed in.
        QCOMPARE(ReadFile(fx.Out("nv.img")), *fx.device->PartitionContents("nvrofs"));
        QCOMPARE(ReadFile(fx.Out("nvroall.bin")), nvroall);
        QVERIFY(vz::e2e::HasLine(fx.harness->reporter.Logs(), "拆分完成！"));
    }

    // Two of three entries ticked in the editor: their files hold exactly the device's bytes.
    void oneKeyNvBackupCutsTheEntriesTickedInTheEditor() {
        UploadFixture fx;
        WriteNvBackupIni(fx.program, 3);
        QVERIFY(fx.StartDevice());
        const Bytes nvroall = vz::test::RandomBytes(0x400, 5);
        QVERIFY(fx.device->SetPartitionContents("nvrofs", fx.NvrofsImage(nvroall)));
        CUploadView view(fx.harness->ctx);
        fx.AddBootFiles(view);
        {
            // The editor is gone at the end of this block, and the view is given nothing directly.
            // The ticks pass through NVBackup.ini, which is what the check after the block reads.
            CDlgNvBackup editor(fx.harness->ctx, &view);
            QCOMPARE(editor.list()->GetItemCount(), 3);
            QCOMPARE(editor.list()->GetItemText(1, 2), QStringLiteral("0x100"));
            editor.list()->SetCheck(0, true);
            editor.list()->SetCheck(1, true);
        }
        QCOMPARE(vz::LoadCheckedNvBackupEntries(fx.program).size(), 2u);

        // Setting the property moves the radio button without emitting clicked, so the mode is
        // also set on the view directly.
        Child<QWidget>(view, "radioNvBackup")->setProperty("checked", true);
        view.SetMode(vz::UploadMode::NvBackup);
        Fill(view, "editBackupFolder", fx.out());
        QVERIFY(RunUpload(view));
        // rf.bin has offset 0x10 and length 0x20, so it ends before 0x30. gps.bin has offset 0x100
        // and length 40, read as hexadecimal, so it ends before 0x140. Both offsets count within
        // nvroall.bin, not within the partition.
        QCOMPARE(ReadFile(fx.Out("rf.bin")), Bytes(nvroall.begin() + 0x10, nvroall.begin() + 0x30));
        QCOMPARE(ReadFile(fx.Out("gps.bin")),
                 Bytes(nvroall.begin() + 0x100, nvroall.begin() + 0x140));
        // The third entry was left unticked and gives no file. The complete partition image is
        // kept beside the cut files as ap_nvrofs.img.
        QVERIFY(!fs::exists(fx.Out("wifi.bin")));
        QCOMPARE(ReadFile(fx.Out("ap_nvrofs.img")), *fx.device->PartitionContents("nvrofs"));
    }

    // The entry editor keeps names data: nothing that leaves the backup folder gets in.
    void entryEditorRefusesNamesThatLeaveTheFolder_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("length");
        QTest::addColumn<int>("message");  // 0: taken
        QTest::newRow("parent folder") << "../rf.bin"
                                       << "0x20" << 907;
        QTest::newRow("separator") << "sub/rf.bin"
                                   << "0x20" << 907;
        QTest::newRow("absolute") << "/tmp/rf.bin"
                                  << "0x20" << 907;
        QTest::newRow("empty") << ""
                               << "0x20" << 907;
        // g is no hexadecimal digit. The name is good here, so the message is about the length.
        QTest::newRow("length not hex") << "rf.bin"
                                        << "12g" << 940;
        // A length without 0x is taken, and the test expects it to be stored just as typed.
        QTest::newRow("plain name") << "rf_new.bin"
                                    << "1F" << 0;
    }
    // Accept checks the fields and ApplyEntry writes them to the list file; the test follows that
    // split. A refused entry must give one message and leave the file as it was, byte for byte. A
    // taken one must change its own row and no other.
    void entryEditorRefusesNamesThatLeaveTheFolder() {
        QFETCH(QString, name);
        QFETCH(QString, length);
        QFETCH(int, message);
        TempDir dir;
        vz::e2e::WriteProgramFolder(dir.path());
        WriteNvBackupIni(dir.path(), 2);
        ViewHarness h(dir.path());
        CDlgNvBackup editor(h.ctx);
        // The second entry is edited, so that a write to the wrong row would show. The empty table
        // list means the partition name is not checked in this test.
        CDlgListEntry entry(vz::LoadNvBackupEntries(dir.path()).at(1), h.reporter, {}, &editor);
        Fill(entry, "editFileName", name.toStdString());
        Fill(entry, "editOffset", "0X00000200");
        Fill(entry, "editLength", length.toStdString());
        const std::string before = vz::test::ReadText(dir.File("config/NVBackup.ini"));

        QCOMPARE(entry.Accept(), message == 0);
        if (message != 0) {
            // The message quotes the text it refuses: 907 the file name, 940 the length.
            const std::string text = message == 907 ? name.toStdString() : length.toStdString();
            QCOMPARE(h.reporter.Messages(),
                     std::vector<std::string>{vz::test::MsgNoF(message, text.c_str())});
            QCOMPARE(vz::test::ReadText(dir.File("config/NVBackup.ini")), before);
            return;
        }
        QVERIFY(editor.ApplyEntry(1, entry.entry()));
        const vz::NvBackupEntry written = vz::LoadNvBackupEntries(dir.path()).at(1);
        QCOMPARE(written.filename, std::string("rf_new.bin"));
        // The prefix typed as 0X is stored as 0x with the digits kept, while the length keeps the
        // form it was typed in.
        QCOMPARE(written.offsetAddr, std::string("0x00000200"));
        QCOMPARE(written.length, std::string("1F"));
        QCOMPARE(editor.list()->GetItemText(1, 0), QStringLiteral("rf_new.bin"));
        // The neighbouring row must come through the rewrite of the file unchanged.
        QCOMPARE(vz::LoadNvBackupEntries(dir.path()).at(0).filename, std::string("rf.bin"));
    }

    // With a table loaded, the partition must be one of it; a length of 0 is never taken.
    void entryEditorRefusesALengthOfZeroAndAnUnknownPartition_data() {
        QTest::addColumn<QString>("partition");
        QTest::addColumn<QString>("length");
        QTest::addColumn<bool>("tableLoaded");
        QTest::addColumn<int>("message");
        // Object name of the field that gets the keyboard focus after the refusal; empty where the
        // entry is taken.
        QTest::addColumn<QString>("focus");
        QTest::newRow("length 0") << "nvrofs"
                                  << "0" << true << 1253 << "editLength";
        // The value is checked, not the text: 0x000 is zero as well.
        QTest::newRow("length 0x000") << "nvrofs"
                                      << "0x000" << true << 1253 << "editLength";
        QTest::newRow("partition not in the table") << "nvrw"
                                                    << "0x20" << true << 1254 << "editPartition";
        QTest::newRow("letter case of the table ignored") << "NVROFS"
                                                          << "0x20" << true << 0 << "";
        QTest::newRow("no table loaded: not checked") << "nvrw"
                                                      << "0x20" << false << 0 << "";
        // The length is checked even when there is no table to check the partition against.
        QTest::newRow("no table loaded, length 0") << "nvrw"
                                                   << "0" << false << 1253 << "editLength";
    }
    void entryEditorRefusesALengthOfZeroAndAnUnknownPartition() {
        QFETCH(QString, partition);
        QFETCH(QString, length);
        QFETCH(bool, tableLoaded);
        QFETCH(int, message);
        QFETCH(QString, focus);
        TempDir dir;
        vz::e2e::WriteProgramFolder(dir.path());
        WriteNvBackupIni(dir.path(), 1);
        ViewHarness h(dir.path());
        // These names reappear in message 1254 as "kernel, nvrofs", in this order.
        const std::vector<std::string> table =
            tableLoaded ? std::vector<std::string>{"kernel", "nvrofs"} : std::vector<std::string>{};
        CDlgListEntry entry(vz::LoadNvBackupEntries(dir.path()).at(0), h.reporter, table);
        // QApplication::focusWidget looks at the active window, so the dialog has to be on screen
        // before the focus can be tested.
        entry.show();
        QVERIFY(QTest::qWaitForWindowExposed(&entry));
        Fill(entry, "editPartition", partition.toStdString());
        Fill(entry, "editLength", length.toStdString());

        QCOMPARE(entry.Accept(), message == 0);
        if (message == 0) {
            // The name is kept as typed: NVROFS matches nvrofs of the table but is not rewritten
            // to its spelling.
            QCOMPARE(entry.entry().partitionName, partition.toStdString());
            return;
        }
        // Message 1254 takes two arguments, the refused name and the names of the table. The
        // message for a zero length takes none.
        const std::string expected =
            message == 1254
                ? vz::test::MsgNoF(message, partition.toUtf8().constData(), "kernel, nvrofs")
                : vz::test::MsgNo(message);
        QCOMPARE(h.reporter.Messages(), std::vector<std::string>{expected});
        // The focus can arrive with later events, so the comparison is repeated until it holds or
        // times out.
        QTRY_COMPARE(QApplication::focusWidget()->objectName(), focus);
    }

    void nvBackupEditorsShowThePackTexts_data() {
        QTest::addColumn<int>("language");
        QTest::newRow("Chinese") << int(vz::Language::Chinese);
        QTest::newRow("English") << int(vz::Language::English);
    }
    void nvBackupEditorsShowThePackTexts() {
        QFETCH(int, language);
        const auto lang = static_cast<vz::Language>(language);
        // The English pack is found relative to the working folder, as the program finds it.
        const QString before = QDir::currentPath();
        QDir::setCurrent(qEnvironmentVariable("VZ_PROGRAM_DIR"));
        QVERIFY(vz::ui::LoadLanguagePack(lang));
        // The working folder belongs to the whole process, so it is put back as soon as the pack
        // is loaded.
        QDir::setCurrent(before);
        TempDir dir;
        vz::e2e::WriteProgramFolder(dir.path());
        WriteNvBackupIni(dir.path(), 1);
        ViewHarness h(dir.path());
        // Both dialogs are created after the pack is loaded, so they come up with the texts of the
        // language under test.
        CDlgNvBackup editor(h.ctx);
        CDlgListEntry entry(vz::LoadNvBackupEntries(dir.path()).at(0), h.reporter);
        const bool chinese = lang == vz::Language::Chinese;
        QCOMPARE(editor.windowTitle(), chinese ? QString("NV备份编辑") : QString("NV Backup Edit"));
        QCOMPARE(editor.list()->headerItem()->text(1),
                 chinese ? QString("分区名") : QString("Partition name"));
        QCOMPARE(entry.windowTitle(), chinese ? QString("编辑列表项") : QString("Edit List Entry"));
        // Back to the language of initTestCase, because the pack is shared by the tests that
        // follow.
        vz::ui::LoadLanguagePack(vz::Language::Chinese);
    }

    // Each refusal in the order of the checks; message 221 comes before everything.
    void startRefusalsComeInTheirOrder_data() {
        // A keyword that tells the test which part of a valid view to spoil. After "length " comes
        // the text to type, and a keyword that starts with "nv" switches to the backup mode.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("message");
        // Number of the caption's text; 0 where the message is expected without a caption.
        QTest::addColumn<int>("caption");
        QTest::addColumn<QString>("focus");
        QTest::newRow("session runs, empty list") << "busy" << 221 << 272 << "";
        QTest::newRow("empty list") << "empty" << 223 << 0 << "";
        QTest::newRow("combined image second") << "combined second" << 227 << 0 << "";
        // Message 0 is a placeholder here: the text names the repeated kind and is compared in a
        // branch of its own.
        QTest::newRow("two TBoot files") << "two tboot" << 0 << 0 << "";
        QTest::newRow("no partition") << "no partition" << 273 << 274 << "comboPartition";
        QTest::newRow("length zero") << "length 0" << 275 << 274 << "editLength";
        QTest::newRow("length not a number") << "length 12ab" << 1255 << 274 << "editLength";
        // 4294967296 is 2 to the power of 32, one more than 32 bits can hold. It gets the message
        // for malformed numbers, not the one for lengths past the partition.
        QTest::newRow("length past 32 bits") << "length 4294967296" << 1255 << 274 << "editLength";
        QTest::newRow("past the partition") << "too long" << 197 << 0 << "editLength";
        QTest::newRow("no save path") << "no path" << 276 << 274 << "editSavePath";
        QTest::newRow("no backup folder") << "nv no folder" << 276 << 274 << "editBackupFolder";
        QTest::newRow("backup folder //") << "nv slashes" << 290 << 274 << "editBackupFolder";
        QTest::newRow("nothing ticked") << "nv none" << 399 << 274 << "editBackupFolder";
    }
    // Starts from a view that has what an upload needs (boot files, a length of 16 and a save
    // path) and then spoils one thing per row. No device is started, since Start has to refuse
    // before it needs one.
    void startRefusalsComeInTheirOrder() {
        QFETCH(QString, setup);
        QFETCH(int, message);
        QFETCH(int, caption);
        QFETCH(QString, focus);
        UploadFixture fx;
        WriteNvBackupIni(fx.program, 2);
        ViewHarness& h = *fx.harness;
        CUploadView view(h.ctx);
        view.show();
        // The busy row leaves the list empty on purpose. Two refusals then apply, and getting 221
        // instead of 223 proves that the running session is checked first.
        if (setup != "empty" && setup != "busy") fx.AddBootFiles(view);
        Fill(view, "editLength", "16");
        Fill(view, "editSavePath", fx.Out("x.bin"));
        if (setup == "busy") h.events.protocolProcess.Reset();
        if (setup == "combined second") {
            const std::string image = fx.CombinedImage();
            // Inserted into the list directly, because AddFile would move a combined image to the
            // top and the refused order would not come about.
            view.list()->InsertItem(1, QString::fromStdString(image));
            view.list()->SetCheck(1, true);
        }
        if (setup == "two tboot") view.AddFile(QString::fromStdString(fx.release.tboot));
        if (setup == "no partition") Child<QComboBox>(view, "comboPartition")->clear();
        if (setup == "length 0") Fill(view, "editLength", "0");
        // "length " has seven characters, so mid(7) leaves the number: "length 12ab" types 12ab.
        if (setup.startsWith("length ")) Fill(view, "editLength", setup.mid(7).toStdString());
        // More than the 131072 bytes of the table's largest partition, so it is too long whichever
        // one is selected.
        if (setup == "too long") Fill(view, "editLength", "9999999");
        if (setup == "no path") Fill(view, "editSavePath", "");
        if (setup.startsWith("nv")) view.SetMode(vz::UploadMode::NvBackup);
        if (setup == "nv slashes") Fill(view, "editBackupFolder", fx.out() + "//");
        // A folder typed with its separator passes the folder checks.
        if (setup == "nv none") Fill(view, "editBackupFolder", fx.out() + "/");
        // Drops what the setup may have reported, so that the messages below come from Start
        // alone.
        h.reporter.Clear();

        QVERIFY(!view.Start());
        QVERIFY(view.idle() || setup == "busy");
        const std::vector<std::string> messages = h.reporter.Messages();
        // The first check that fails ends Start; a second message would mean that it went on
        // checking.
        QCOMPARE(messages.size(), std::size_t{1});
        if (setup == "two tboot") {
            QCOMPARE(messages[0], MsgF(vz::msg::kBootFileKindRepeated, "UBoot"));
            // The three boot files take rows 0 to 2 with TBoot in row 1, and the copy is appended
            // as row 3. Both rows are selected so that the user sees the pair.
            QCOMPARE(view.list()->SelectedRows(), (QList<int>{1, 3}));
        } else if (message == 290) {
            // The folder as the job gets it (a separator appended) follows the catalogue's line.
            QCOMPARE(messages[0], vz::test::MsgNo(message) + "\n" +
                                      MsgF(vz::msg::kDoesNotExist, (fx.out() + "///").c_str()));
            QCOMPARE(h.reporter.Captions().at(0), vz::test::MsgNo(caption));
        } else if (message == 1255) {
            // The message quotes the refused text as it was typed.
            QCOMPARE(messages[0], vz::test::MsgNoF(message, setup.mid(7).toUtf8().constData()));
        } else {
            QCOMPARE(messages[0], vz::test::MsgNo(message));
            QCOMPARE(h.reporter.Captions().at(0),
                     caption ? vz::test::MsgNo(caption) : std::string());
        }
        if (setup == "busy") {
            // Nothing was looked at or loaded before the refusal.
            QVERIFY(h.reporter.Logs().empty());
            QCOMPARE(h.session.state.taskMode.load(), vz::task_mode::kNone);
        }
        if (!focus.isEmpty()) {
            // QWidget::focusWidget remembers which child took the focus last, even when the window
            // is not active, so there is no need to wait for activation here.
            QWidget* focused = view.focusWidget();
            QVERIFY(focused != nullptr);
            QCOMPARE(focused->objectName(), focus);
        }
        QVERIFY(fs::is_empty(fx.out()) || setup == "past the partition");
    }

    void toolbarDeleteTakesTheSelectedBootFilesAndAddWaitsForTheSession() {
        UploadFixture fx;
        ViewHarness& h = *fx.harness;
        CUploadView view(h.ctx);
        fx.AddBootFiles(view);
        const int rows = view.list()->GetItemCount();
        // Adding files may leave a row selected, and the delete command depends on the selection.
        view.list()->clearSelection();
        QVERIFY(view.IsCommandEnabled(CUploadView::kAddCommand));
        QVERIFY(!view.IsCommandEnabled(CUploadView::kDeleteCommand));
        view.list()->SetItemSelected(0, true);
        QVERIFY(view.IsCommandEnabled(CUploadView::kDeleteCommand));
        view.OnCommand(CUploadView::kDeleteCommand);
        QCOMPARE(view.list()->GetItemCount(), rows - 1);
        h.events.protocolProcess.Reset();  // a session runs
        QVERIFY(!view.IsCommandEnabled(CUploadView::kAddCommand));
        // Marks the session as ended again before the view is destroyed.
        h.events.protocolProcess.Set();
    }

    // Stop (also the frame losing activation) removes the bar at once and stops only an upload.
    void stopEndsTheProgressAndStopsOnlyAnUpload() {
        UploadFixture fx;
        ViewHarness& h = *fx.harness;
        CUploadView view(h.ctx);
        // One job that is not an upload and one that is. Both start with the event reset, which
        // stands for a running session.
        for (vz::TaskMode running : {vz::task_mode::kErase, vz::task_mode::kUploadJob}) {
            h.reporter.Clear();
            h.session.state.taskMode = running;
            h.events.protocolProcess.Reset();
            QCOMPARE(view.IsCommandEnabled(CUploadView::kStopCommand),
                     running == vz::task_mode::kUploadJob);
            // Sent even where the command is disabled, because losing activation takes the same
            // path without asking. For the erase, the progress end must then be the one thing that
            // happens.
            view.OnCommand(CUploadView::kStopCommand);
            QCOMPARE(h.reporter.Events().size(), std::size_t{1});
            QCOMPARE(h.reporter.Events()[0].kind,
                     vz::test::RecordingReporter::Event::Kind::ProgressEnd);
            // Setting this event is what ends the running job, so during an erase it has to stay
            // reset.
            QCOMPARE(h.events.protocolProcess.IsSet(), running == vz::task_mode::kUploadJob);
        }
    }

    void uploadListTakesOnlyBootFilesAndACombinedImageGoesOnTop() {
        UploadFixture fx;
        ViewHarness& h = *fx.harness;
        const std::string image = fx.CombinedImage();
        {
            CUploadView view(h.ctx);
            view.AddFile(QString::fromStdString(fx.release.tloader));
            // A kernel is no boot file: it is left out without a message. With just TLoader listed
            // there is no table yet, so there are no partition names.
            view.AddFile(QString::fromStdString(fx.release.kernel));
            QVERIFY(view.partitionNames().isEmpty());
            view.AddFile(QString::fromStdString(image));
            // Added last but listed first: a combined image goes above the files already there.
            // The partitions now come from the table inside the image.
            QCOMPARE(RowTexts(*view.list()), (std::vector<std::string>{image, fx.release.tloader}));
            QCOMPARE(view.partitionNames(), (QStringList{"nvro", "kernel", "imagefs"}));
            // An unticked image stays in the list but no longer supplies partitions.
            view.list()->SetCheck(0, false);
            QVERIFY(view.partitionNames().isEmpty());
            QVERIFY(h.reporter.Messages().empty());
        }
        // The list is kept in UploadFileInfo.ini and comes back as it was left.
        CUploadView again(h.ctx);
        QCOMPARE(RowTexts(*again.list()), (std::vector<std::string>{image, fx.release.tloader}));
        QVERIFY(!again.list()->GetCheck(0));
        QVERIFY(again.list()->GetCheck(1));
    }

    // The same ticked files give the same bytes as vezodeviru-cli merge; the calibration NV
    // image gets in only with the box set and a Yes.
    void mergeFromTheViewEqualsTheCommandLine_data() {
        QTest::addColumn<bool>("calibration");
        QTest::newRow("box clear") << false;
        QTest::newRow("box set") << true;
    }
    // Feeds the same files to the view and to the command line and compares the outputs byte for
    // byte. The boot files, the table and the program folder are shared, so a difference can come
    // just from the way the two drive the merge.
    void mergeFromTheViewEqualsTheCommandLine() {
        QFETCH(bool, calibration);
        TempDir dir;
        MergeRelease r(dir.File("program"));
        CMergeView view(r.harness.ctx);
        // Set before the files are added, because the decision about the calibration image falls
        // while its row is added.
        Child<QCheckBox>(view, "checkCalibrationNv")->setChecked(calibration);
        for (const std::string& f : r.Files(true)) {
            view.AddMergeFile(QString::fromStdString(f), false, true);
        }
        if (calibration) {
            QCOMPARE(
                r.harness.reporter.Texts(vz::test::RecordingReporter::Event::Kind::Question),
                std::vector<std::string>{MsgF(vz::msg::kAskAddCalibrationNv, r.nvrofs.c_str())});
            QVERIFY(r.harness.reporter.Messages().empty());
        } else {
            QCOMPARE(r.harness.reporter.Messages(),
                     std::vector<std::string>{
                         MsgF(vz::msg::kCalibrationNvNotCombinable, r.nvrofs.c_str())});
        }
        // With the box clear, the calibration image is not listed at all; the other files are
        // unaffected and keep their order.
        QCOMPARE(RowTexts(*view.list()), r.Files(calibration));
        const std::string output = dir.File("view.bin");
        Fill(view, "editOutput", output);
        QVERIFY(view.Start());

        // The command line gets the files the view ended up with, in the same order, and the
        // switch that corresponds to the ticked box.
        std::string args = "--lang zh merge -o " + dir.File("cli.bin");
        if (calibration) args += " --with-calibration-nv";
        for (const std::string& f : r.Files(calibration)) args += " " + f;
        const vz::test::CliRun cli =
            vz::test::RunCli(dir.File("program"), args, dir.File("stderr.txt"));
        QCOMPARE(cli.status, 0);
        QCOMPARE(ReadFile(output), ReadFile(dir.File("cli.bin")));
        const auto progress = r.harness.reporter.ProgressValues();
        QCOMPARE(progress.back(), 100);
        QVERIFY(vz::e2e::HasLine(r.harness.reporter.Logs(), Msg(vz::msg::kAllFilesCombined)));
    }

    void mergeListAddRules() {
        TempDir dir;
        MergeRelease r(dir.File("program"));
        ViewHarness& h = r.harness;
        CMergeView view(h.ctx);
        const QString kernel = QString::fromStdString(r.release.kernel);
        // The same kernel is added three times, the later two with other letter case in the path
        // or the name. What must remain is one row, ticked and selected, so names are compared
        // without regard to case.
        view.AddMergeFile(kernel, true, false);
        view.AddMergeFile(
            kernel.toUpper().replace(QStringLiteral("AP_KERNEL"), QStringLiteral("ap_kernel")),
            false, true);
        view.AddMergeFile(kernel.left(kernel.lastIndexOf('/') + 1) + "AP_KERNEL_0X800.BIN", false,
                          true);
        QCOMPARE(view.list()->GetItemCount(), 1);
        QVERIFY(view.list()->GetCheck(0));
        QCOMPARE(view.list()->SelectedRows(), QList<int>{0});

        const std::string readme = r.rel.File("readme.txt");
        WriteFile(readme, "x");
        view.AddMergeFile(QString::fromStdString(readme), false, true);
        const std::string image = r.rel.File("combined.bin");
        vz::e2e::MakeCombinedImage(r.release, dir.File("program"), image);
        view.AddMergeFile(QString::fromStdString(image), false, true);
        const std::string nvroall = r.rel.File("nvroall.bin");
        WriteFile(nvroall, "nv");
        view.AddMergeFile(QString::fromStdString(nvroall), false, true);
        // The text file and the combined image are refused with a message each. nvroall.bin is
        // taken without message or question although the calibration box was not touched.
        QCOMPARE(h.reporter.Messages(),
                 (std::vector<std::string>{readme + Msg(vz::msg::kInvalidFileName),
                                           Msg(vz::msg::kCombinedImageNotCombinable)}));
        QCOMPARE(RowTexts(*view.list()), (std::vector<std::string>{r.release.kernel, nvroall}));

        view.list()->SetCheck(1, false);
        QVERIFY(!view.IsCommandChecked(CMergeView::kSelectAllCommand));
        // With mixed ticks the command ticks all rows; once all are ticked it clears them all. Its
        // own check mark shows the state in which all are ticked.
        view.ToggleAllChecks();
        QVERIFY(view.list()->GetCheck(0) && view.list()->GetCheck(1));
        QVERIFY(view.IsCommandChecked(CMergeView::kSelectAllCommand));
        view.ToggleAllChecks();
        QVERIFY(!view.list()->GetCheck(0) && !view.list()->GetCheck(1));
        view.list()->clearSelection();
        view.list()->SetItemSelected(1, true);
        view.DeleteSelectedRows();
        // After the last row is deleted the selection moves to the row that is left.
        QCOMPARE(view.list()->SelectedRows(), QList<int>{0});
    }

    // The empty list is checked before the output path: neither is given at first, and the message
    // is about the list. With one row added, the path is what gets refused.
    void mergeStartRefusals() {
        TempDir dir;
        MergeRelease r(dir.File("program"));
        ViewHarness& h = r.harness;
        CMergeView view(h.ctx);
        QVERIFY(!view.Start());
        QCOMPARE(h.reporter.Messages(), std::vector<std::string>{Msg(vz::msg::kCombineListEmpty)});
        QCOMPARE(h.reporter.Captions().back(), Msg(vz::msg::kCombineCaption));
        // The empty list is refused before any progress value is reported.
        QVERIFY(h.reporter.ProgressValues().empty());

        view.AddMergeFile(QString::fromStdString(r.release.kernel), false, true);
        h.reporter.Clear();
        QVERIFY(!view.Start());
        QCOMPARE(h.reporter.Messages(),
                 std::vector<std::string>{Msg(vz::msg::kCombinedPathNotSet)});
        const auto events = h.reporter.Events();
        // This refusal must close with the end of the progress, so that no bar stays behind.
        QCOMPARE(events.back().kind, vz::test::RecordingReporter::Event::Kind::ProgressEnd);
    }

    void combineListFileRules() {
        TempDir dir;
        const std::string program = dir.File("program");
        MergeRelease r(program);
        // Removes the empty list that MergeRelease wrote, to get the case where the file does not
        // exist.
        fs::remove(program + "/config/CombineFileInfo.ini");
        {
            CMergeView view(r.harness.ctx);
            QCOMPARE(r.harness.reporter.Messages(),
                     std::vector<std::string>{program + "/config/CombineFileInfo.ini" +
                                              Msg(vz::msg::kConfigFileMissing)});
            view.AddMergeFile(QString::fromStdString(r.release.kernel), false, true);
        }
        // Without the file there is nothing to save into.
        QVERIFY(!fs::exists(program + "/config/CombineFileInfo.ini"));

        // Two of the three files exist and gone.bin does not. One file that is gone empties the
        // whole list on loading, which is why the next view starts with no rows.
        WriteFile(program + "/config/CombineFileInfo.ini",
                  "[FileCount]\r\ncount=3\r\n[FileIndex0]\r\nfilename=" + r.release.tloader +
                      "\r\ncheck=1\r\n[FileIndex1]\r\nfilename=" + r.release.tboot +
                      "\r\ncheck=0\r\n[FileIndex2]\r\nfilename=" + r.rel.File("gone.bin") +
                      "\r\ncheck=1\r\n");
        {
            CMergeView view(r.harness.ctx);
            QCOMPARE(view.list()->GetItemCount(), 0);
            view.AddMergeFile(QString::fromStdString(r.release.tloader), false, true);
            view.AddMergeFile(QString::fromStdString(r.release.tboot), false, false);
        }
        // The third view reads what the second one left: both rows in order, one ticked and one
        // not, so the ticks are saved along with the names.
        CMergeView view(r.harness.ctx);
        QCOMPARE(RowTexts(*view.list()),
                 (std::vector<std::string>{r.release.tloader, r.release.tboot}));
        QVERIFY(view.list()->GetCheck(0));
        QVERIFY(!view.list()->GetCheck(1));
    }

    // A saved calibration row survives every reopening unticked and silently; ticking it or
    // starting with it ticked is where it is refused.
    void aSavedCalibrationRowStaysAndIsRefusedWhenTicked() {
        TempDir dir;
        const std::string program = dir.File("program");
        MergeRelease r(program);
        const std::string list = program + "/config/CombineFileInfo.ini";
        // The calibration image is saved as ticked, the state a reopened view must not take over.
        WriteFile(list, "[FileCount]\r\ncount=2\r\n[FileIndex0]\r\nfilename=" +
                            r.release.kernel + "\r\ncheck=1\r\n[FileIndex1]\r\nfilename=" +
                            r.nvrofs + "\r\ncheck=1\r\n");
        const std::vector<std::string> rows{r.release.kernel, r.nvrofs};
        // The second round loads what the first view saved, so it also shows that closing keeps
        // the unticked row in the file.
        for (int reopen = 0; reopen < 2; ++reopen) {
            CMergeView view(r.harness.ctx);
            QCOMPARE(RowTexts(*view.list()), rows);
            QVERIFY(view.list()->GetCheck(0));
            QVERIFY(!view.list()->GetCheck(1));
        }
        QVERIFY(r.harness.reporter.Messages().empty());
        QVERIFY(r.harness.reporter.Texts(vz::test::RecordingReporter::Event::Kind::Question)
                    .empty());

        CMergeView view(r.harness.ctx);
        view.list()->SetCheck(1, true);  // the box is clear: refused, unticked, still listed
        QCOMPARE(r.harness.reporter.Messages(),
                 std::vector<std::string>{
                     MsgF(vz::msg::kCalibrationNvNotCombinable, r.nvrofs.c_str())});
        QVERIFY(!view.list()->GetCheck(1));
        QCOMPARE(RowTexts(*view.list()), rows);

        Child<QCheckBox>(view, "checkCalibrationNv")->setChecked(true);
        // Stands for a Yes to the question that ticking the row brings up while the box is set.
        r.harness.reporter.answer = true;
        view.list()->SetCheck(1, true);
        QCOMPARE(r.harness.reporter.Texts(vz::test::RecordingReporter::Event::Kind::Question),
                 std::vector<std::string>{MsgF(vz::msg::kAskAddCalibrationNv, r.nvrofs.c_str())});
        QVERIFY(view.list()->GetCheck(1));

        // Ticked, then the box cleared: Start refuses before the writer runs.
        Child<QCheckBox>(view, "checkCalibrationNv")->setChecked(false);
        // A valid output path, so that the refusal can't be about that. The ticked row contradicts
        // the cleared box, and Start selects it to show the cause.
        Fill(view, "editOutput", dir.File("out.bin"));
        QVERIFY(!view.Start());
        QVERIFY(!fs::exists(dir.File("out.bin")));
        QCOMPARE(view.list()->SelectedRows(), QList<int>{1});
    }

    // The writer runs on this thread; the event loop still runs between its blocks, so the
    // window paints and the output pane's lines arrive while it writes.
    void eventLoopRunsWhileTheWriterWrites() {
        TempDir dir;
        MergeRelease r(dir.File("program"));
        ViewHarness& h = r.harness;
        const std::string big = r.rel.File("ap_kernel_0x800.bin");
        WriteFile(big, Bytes(0x8000 - 0x800, 7));
        // A big image in a big partition.
        auto parts = vz::e2e::ReleasePartitions();
        // The partition has 96 MiB and takes the 64 MiB image below. That much data keeps the
        // writer busy long enough for the 1 ms timer to fire several times.
        parts.push_back({"data", 0x100000, 0x6000000});
        WriteFile(r.release.partitionTable, vz::e2e::MakeTable(parts));
        const std::string data = r.rel.File("ap_data.bin");
        WriteFile(data, Bytes(std::size_t{64} << 20, 1));
        CMergeView view(h.ctx);
        for (const std::string& f : r.Files(false)) {
            view.AddMergeFile(QString::fromStdString(f), false, true);
        }
        view.AddMergeFile(QString::fromStdString(data), false, true);
        Fill(view, "editOutput", dir.File("big.bin"));

        int ticksWhileBusy = 0;
        bool sawLinesWhileBusy = false;
        bool closedWhileBusy = false;
        QTimer timer;
        timer.setInterval(1);
        // A timer fires just when the event loop runs, so each tick counted while the view is busy
        // proves that the writer let events through. Ticks before or after the write are ignored.
        connect(&timer, &QTimer::timeout, this, [&] {
            if (view.busy() == 0) return;
            ++ticksWhileBusy;
            if (vz::e2e::HasLine(h.reporter.Logs(), Msg(vz::msg::kPartitionCombined)))
                sawLinesWhileBusy = true;
            // The window cannot be closed under the writer.
            if (ticksWhileBusy == 1) closedWhileBusy = view.close();
        });
        timer.start();
        // Start returns when the file is written, so all counted ticks fall within this call.
        QVERIFY(view.Start());
        timer.stop();
        QVERIFY2(ticksWhileBusy >= 2, qPrintable(QString::number(ticksWhileBusy)));
        QVERIFY(sawLinesWhileBusy);
        QVERIFY(!closedWhileBusy);
        // The busy count must be back at zero, since the window refuses to close while the view is
        // busy.
        QCOMPARE(view.busy(), 0);
    }
};

// Supplies a main with the QApplication that widgets need. The moc include after it is required
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(UploadMergeViewsTest)
#include "upload_merge_views_test.moc"
