// The download, erase and get-information views inside the main frame: view switches, the
// status bar, toolbar keys and prompts.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include "common/text.h"
#include "host_fixture.h"
#include "protocol/boot_rom_stage.h"
#include "shell_fixture.h"
#include "ui/packs/language_pack.h"
#include "ui/shell/worker_reporter.h"
#include "ui/views/download_view.h"
#include "ui/views/erase_view.h"
#include "ui/views/get_info_view.h"
#include "ui/views/line_view.h"
#include "ui/views/list_ctrl_ex.h"
#include "ui/views/properties_wnd.h"
#include "ui/views/upload_view.h"

using namespace vz;
using namespace vz::ui;
using vz::ui::test::ShellFixture;

namespace {

// Null stands both for a command without an open frame and for a frame holding another type of
// view, so callers check a single pointer.
template <typename View>
View* ViewOf(CMainFrame& frame, int command) {
    CViewFrame* viewFrame = frame.ViewFrame(command);
    return viewFrame ? dynamic_cast<View*>(viewFrame->view()) : nullptr;
}

// The program at level 2 with the production line open and the release in its list; no board
// is attached, so a started line waits for boards until it is stopped.
struct LineBench {
    // Declared before app so that it is destroyed after it: the app's callbacks write into the
    // fixture.
    ShellFixture fx;
    std::unique_ptr<CVezodeviruApp> app;
    // This pointer and the next are borrowed from app and are valid only while it lives.
    CMainFrame* frame = nullptr;
    CLineView* line = nullptr;

    // Order matters: the release, the program folder and the device root must exist before the app
    // starts. The result is false at the first step that fails, with frame and line possibly still
    // null, so callers test it before using them.
    bool Open() {
        const std::string rel = fx.dir.filePath(QStringLiteral("rel")).toStdString();
        QDir().mkpath(QString::fromStdString(rel));
        const e2e::Release release = e2e::MakeRelease(rel);
        e2e::WriteProgramFolder(fx.dir.path().toStdString());
        const QString root = fx.dir.filePath(QStringLiteral("root"));
        QDir().mkpath(root);
        // Points the program at an empty folder as its device root, so hardware on the test
        // machine cannot end the wait. The variable stays set for the process until another test
        // overwrites it.
        qputenv("VEZODEVIRU_DEVICE_ROOT", root.toUtf8());
        app = fx.Start(2);
        if (!app) return false;
        frame = app->mainFrame();
        frame->show();
        // The window has to be active before tabs are clicked or focus is moved. The line view is
        // opened last and so is the active one when Open returns.
        if (!QTest::qWaitForWindowActive(frame) || !frame->OpenView(32870)) return false;
        line = ViewOf<CLineView>(*frame, 32870);
        if (line == nullptr) return false;
        QStringList files;
        for (const std::string& f : release.BootFiles()) files.append(QString::fromStdString(f));
        line->release()->AddFiles(files);
        return true;
    }
};

// Switches views as a user does, with a real click in the middle of the tab, and not through
// OpenView. Tabs are found by their translated title; an unknown title fails the test.
void ClickTab(CMainFrame& frame, const QString& title) {
    auto* tabs = frame.mdiArea()->findChild<QTabBar*>();
    QVERIFY(tabs);
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->tabText(i) == title) {
            QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(i).center());
            return;
        }
    }
    QFAIL(qPrintable(title));
}

}  // namespace

