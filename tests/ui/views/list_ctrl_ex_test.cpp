/*
 * Checks the list control by itself, without a view around it: row colours, moving rows, Escape,
 * editing a cell, check boxes and selection. Every test builds its own list and fills it with
 * Fill, so none depends on another. Colours are checked both as painted pixels and through the
 * list's own record of marked rows. Some features have to be switched on first: marks need
 * nothing, but checks, Alt moves and cell editing each wait for their setter.
 */
#include "ui/views/list_ctrl_ex.h"

#include <QDialog>
#include <QLineEdit>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

using vz::ui::CListCtrlEx;

namespace {

constexpr std::uint32_t kWhite = 0xFFFFFF;

// A list of rows "r0" … in one wide column, shown so that it paints.
void Fill(CListCtrlEx& list, int rows) {
    // The column is much wider than the short texts, which leaves plain background inside the cell
    // for PaintedColour to sample.
    list.InsertColumn(QStringLiteral("path"), 300);
    for (int row = 0; row < rows; ++row) list.InsertItem(row, QStringLiteral("r%1").arg(row));
    list.resize(400, 300);
}

// The colour painted at the far right of a row, where no text or selection frame reaches,
// or inside its cell (past the text).
std::uint32_t PaintedColour(CListCtrlEx& list, int row, bool inCell = false) {
    // grab() renders the viewport even when the list has never been shown, so the colour tests
    // need no window.
    const QImage image = list.viewport()->grab().toImage();
    const QRect rect = list.visualRect(list.model()->index(row, 0));
    // 200 is inside the 300 wide column and past the text, where a selected row shows its
    // highlight. The other position is three pixels from the right edge.
    const int x = inCell ? 200 : list.viewport()->width() - 3;
    const QColor c = image.pixelColor(x, rect.center().y());
    // Red goes into the lowest byte, the layout of the list's colour constants: pure red gives
    // 0x0000FF.
    return static_cast<std::uint32_t>(c.red() | (c.green() << 8) | (c.blue() << 16));
}

QList<std::uint32_t> PaintedColours(CListCtrlEx& list) {
    QList<std::uint32_t> colours;
    for (int row = 0; row < list.GetItemCount(); ++row) colours.append(PaintedColour(list, row));
    return colours;
}

}  // namespace

class ListCtrlExTest : public QObject {
    Q_OBJECT
  private slots:
    void oddRowsAreStripedAndMarkedRowsRed() {
        CListCtrlEx list;
        Fill(list, 5);
        const std::uint32_t grey = CListCtrlEx::kStripeColour;
        // Rows count from 0, so the striped ones are 1 and 3.
        QCOMPARE(PaintedColours(list), (QList<std::uint32_t>{kWhite, grey, kWhite, grey, kWhite}));

        // Row 1 is striped and row 2 is plain, so the mark has to win over both backgrounds.
        list.MarkRow(1);
        list.MarkRow(2);
        const std::uint32_t red = CListCtrlEx::kMarkColour;
        QCOMPARE(PaintedColours(list), (QList<std::uint32_t>{kWhite, red, red, grey, kWhite}));

        list.ClearRowColours();
        // Stripes are not stored as row colours: the record is empty, yet rows 1 and 3 are painted
        // grey again below.
        QVERIFY(list.RowColours().empty());
        QCOMPARE(PaintedColours(list), (QList<std::uint32_t>{kWhite, grey, kWhite, grey, kWhite}));
    }

    void aSelectedMarkedRowStaysRed() {
        CListCtrlEx list;
        Fill(list, 3);
        list.MarkRow(1);
        list.SetItemSelected(1, true);
        list.SetItemSelected(2, true);
        // Sampled inside the cell, where the highlight would cover the mark. The limits leave room
        // for a shade that selection may give the red.
        const QColor marked = CListCtrlEx::FromColorRef(PaintedColour(list, 1, true));
        QVERIFY2(marked.red() > 100 && marked.green() < 60 && marked.blue() < 60,
                 qPrintable(marked.name()));
        // Other selected rows keep the usual highlight.
        const QColor selected = CListCtrlEx::FromColorRef(PaintedColour(list, 2, true));
        QVERIFY2(selected != marked && selected != QColor(Qt::white), qPrintable(selected.name()));
    }

