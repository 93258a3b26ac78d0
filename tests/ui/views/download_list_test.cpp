// The download view's list rules and the file property dialog, without a device.
#include <QApplication>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QtTest>
#include <filesystem>

#include "catalogue/message_catalogue.h"
#include "support/combined_fixture.h"
#include "support/temp_dir.h"
#include "ui/packs/language_pack.h"
#include "ui/views/download_view.h"
#include "ui/views/file_list_support.h"
#include "ui/views/file_property_dialog.h"
#include "ui/views/form_support.h"
#include "ui/views/list_ctrl_ex.h"
#include "view_harness.h"

namespace fs = std::filesystem;
using vz::Msg;
using vz::test::TempDir;
using vz::test::ViewHarness;
using vz::test::WriteFile;
using vz::ui::CDownloadView;
using vz::ui::CFileProperty;

namespace {

// Collects column 0 from top to bottom, so one comparison covers both which rows there are and
// their order.
QStringList Rows(const vz::ui::CListCtrlEx& list) {
    QStringList rows;
    for (int row = 0; row < list.GetItemCount(); ++row) rows.append(list.GetItemText(row, 0));
    return rows;
}

// The folder a view under test lives in. Tests declare it before the harness and the view, so it
// is destroyed after both of them.
struct Folder {
    Folder() {
        fs::create_directories(dir.File("config"));
        // A stored list with no entries, so that a new view starts empty. A test that wants stored
        // rows overwrites this file before it builds the view.
        WriteFile(dir.File("config/DownloadFilePath.ini"), "[FileCount]\ncount=0\n");
    }
    // Writes size bytes of 'x' under the given name and returns the full path in the form the rows
    // are compared with. Only the name matters for most tests; the property dialog tests choose
    // the size.
    QString File(const std::string& name, std::size_t size = 16) {
        WriteFile(dir.File(name), std::string(size, 'x'));
        return QString::fromStdString(dir.File(name));
    }
    // The name says nothing about the kind of file: a combined image and a plain one can both end
    // in .bin, so the view has to tell them apart by this content.
    QString Combined(const std::string& name) {
        WriteFile(dir.File(name), vz::test::CombinedFixture::Typical().Build());
        return QString::fromStdString(dir.File(name));
    }
    TempDir dir;
};

}  // namespace

class DownloadListTest : public QObject {
    Q_OBJECT
  private slots:
    // Qt Test calls this once before the first test. The size texts expected further down are
    // Chinese, so the pack has to be loaded by then.
    void initTestCase() { vz::ui::LoadLanguagePack(vz::Language::Chinese); }

    void combinedImagesGoToTheTopAndKnownPathsAreCheckedAgain() {
        Folder f;
        ViewHarness h(f.dir.path());
        CDownloadView view(h.ctx);
        const QString a = f.File("ap_a.bin"), b = f.File("ap_b.img"), c = f.File("ap_c.iso");
        view.AddFiles({a, b, c});
        const QString first = f.Combined("one.bin"), second = f.Combined("two.bin");
        // Two separate calls show that each combined image goes above the earlier one: second
        // lands in row 0, first moves to row 1 and the plain files keep their order below.
        view.AddFiles({first});
        view.AddFiles({second});
        QCOMPARE(Rows(*view.list()), (QStringList{second, first, a, b, c}));

        // Row 3 is ap_b.img, after two combined images and ap_a.bin. Its check and the whole
        // selection are cleared so that the effect of adding it again can be seen.
        view.list()->SetCheck(3, false);
        view.list()->clearSelection();
        QString otherCase = b;
        // Only the case of the file name changes. The path has to match the row already there, so
        // the count stays 5 and that row is checked and selected.
        otherCase.replace(QStringLiteral("ap_b.img"), QStringLiteral("AP_B.IMG"));
        view.AddFiles({otherCase});
        QCOMPARE(view.list()->GetItemCount(), 5);
        QVERIFY(view.list()->GetCheck(3));
        QCOMPARE(view.list()->SelectedRows(), QList<int>{3});
        QCOMPARE(view.CheckedRowCount(), 5);
        // Adding a known path is not an error and reports nothing.
        QVERIFY(h.reporter.Messages().empty());
    }