// Views run real sessions here without a board, so a started session waits until something stops
// it. The protocolProcess event shows the state: reset while a session runs, set once it is
// stopped. threadRunning tells whether the worker itself has ended, which can come later. Message
// boxes are answered by timers, because a modal box holds up the code that opened it.
class ViewsShellTest : public QObject {
    Q_OBJECT
  private slots:
    void aViewSwitchStopsARunningDownloadAFocusChangeDoesNot() {
        ShellFixture fx;
        const std::string rel = fx.dir.filePath(QStringLiteral("rel")).toStdString();
        QDir().mkpath(QString::fromStdString(rel));
        const e2e::Release release = e2e::MakeRelease(rel);
        // A device root where no device ever appears.
        e2e::WriteProgramFolder(fx.dir.path().toStdString());
        const QString root = fx.dir.filePath(QStringLiteral("root"));
        QDir().mkpath(root);
        qputenv("VEZODEVIRU_DEVICE_ROOT", root.toUtf8());
        auto app = fx.Start(2);
        QVERIFY(app);
        CMainFrame* frame = app->mainFrame();
        frame->show();
        QVERIFY(QTest::qWaitForWindowActive(frame));
        auto* download = ViewOf<CDownloadView>(*frame, 32776);
        auto* erase = ViewOf<CEraseView>(*frame, 32805);
        QVERIFY(download && erase);
        // The download view must be the active one, since the prompt concerns leaving the view
        // whose session is running.
        frame->OpenView(32776);
        QStringList files;
        for (const std::string& f : release.BootFiles()) files.append(QString::fromStdString(f));
        download->AddFiles(files);

        // No device is attached: the download waits for one until it is stopped.
        QVERIFY(download->StartDownload());
        ManualResetEvent& gate = app->session().services.events.protocolProcess;
        QVERIFY(!gate.IsSet());

        // The pause shows that the session is really waiting and has not ended by itself for lack
        // of a device.
        QTest::qWait(100);
        QVERIFY(!gate.IsSet());
        // Focus goes to a widget of another view without activating that view's frame, so neither
        // a prompt nor a stop may follow.
        erase->fileList()->setFocus();
        QTest::qWait(50);
        QCOMPARE(frame->mdiArea()->activeSubWindow(), frame->ViewFrame(32776));
        QVERIFY(!gate.IsSet());

        {
            // No: the download goes on and the view stays.
            test::BoxAnswerer no(QMessageBox::No);
            ClickTab(*frame, Text(msg::kErasePartitionsTitle));
            QTRY_COMPARE_WITH_TIMEOUT(no.texts().size(), 1, 5000);
            QCOMPARE(no.texts().first(), Text(msg::kAskStopRunningSession));
            // Waited for because the click may activate the other tab for a moment before the
            // refusal brings the download view back.
            QTRY_COMPARE(frame->mdiArea()->activeSubWindow(), frame->ViewFrame(32776));
            QVERIFY(!gate.IsSet());
            QVERIFY(app->session().threadRunning.load());
        }
        // Created only after the "no" answerer has left its scope; with both timers alive, either
        // could answer the box first.
        test::BoxAnswerer yes(QMessageBox::Yes);
        ClickTab(*frame, Text(msg::kErasePartitionsTitle));
        QTRY_COMPARE_WITH_TIMEOUT(yes.texts().size(), 1, 5000);
        // The limit is long because the change of view has to wait for the session's thread to
        // finish.
        QTRY_COMPARE_WITH_TIMEOUT(frame->mdiArea()->activeSubWindow(), frame->ViewFrame(32805),
                                  10000);
        // The session has ended before the view changed.
        QVERIFY(!app->session().threadRunning.load());
        QVERIFY(!frame->progressShown());
    }