    // The red mark belongs to the row's file: inserts, deletes, a sort and moves carry it along.
    void theMarkFollowsItsRowThroughInsertDeleteSortAndMove() {
        CListCtrlEx list;
        Fill(list, 5);
        list.MarkRow(2);
        // Returns the texts of the marked rows and not their numbers, so the checks follow the
        // file while its row changes.
        const auto markedRows = [&list] {
            QStringList texts;
            for (const auto& [row, colour] : list.RowColours()) {
                if (colour == CListCtrlEx::kMarkColour) texts.append(list.GetItemText(row, 0));
            }
            return texts;
        };
        // Everything moves down by one: r2 is now in row 3, and row 2 holds r1, which must not
        // have taken over the red.
        list.InsertItem(0, QStringLiteral("new"));
        QCOMPARE(markedRows(), QStringList{"r2"});
        QCOMPARE(PaintedColour(list, 3), CListCtrlEx::kMarkColour);
        QCOMPARE(PaintedColour(list, 2), kWhite);
        // The two deletes remove the new row and r0. That leaves r1 to r4, with r2 in row 1.
        list.DeleteItem(0);
        list.DeleteItem(0);
        QCOMPARE(markedRows(), QStringList{"r2"});
        QCOMPARE(list.RowBackground(1), std::optional<std::uint32_t>(CListCtrlEx::kMarkColour));

        // The order becomes r4, r3, r2, r1, which puts r2 in row 2.
        list.sortItems(0, Qt::DescendingOrder);
        QCOMPARE(list.GetItemText(2, 0), QStringLiteral("r2"));
        QCOMPARE(list.GetItemText(0, 0), QStringLiteral("r4"));
        QCOMPARE(markedRows(), QStringList{"r2"});
        QCOMPARE(PaintedColour(list, 2), CListCtrlEx::kMarkColour);

        list.SetReorderable(true);
        list.SetItemSelected(2, true);
        QVERIFY(list.MoveSelectedRows(-1));
        QCOMPARE(list.GetItemText(1, 0), QStringLiteral("r2"));
        // The whole map is compared, so a mark left behind at the old row 2 would fail here.
        QCOMPARE(list.RowColours(),
                 (std::map<std::uint32_t, std::uint32_t>{{1u, CListCtrlEx::kMarkColour}}));
        // Deleting the marked row takes its mark with it.
        list.DeleteItem(1);
        QVERIFY(list.RowColours().empty());
        // A new row 0 must not inherit a colour from rows that are gone.
        list.DeleteAllItems();
        list.InsertItem(0, QStringLiteral("again"));
        QVERIFY(list.RowColours().empty());
    }

    void altUpAndAltDownMoveTheSelectedRowsAndPinnedRowsStayOnTop() {
        CListCtrlEx list;
        Fill(list, 5);
        list.SetCheckBoxes(true);
        // r3 is checked so that its check can be followed through the moves.
        list.SetCheck(3, true);
        // Keys do nothing until the list is reorderable.
        list.SetItemSelected(3, true);
        list.SetItemSelected(4, true);
        list.SetItemFocused(3);
        QTest::keyClick(&list, Qt::Key_Up, Qt::AltModifier);
        QCOMPARE(list.GetItemText(3, 0), QStringLiteral("r3"));

        // The selection and the focus are set again, because the key press above may have been
        // handled as ordinary navigation.
        list.clearSelection();
        list.SetItemSelected(3, true);
        list.SetItemSelected(4, true);
        list.SetItemFocused(3);
        // The function tells which rows are pinned, here the one with the text r0.
        list.SetReorderable(true, [&list](int row) { return list.GetItemText(row, 0) == "r0"; });
        QVERIFY(list.topLevelItem(0)->flags() & Qt::ItemIsDragEnabled);
        // Dropping onto an item of a tree widget would make the moved row its child. Without this
        // flag, rows can only go between others.
        QVERIFY(!(list.topLevelItem(0)->flags() & Qt::ItemIsDropEnabled));
        QSignalSpy reordered(&list, &CListCtrlEx::rowsReordered);
        const auto texts = [&list] {
            QStringList all;
            for (int row = 0; row < list.GetItemCount(); ++row)
                all.append(list.GetItemText(row, 0));
            return all;
        };
        // r3 and r4 move up together and r2 passes below them. The selection, the focus and the
        // check of r3 move with the rows.
        QTest::keyClick(&list, Qt::Key_Up, Qt::AltModifier);
        QCOMPARE(texts(), (QStringList{"r0", "r1", "r3", "r4", "r2"}));
        QCOMPARE(list.SelectedRows(), (QList<int>{2, 3}));
        QCOMPARE(list.FocusedRow(), 2);
        QVERIFY(list.GetCheck(2));
        QTest::keyClick(&list, Qt::Key_Up, Qt::AltModifier);
        // Above the pinned first row nothing may go.
        QTest::keyClick(&list, Qt::Key_Up, Qt::AltModifier);
        QCOMPARE(texts(), (QStringList{"r0", "r3", "r4", "r1", "r2"}));
        QTest::keyClick(&list, Qt::Key_Down, Qt::AltModifier);
        QTest::keyClick(&list, Qt::Key_Down, Qt::AltModifier);
        QTest::keyClick(&list, Qt::Key_Down, Qt::AltModifier);  // at the bottom already
        QCOMPARE(texts(), (QStringList{"r0", "r1", "r2", "r3", "r4"}));
        QCOMPARE(reordered.count(), 5);
        // A plain Up only moves the focus.
        QTest::keyClick(&list, Qt::Key_Up);
        QCOMPARE(texts(), (QStringList{"r0", "r1", "r2", "r3", "r4"}));
    }