    void extensionsDecide() {
        Folder f;
        ViewHarness h(f.dir.path());
        CDownloadView view(h.ctx);
        // The extension is compared without regard to case, so image.BIN is taken, and .ini is
        // taken as well.
        const QString upper = f.File("image.BIN"), ini = f.File("product.ini");
        // Only the last extension counts: image.bin.bak is refused although .bin occurs in its
        // name, and a name with no extension is refused too.
        const QString bak = f.File("image.bin.bak"), none = f.File("noext");
        view.AddFiles({upper, bak, ini});
        // Sent through the drop path, to show that it applies the same rule and reports in the
        // same way as AddFiles.
        view.DropFiles({none});
        QCOMPARE(Rows(*view.list()), (QStringList{upper, ini}));
        QCOMPARE(h.reporter.Messages(),
                 (std::vector<std::string>{bak.toStdString() + Msg(vz::msg::kInvalidFileName),
                                           none.toStdString() + Msg(vz::msg::kInvalidFileName)}));
    }

    void filesDroppedOnTheListReachTheView() {
        Folder f;
        ViewHarness h(f.dir.path());
        CDownloadView view(h.ctx);
        const QString a = f.File("ap_a.bin"), combined = f.Combined("all.bin");
        // The list takes only its own rows' moves and leaves dropped files to the view.
        QVERIFY(view.acceptDrops());
        // The drag and drop events keep only a pointer to the data, so it has to live until both
        // have been sent.
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(combined)});
        // A drag over the list's rows goes up to the view, which takes it.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        // Item views receive drags on their viewport, so the events go there and not to the list
        // or the view itself. sendEvent returns after delivery, so the result can be checked at
        // once.
        QCoreApplication::sendEvent(view.list()->viewport(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // The combined image is second among the URLs and still ends up in row 0, as with
        // AddFiles.
        QCoreApplication::sendEvent(view.list()->viewport(), &drop);
        // Rows show the system's own separators.
        QCOMPARE(Rows(*view.list()),
                 (QStringList{QDir::toNativeSeparators(combined), QDir::toNativeSeparators(a)}));
        QCOMPARE(view.CheckedRowCount(), 2);
        QCOMPARE(view.list()->SelectedRows(), (QList<int>{0, 1}));
    }

    void oneAddTakesAtMost64Files() {
        Folder f;
        ViewHarness h(f.dir.path());
        CDownloadView view(h.ctx);
        QStringList paths;
        // One file more than a single add accepts.
        for (int i = 0; i < 65; ++i) paths.append(f.File("ap_f" + std::to_string(i) + ".bin"));
        view.AddFiles(paths);
        QCOMPARE(view.list()->GetItemCount(), 64);
        // The surplus file costs one message that names the limit; the other 64 are listed all the
        // same.
        QCOMPARE(h.reporter.Messages(),
                 std::vector<std::string>{vz::MsgF(vz::msg::kTooManyFilesAtOnce, 64)});
        // A drop has no limit.
        view.list()->DeleteAllItems();
        // The list was emptied before this, so all 65 rows come from the drop. Paths still listed
        // would only have been checked again.
        view.DropFiles(paths);
        QCOMPARE(view.list()->GetItemCount(), 65);
    }

    void deleteSelectsTheRowThatMovedUpAndSelectAllToggles() {
        Folder f;
        ViewHarness h(f.dir.path());
        CDownloadView view(h.ctx);
        QStringList paths;
        for (int i = 0; i < 5; ++i) paths.append(f.File("ap_r" + std::to_string(i) + ".bin"));
        view.AddFiles(paths);
        auto* list = view.list();
        // Rows still selected from the add would otherwise be deleted along with the two chosen
        // below.
        list->clearSelection();
        list->SetItemSelected(2, true);
        list->SetItemSelected(3, true);
        view.OnCommand(CDownloadView::kDelete);
        // Rows 2 and 3 go, so the last file moves up from row 4 to row 2 and becomes the selected
        // row.
        QCOMPARE(Rows(*list), (QStringList{paths[0], paths[1], paths[4]}));
        QCOMPARE(list->SelectedRows(), QList<int>{2});
        // This deletes the last row. Nothing moves up into its place, so the selection falls back
        // to the new last row, 1.
        view.OnCommand(CDownloadView::kDelete);
        QCOMPARE(list->SelectedRows(), QList<int>{1});

        // Two rows are left and one is unchecked, so the command shows no tick. Its first use
        // checks both rows, its second unchecks both.
        list->SetCheck(0, false);
        QVERIFY(!view.IsCommandChecked(CDownloadView::kSelectAll));
        view.OnCommand(CDownloadView::kSelectAll);
        QCOMPARE(view.CheckedRowCount(), 2);
        QVERIFY(view.IsCommandChecked(CDownloadView::kSelectAll));
        view.OnCommand(CDownloadView::kSelectAll);
        QCOMPARE(view.CheckedRowCount(), 0);

        // The reporter's canned answer to the question that Clear asks: on false the rows stay, on
        // true they go.
        h.reporter.answer = false;
        view.OnCommand(CDownloadView::kClear);
        QCOMPARE(list->GetItemCount(), 2);
        h.reporter.answer = true;
        view.OnCommand(CDownloadView::kClear);
        QCOMPARE(list->GetItemCount(), 0);
        // An empty list has nothing to clear or to start, so both commands are disabled.
        QVERIFY(!view.IsCommandEnabled(CDownloadView::kClear));
        QVERIFY(!view.IsCommandEnabled(CDownloadView::kStart));
    }

    void theDeleteKeyDeletesAndAStoredDuplicateShowsOnce() {
        Folder f;
        const QString a = f.File("ap_a.bin");
        // Replaces the empty stored list before the view is built, since the view takes its stored
        // rows when it is constructed. Both entries name the same path and have check=0.
        WriteFile(f.dir.File("config/DownloadFilePath.ini"),
                  "[FileCount]\ncount=2\n[FileIndex0]\nfilename=" + a.toStdString() +
                      "\ncheck=0\n[FileIndex1]\nfilename=" + a.toStdString() + "\ncheck=0\n");
        ViewHarness h(f.dir.path());
        CDownloadView view(h.ctx);
        QCOMPARE(Rows(*view.list()), QStringList{a});
        // The row comes out checked although both stored entries say check=0.
        QVERIFY(view.list()->GetCheck(0));
        view.list()->SetItemSelected(0, true);
        // The key goes to the list, not through OnCommand, so this also covers the link from the
        // list's key handling to the view's delete.
        QTest::keyClick(view.list(), Qt::Key_Delete);
        QCOMPARE(view.list()->GetItemCount(), 0);
    }

    void pickersStartInTheFieldsFolderElseTheLastOneUsed() {
        Folder f;
        const QString file = f.File("ap_a.bin");
        const QString folder = QFileInfo(file).absolutePath();
        // Remembers the folder of the file, not the file: an empty field then starts the picker
        // there.
        vz::ui::RememberPickerFolder(file);
        QCOMPARE(vz::ui::PickerStartFolder({}), folder);
        // Neither this file nor its folder exists, so the remembered folder is used.
        QCOMPARE(vz::ui::PickerStartFolder(QStringLiteral("/nowhere/x.bin")), folder);
        const QString temp = QDir::tempPath();
        QCOMPARE(vz::ui::PickerStartFolder(temp), temp);
        // The file does not exist yet but its folder does, which is enough to start there.
        QCOMPARE(vz::ui::PickerStartFolder(temp + QStringLiteral("/new.bin")), temp);
    }

    void aDoubleClickOnARowOpensItsProperties() {
        Folder f;
        ViewHarness h(f.dir.path());
        CDownloadView view(h.ctx);
        const QString kernel = f.File("ap_kernel_0x200000.bin", 10);
        view.AddFiles({kernel});
        view.resize(600, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QString shownPath;
        // The properties open as a modal dialog, and the double click returns only once it is
        // closed. The timer fires inside the dialog's own event loop, reads the path and rejects
        // the dialog. Ticks that find no such dialog do nothing.
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (auto* dialog = qobject_cast<CFileProperty*>(QApplication::activeModalWidget())) {
                shownPath = dialog->pathText();
                dialog->reject();
            }
        });
        closer.start(20);
        // The row's rectangle is valid only once the view is laid out, hence the show and the wait
        // above.
        const QRect row = view.list()->visualRect(view.list()->model()->index(0, 0));
        // A double click begins with a press on the same row.
        QTest::mousePress(view.list()->viewport(), Qt::LeftButton, {}, row.center());
        QTest::mouseDClick(view.list()->viewport(), Qt::LeftButton, {}, row.center());
        QCOMPARE(shownPath, kernel);
    }

    void propertyDialogSizesAndPartition_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("text");
        // The unit changes only above its limit: exactly 1048576 bytes still reads 1024.00 KB and
        // exactly 1024 bytes still reads in bytes. At 1025 it becomes 1025 / 1024 = 1.00 KB. The
        // bracket holds the exact count.
        QTest::newRow("1 MiB") << 1048576 << "1024.00 KB (1048576 字节)";
        QTest::newRow("1 KiB") << 1024 << "1024 字节 (1024 字节)";
        QTest::newRow("1 KiB + 1") << 1025 << "1.00 KB (1025 字节)";
        QTest::newRow("3 MiB") << 3145728 << "3.00 MB (3145728 字节)";
    }
    void propertyDialogSizesAndPartition() {
        QFETCH(int, length);
        QFETCH(QString, text);
        QCOMPARE(CFileProperty::SizeText(static_cast<std::uint32_t>(length)), text);
    }

    void propertyDialogShowsTheFirstSelectedRow() {
        Folder f;
        ViewHarness h(f.dir.path());
        CDownloadView view(h.ctx);
        const QString kernel = f.File("ap_kernel_0x200000.bin", 2000);
        const QString combined = f.Combined("all.bin");
        view.AddFiles({kernel, combined});
        view.list()->clearSelection();
        {
            // With no row selected the constructor itself reports the message, and the fields stay
            // empty.
            CFileProperty none(h.reporter, view.list(), CFileProperty::Source::Download);
            QCOMPARE(h.reporter.Messages(),
                     std::vector<std::string>{Msg(vz::msg::kSelectRowForProperties)});
            QCOMPARE(none.sizeText(), QString());
        }
        // The combined image went to row 0, so the kernel is in row 1 although it was added first.
        view.list()->SetItemSelected(1, true);
        CFileProperty dialog(h.reporter, view.list(), CFileProperty::Source::Download);
        QCOMPARE(dialog.pathText(), kernel);
        // Partition and address match the parts of the name ap_kernel_0x200000.bin. The size is
        // the file's own: 2000 / 1024 = 1.95 KB.
        QCOMPARE(dialog.partitionText(), QStringLiteral("kernel"));
        QCOMPARE(dialog.addressText(), QStringLiteral("0x200000"));
        QCOMPARE(dialog.sizeText(), QStringLiteral("1.95 KB (2000 字节)"));
        view.list()->clearSelection();
        view.list()->SetItemSelected(0, true);
        CFileProperty whole(h.reporter, view.list(), CFileProperty::Source::Download);
        // A combined image has no single partition or address to show, so both fields stay empty.
        QCOMPARE(whole.partitionText(), QString());
        QCOMPARE(whole.addressText(), QString());
        CFileProperty merge(h.reporter, view.list(), CFileProperty::Source::Merge);
        QVERIFY(!merge.sizeText().isEmpty());
    }
};

QTEST_MAIN(DownloadListTest)
#include "download_list_test.moc"