    void closingWhileALineRunsAsksFirst() {
        LineBench b;
        QVERIFY(b.Open());
        CMainFrame* frame = b.frame;
        CLineView* line = b.line;
        // No board is attached: the line waits for boards until it is stopped.
        QVERIFY(line->StartLine());
        // No has to come first: it leaves window and line as they were, so the same frame can be
        // closed again with Yes.
        for (const auto button : {QMessageBox::No, QMessageBox::Yes}) {
            QString asked;
            // Queued before close because the question box blocks inside it; the timer fires in
            // the box's event loop. If no box appears, asked stays empty and the comparison after
            // close fails.
            QTimer::singleShot(0, [&asked, button] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (box == nullptr) return;
                asked = box->text();
                box->button(button)->click();
            });
            frame->close();
            QCOMPARE(asked, Text(msg::kLineAskStopAndClose));
            if (button == QMessageBox::No) {
                QVERIFY(frame->isVisible());
                QVERIFY(line->Running());
            }
        }
        QVERIFY(!frame->isVisible());
        // Closing stops the line, but its thread may need longer than the window to finish.
        QTRY_VERIFY_WITH_TIMEOUT(!b.app->session().threadRunning.load(), 10000);
    }

    // Leaving a running line for another view asks as closing does: No keeps the line and the
    // view, Yes stops every unit and goes on.
    void leavingARunningLineAsksFirst() {
        LineBench b;
        QVERIFY(b.Open());
        CMainFrame* frame = b.frame;
        CLineView* line = b.line;
        // Open has just activated the line view, so the active frame is the line's own tab.
        QMdiSubWindow* lineTab = frame->mdiArea()->activeSubWindow();
        QVERIFY(line->StartLine());
        {
            test::BoxAnswerer no(QMessageBox::No);
            ClickTab(*frame, Text(msg::kErasePartitionsTitle));
            QTRY_COMPARE_WITH_TIMEOUT(no.texts().size(), 1, 5000);
            QCOMPARE(no.texts().first(), Text(msg::kAskStopRunningSession));
            QTRY_COMPARE(frame->mdiArea()->activeSubWindow(), lineTab);
            QVERIFY(line->Running());
        }
        test::BoxAnswerer yes(QMessageBox::Yes);
        ClickTab(*frame, Text(msg::kErasePartitionsTitle));
        QTRY_COMPARE_WITH_TIMEOUT(yes.texts().size(), 1, 5000);
        // The line must have stopped before the erase view is expected in front.
        QTRY_VERIFY_WITH_TIMEOUT(!line->Running(), 10000);
        QTRY_COMPARE(frame->mdiArea()->activeSubWindow(), frame->ViewFrame(32805));
    }

    // In the first two rows the view being left owns the running session, so a prompt and a stop
    // follow. In the third the download runs while the erase view is left, so the download must
    // carry on without a question.
    void leavingAViewStopsOnlyItsOwnSession_data() {
        QTest::addColumn<int>("runner");  // the view whose session runs
        QTest::addColumn<int>("left");    // the view the user leaves
        QTest::addColumn<bool>("stops");
        QTest::newRow("erase left") << 32805 << 32805 << true;
        QTest::newRow("get-information left") << 32806 << 32806 << true;
        QTest::newRow("erase left while a download runs") << 32776 << 32805 << false;
    }
    void leavingAViewStopsOnlyItsOwnSession() {
        QFETCH(int, runner);
        QFETCH(int, left);
        QFETCH(bool, stops);
        ShellFixture fx;
        const std::string rel = fx.dir.filePath(QStringLiteral("rel")).toStdString();
        QDir().mkpath(QString::fromStdString(rel));
        const e2e::Release release = e2e::MakeRelease(rel);
        e2e::WriteProgramFolder(fx.dir.path().toStdString());
        const QString root = fx.dir.filePath(QStringLiteral("root"));
        QDir().mkpath(root);
        qputenv("VEZODEVIRU_DEVICE_ROOT", root.toUtf8());
        auto app = fx.Start(2);
        QVERIFY(app);
        CMainFrame* frame = app->mainFrame();
        frame->show();
        QVERIFY(QTest::qWaitForWindowActive(frame));
        // Get-information is not opened at login, so without this call ViewOf would find no frame
        // for it.
        frame->OpenView(32806);
        QStringList files;
        for (const std::string& f : release.BootFiles()) files.append(QString::fromStdString(f));
        if (runner == 32776) {
            auto* download = ViewOf<CDownloadView>(*frame, 32776);
            download->AddFiles(files);
            QVERIFY(download->StartDownload());
        } else if (runner == 32805) {
            auto* erase = ViewOf<CEraseView>(*frame, 32805);
            erase->DropFiles(files);
            // Rows count from 0, so this ticks the second partition of the list.
            erase->partitionList()->SetCheck(1, true);
            QVERIFY(erase->Start());
        } else {
            auto* info = ViewOf<CGetInfoView>(*frame, 32806);
            info->DropFiles(files);
            QVERIFY(info->Start());
        }
        ManualResetEvent& gate = app->session().services.events.protocolProcess;
        // Makes the view to be left the active one. Get-information was opened last, so this step
        // does not leave a running session's own view, and the event must still be reset
        // afterwards.
        frame->OpenView(left);
        QTest::qWait(50);
        QVERIFY(!gate.IsSet());

        test::BoxAnswerer yes(QMessageBox::Yes);
        ClickTab(*frame, Text(msg::kSplitFileTitle));  // to the split view
        // Only the stopping rows wait for a box. In the other case the answerer is still running,
        // so an unexpected prompt would be recorded and fail the count of 0 below.
        if (stops) QTRY_COMPARE_WITH_TIMEOUT(yes.texts().size(), 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(frame->mdiArea()->activeSubWindow(), frame->ViewFrame(32843),
                                  10000);
        // Checked once the split view is in front: the event is set if the session was stopped and
        // still reset if the download goes on.
        QCOMPARE(gate.IsSet(), stops);
        QCOMPARE(yes.texts().size(), stops ? 1 : 0);
        // The surviving download would wait for a device without end, so the test stops it itself
        // and lets the thread finish before the app is destroyed.
        if (!stops) gate.Set();
        QTRY_VERIFY_WITH_TIMEOUT(!app->session().threadRunning.load(), 10000);
    }

    void titleAndPromptsFollowTheUser() {
        ShellFixture fx;
        auto app = fx.Start(2);
        QVERIFY(app);
        CMainFrame* frame = app->mainFrame();
        frame->OpenView(32805);
        QCOMPARE(frame->windowTitle(),
                 Text(msg::kAppTitle) + QStringLiteral(" - ") + Text(msg::kErasePartitionsTitle));
        frame->OpenView(32806);
        QCOMPARE(frame->windowTitle(),
                 Text(msg::kAppTitle) + QStringLiteral(" - ") + Text(msg::kGetInfoTitle));

        QLabel* pane = frame->statusPane(0);
        // Sends the frame the same status tip as hovering over the menu entry. The prompt holds
        // several parts divided by line breaks, and the status bar shows just the first.
        frame->CommandAction(32805)->showStatusText(frame);
        QCOMPARE(pane->text(),
                 Text(msg::kPromptOpenErasePartitionsView).split(QLatin1Char('\n')).first());
        // An empty status tip is what Qt sends when the pointer leaves an action; the idle prompt
        // has to return.
        QStatusTipEvent leave{QString()};
        QCoreApplication::sendEvent(frame, &leave);
        QCOMPARE(pane->text(), Text(msg::kIdlePrompt));
    }

    void everyToolbarCommandHasATooltipAndAKey() {
        ShellFixture fx;
        auto app = fx.Start(2);
        QVERIFY(app);
        CMainFrame* frame = app->mainFrame();
        // Opened by hand because login leaves this view out, and its toolbar would otherwise be
        // skipped below.
        frame->OpenView(32806);
        int buttons = 0;
        for (const ViewSlot& slot : ViewSlots()) {
            CViewFrame* viewFrame = frame->ViewFrame(slot.command);
            if (viewFrame == nullptr) continue;
            for (QAction* action : viewFrame->toolBar()->actions()) {
                if (action->isSeparator()) continue;
                ++buttons;
                const QString name = QString::number(action->data().toInt());
                QVERIFY2(!action->toolTip().trimmed().isEmpty(), qPrintable(name));
                // The shortcut is kept in a dynamic property of the action, so this reads that
                // property and not QAction::shortcut.
                QVERIFY2(!action->property("vzKey").value<QKeySequence>().isEmpty(),
                         qPrintable(name));
            }
        }
        // Guards against passing with nothing checked, as would happen if no frame or toolbar were
        // found.
        QVERIFY(buttons >= 14);
        CViewFrame* split = frame->ViewFrame(32843);
        // The tooltip is the last part of the command's text, after the line break, followed by
        // its key in brackets.
        QCOMPARE(
            split->toolBar()->actions().first()->toolTip(),
            PackText("command.32842").split(QLatin1Char('\n')).last() + QStringLiteral(" (F5)"));
    }

    void statusBarCountsTheDownloadRows() {
        ShellFixture fx;
        const QString a = fx.dir.filePath(QStringLiteral("ap_a.bin"));
        const QString b = fx.dir.filePath(QStringLiteral("ap_b.bin"));
        for (const QString& path : {a, b}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("x");
        }
        auto app = fx.Start(0);
        QVERIFY(app);
        CMainFrame* frame = app->mainFrame();
        auto* download = ViewOf<CDownloadView>(*frame, 32776);
        QVERIFY(download);
        download->AddFiles({a, b});
        // Both files are listed and ticked when added, so clearing the first row leaves 1 checked
        // of 2 listed.
        download->list()->SetCheck(0, false);
        const QString expected =
            QString::fromStdString(Format(Text(msg::kCheckedOfListed).toStdString(), 1, 2));
        // The count reaches the status bar through the event loop and not within SetCheck, so the
        // test waits up to 1.5 seconds for it.
        QTRY_COMPARE_WITH_TIMEOUT(frame->statusPane(1)->text(), expected, 1500);
    }

    void aShortMessageStillShowsItsWholeCaption() {
        QMessageBox box(QMessageBox::Information, QStringLiteral("参数错误 parameter error"),
                        QStringLiteral("x"), QMessageBox::Ok);
        // A message box takes its width from its text, and the single "x" would leave the long
        // caption cut off. The check below asks for the caption's width plus 100 pixels.
        FitCaption(box);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QVERIFY(box.width() > box.fontMetrics().horizontalAdvance(box.windowTitle()) + 100);
        box.close();
    }

    void theTLoaderDialogRefreshesThePropertyPane() {
        ShellFixture fx;
        auto app = fx.Start(2);
        QVERIFY(app);
        CMainFrame* frame = app->mainFrame();
        frame->propertyPane()->show();
        // Queued before the command because the dialog is modal and RunCommand does not return
        // until it closes.
        QTimer::singleShot(0, [] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("editAddress"));
            // Selects the address already in the field so that the typed digits replace it and are
            // not added to it.
            QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(edit, QStringLiteral("00001000"));
            dialog->findChild<QPushButton*>(QStringLiteral("buttonSet"))->click();
        });
        frame->RunCommand(32855);
        // The digits are read as hexadecimal, so 00001000 is 4096. The property pane must show the
        // same value with the prefix 0X and eight digits, without being opened again.
        QCOMPARE(app->session().services.tloaderAddress, 0x00001000u);
        auto* shown =
            frame->propertyPane()->findChild<QLineEdit*>(QStringLiteral("editTLoaderAddress"));
        QVERIFY(shown);
        QCOMPARE(shown->text(), QStringLiteral("0X00001000"));
    }

    // At the size the window opens with, the upload form fits with four rows of its list; at
    // the window's minimum size it scrolls, and every control keeps its size and can be reached.
    void theUploadFormFitsAtTheDefaultSizeAndScrollsAtTheMinimum() {
        ShellFixture fx;
        auto app = fx.Start(2);
        QVERIFY(app);
        CMainFrame* frame = app->mainFrame();
        QVERIFY(QTest::qWaitForWindowExposed(frame));
        QVERIFY(frame->OpenView(32777));
        auto* upload = ViewOf<vz::ui::CUploadView>(*frame, 32777);
        QVERIFY(upload);
        // Six rows are more than the four that must fit, and sizeHintForRow needs at least one row
        // to give a height.
        for (int i = 0; i < 6; ++i) upload->list()->InsertItem(i, QStringLiteral("row"));
        auto* scroll = upload->findChild<QScrollArea*>(QStringLiteral("uploadScroll"));
        QVERIFY(scroll);
        const QStringList controls = {"listFiles",     "radioSingle",      "comboPartition",
                                      "editOffset",    "editLength",       "editSavePath",
                                      "radioNvBackup", "editBackupFolder", "buttonNvItems"};
        // A scroll range of 0 means that the whole form fits. It is waited for because the layout
        // settles through events.
        QTRY_VERIFY(scroll->verticalScrollBar()->maximum() == 0);
        const int rowHeight = upload->list()->sizeHintForRow(0);
        QVERIFY(upload->list()->viewport()->height() >= 4 * rowHeight);

        // The smallest size the frame's layout allows; here the form must scroll and not squeeze
        // its controls.
        frame->resize(frame->minimumSizeHint());
        QTRY_COMPARE(frame->size(), frame->minimumSizeHint());
        QTest::qWait(50);
        QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
        for (const QString& name : controls) {
            auto* control = upload->findChild<QWidget*>(name);
            QVERIFY2(control, qPrintable(name));
            QVERIFY2(control->height() >= control->minimumSizeHint().height(), qPrintable(name));
            // A control scrolled out of the viewport has an empty visible region, so it is brought
            // into view first. Still being empty afterwards would mean it cannot be reached.
            scroll->ensureWidgetVisible(control);
            QVERIFY2(!control->visibleRegion().isEmpty(), qPrintable(name));
        }
    }

    void levelZeroCannotOpenTheTLoaderDialogNorEditThePane() {
        ShellFixture fx;
        auto app = fx.Start(0);
        QVERIFY(app);
        CMainFrame* frame = app->mainFrame();
        QVERIFY(!frame->IsCommandEnabled(32855));
        auto* pane = frame->propertyPane()->findChild<vz::ui::CPropertiesWnd*>();
        QVERIFY(pane);
        // The pane itself exists at level 0, but its edit mode stays disabled, so the address
        // cannot be changed that way either.
        QVERIFY(!pane->action(vz::ui::CPropertiesWnd::kEditModeCommand)->isEnabled());
    }
};

QTEST_MAIN(ViewsShellTest)
#include "views_shell_test.moc"