    void escapeIsSwallowedAndLeavesTheDialogOpen() {
        QDialog dialog;
        auto* list = new CListCtrlEx(&dialog);
        auto* layout = new QVBoxLayout(&dialog);
        layout->addWidget(list);
        Fill(*list, 3);
        list->SetItemSelected(1, true);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Escape);
        // Visibility is what decides here, since result() is 0 both before an answer and after a
        // reject.
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.result(), 0);
        QCOMPARE(list->GetItemCount(), 3);
        QCOMPARE(list->SelectedRows(), QList<int>{1});
    }

    void labelEditWritesTheNewTextBackAndCancelKeepsTheOld() {
        QDialog dialog;
        auto* list = new CListCtrlEx(&dialog);
        (new QVBoxLayout(&dialog))->addWidget(list);
        Fill(*list, 2);
        list->InsertColumn(QStringLiteral("size"), 80);
        list->SetItemText(1, 1, QStringLiteral("old"));
        list->SetLabelEdit(true);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QSignalSpy edited(list, &CListCtrlEx::labelEdited);

        // Edits column 1 of row 1 as a user would: opens the editor, replaces its text and ends
        // with the given key.
        const auto editCell = [list](const QString& typed, Qt::Key end) {
            list->setCurrentItem(list->topLevelItem(1), 1);
            list->editItem(list->topLevelItem(1), 1);
            // The search takes the first line edit below the list, so the editor of an earlier
            // call must be gone by now.
            auto* editor = list->findChild<QLineEdit*>();
            // On failure this leaves only the lambda, not the test.
            QVERIFY(editor != nullptr);
            editor->selectAll();
            QTest::keyClicks(editor, typed);
            QTest::keyClick(editor, end);
            // Return commits through a queued call; the closed editor goes away later still.
            QCoreApplication::processEvents();
            // processEvents does not deliver deletions deferred at this loop level, so they are
            // sent explicitly. Without it the next call could find the closed editor.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        };
        // Escape closes only the editor: the old text stays, no signal is sent and the dialog
        // remains open.
        editCell(QStringLiteral("cancelled"), Qt::Key_Escape);
        QCOMPARE(list->GetItemText(1, 1), QStringLiteral("old"));
        QCOMPARE(edited.count(), 0);
        QVERIFY(dialog.isVisible());

        editCell(QStringLiteral("0x100"), Qt::Key_Return);
        QCOMPARE(list->GetItemText(1, 1), QStringLiteral("0x100"));
        QCOMPARE(edited.count(), 1);
        // The signal carries the row, the column and the new text, in this order.
        QCOMPARE(edited.at(0).at(0).toInt(), 1);
        QCOMPARE(edited.at(0).at(1).toInt(), 1);
        QCOMPARE(edited.at(0).at(2).toString(), QStringLiteral("0x100"));
        QVERIFY(dialog.isVisible());
    }

    void checkBoxesAndSelectionByRow() {
        CListCtrlEx list;
        Fill(list, 3);
        QVERIFY(!list.GetCheck(0));
        // Without check boxes the call has no effect, and the state is not kept for later either.
        list.SetCheck(0, true);
        QVERIFY(!list.GetCheck(0));  // no check boxes yet
        list.SetCheckBoxes(true);
        list.SetCheck(0, true);
        // A row number past the end appends, so 99 becomes row 3. The new row can be checked but
        // starts unchecked.
        list.InsertItem(99, QStringLiteral("end"));
        QCOMPARE(list.GetItemCount(), 4);
        QCOMPARE(list.GetItemText(3, 0), QStringLiteral("end"));
        QVERIFY(list.GetCheck(0));
        QVERIFY(!list.GetCheck(3));
        QVERIFY(list.topLevelItem(3)->flags() & Qt::ItemIsUserCheckable);

        // Selected from the bottom up, to show that SelectedRows answers in row order.
        list.SetItemSelected(3, true);
        list.SetItemSelected(1, true);
        // Moving the focus leaves the selection alone, so row 2 has the focus without being
        // selected.
        list.SetItemFocused(2);
        QCOMPARE(list.SelectedRows(), (QList<int>{1, 3}));
        QCOMPARE(list.FocusedRow(), 2);
        QVERIFY(!list.topLevelItem(2)->isSelected());
    }
};

QTEST_MAIN(ListCtrlExTest)
#include "list_ctrl_ex_test.moc"
