/*
 * Wraps QTreeWidget as a flat table addressed by row index, with the state of a row (text, tick,
 * colour) stored on its item so that it travels when the row moves. The setters for check boxes,
 * label editing and reordering store a flag and then run ApplyItemFlags over the existing rows,
 * while InsertItem runs it for new ones. Key moves and drops both end in KeepPinnedRowsOnTop,
 * restore the selection and then emit rowsReordered. Painting goes through drawRow, which asks
 * RowBackground for the colour below the cells. Columns have to be inserted before rows, because
 * InsertItem copies the heading alignments at that moment.
 */
#include "ui/views/list_ctrl_ex.h"

#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

namespace vz::ui {

namespace {

// Where a row's own colour lives: on its item, so that it moves with it.
constexpr int kColourRole = Qt::UserRole + 0x4D;

}  // namespace

// The lowest byte is red, the reverse of the usual RRGGBB reading: 0x0000FF gives QColor(255, 0,
// 0), not blue.
QColor CListCtrlEx::FromColorRef(std::uint32_t colour) {
    return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                  static_cast<int>((colour >> 16) & 0xFF));
}

CListCtrlEx::CListCtrlEx(QWidget* parent) : QTreeWidget(parent) {
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    // QTreeWidget starts with one column of its own; without this reset the first InsertColumn
    // would create column 1 and leave an empty column 0.
    setColumnCount(0);
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
    // Taking the focus before a scroll ends a running label edit, as a click elsewhere would.
    for (QScrollBar* bar : {verticalScrollBar(), horizontalScrollBar()}) {
        connect(bar, &QScrollBar::actionTriggered, this, [this] { setFocus(); });
        connect(bar, &QScrollBar::sliderPressed, this, [this] { setFocus(); });
    }
}

void CListCtrlEx::InsertColumn(const QString& heading, int width, Qt::Alignment alignment) {
    // The count before growing is the index of the new column.
    const int column = columnCount();
    setColumnCount(column + 1);
    QTreeWidgetItem* head = headerItem();
    head->setText(column, heading);
    head->setTextAlignment(column, alignment);
    setColumnWidth(column, width);
}

void CListCtrlEx::SetCheckBoxes(bool on) {
    checkBoxes_ = on;
    for (int row = 0; row < topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = topLevelItem(row);
        if (on) {
            // An existing tick survives a second call with on set; only rows that have no check
            // state yet start unticked.
            if (!item->data(0, Qt::CheckStateRole).isValid()) item->setCheckState(0, Qt::Unchecked);
        } else {
            // An invalid variant takes the box itself away, whereas Qt::Unchecked would still draw
            // an empty one.
            item->setData(0, Qt::CheckStateRole, QVariant());
        }
        ApplyItemFlags(*item);
    }
}

void CListCtrlEx::SetLabelEdit(bool on) {
    labelEdit_ = on;
    setEditTriggers(on ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                       : QAbstractItemView::NoEditTriggers);
    for (int row = 0; row < topLevelItemCount(); ++row) ApplyItemFlags(*topLevelItem(row));
}

void CListCtrlEx::SetGridLines(bool on) {
    gridLines_ = on;
    viewport()->update();
}

// The predicate gets a row index, not an item, and is asked anew during each move, so it has to
// judge the row as it stands at that moment. Setting it does not rearrange the present rows; it
// takes effect with the next move or drop.
void CListCtrlEx::SetReorderable(bool on, std::function<bool(int row)> pinned) {
    reorderable_ = on;
    pinned_ = std::move(pinned);
    // Items take no drops, so a dropped row lands between rows, never inside one.
    setDragEnabled(on);
    setDragDropMode(on ? QAbstractItemView::InternalMove : QAbstractItemView::NoDragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setDropIndicatorShown(on);
    for (int row = 0; row < topLevelItemCount(); ++row) ApplyItemFlags(*topLevelItem(row));
}

bool CListCtrlEx::MoveSelectedRows(int step) {
    QList<int> rows = SelectedRows();
    if (rows.isEmpty() && FocusedRow() >= 0) rows = {FocusedRow()};
    if (rows.isEmpty() || (step != -1 && step != 1)) return false;
    // The selection moves as a whole or not at all: one selected row already at the edge stops the
    // others too.
    if (step < 0 ? rows.first() == 0 : rows.last() == topLevelItemCount() - 1) return false;
    QTreeWidgetItem* current = currentItem();
    QList<QTreeWidgetItem*> moved;
    // Rows are handled starting from the side they move towards. With rows 2 and 3 going down, 3
    // goes to 4 first and then 2 to 3; in ascending order, the item just put at 3 would be picked
    // up again and moved to 4.
    if (step > 0) std::reverse(rows.begin(), rows.end());
    for (const int row : rows) {
        QTreeWidgetItem* item = takeTopLevelItem(row);
        insertTopLevelItem(row + step, item);
        moved.append(item);
    }
    KeepPinnedRowsOnTop();
    // Taking an item out of the tree drops it from the selection, so the moved items are selected
    // again through their pointers, which stay valid although their indexes have changed.
    for (QTreeWidgetItem* item : moved) item->setSelected(true);
    if (current) {
        setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
        scrollToItem(current);
    }
    emit rowsReordered();
    return true;
}

// Gathers the pinned rows at the top in one pass, keeping their order. With A, P1, B, P2 the pass
// moves P1 to 0 and then P2 to 1, giving P1, P2, A, B. Each move shifts only rows already looked
// at, so the loop index stays right.
void CListCtrlEx::KeepPinnedRowsOnTop() {
    if (!pinned_) return;
    int top = 0;
    for (int row = 0; row < topLevelItemCount(); ++row) {
        if (!pinned_(row)) continue;
        if (row != top) {
            const bool selected = topLevelItem(row)->isSelected();
            QTreeWidgetItem* item = takeTopLevelItem(row);
            insertTopLevelItem(top, item);
            item->setSelected(selected);
        }
        ++top;
    }
}

void CListCtrlEx::dropEvent(QDropEvent* event) {
    // Only drags that began in this list are taken; an ignored event can go on to a parent widget.
    if (!reorderable_ || event->source() != this) {
        event->ignore();
        return;
    }
    // The moved rows stay the selected ones, as after Alt+Up / Alt+Down.
    const QList<QTreeWidgetItem*> moved = selectedItems();
    QTreeWidget::dropEvent(event);
    KeepPinnedRowsOnTop();
    clearSelection();
    for (QTreeWidgetItem* item : moved) item->setSelected(true);
    if (!moved.isEmpty()) setCurrentItem(moved.first(), 0, QItemSelectionModel::NoUpdate);
    emit rowsReordered();
}

void CListCtrlEx::ApplyItemFlags(QTreeWidgetItem& item) const {
    // The flags are built from scratch out of the three booleans, so a setter has to store its
    // boolean before calling this.
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    if (reorderable_) flags |= Qt::ItemIsDragEnabled;
    if (checkBoxes_) flags |= Qt::ItemIsUserCheckable;
    if (labelEdit_) flags |= Qt::ItemIsEditable;
    item.setFlags(flags);
}

int CListCtrlEx::InsertItem(int row, const QString& text) {
    row = std::clamp(row, 0, topLevelItemCount());
    auto* item = new QTreeWidgetItem();
    item->setText(0, text);
    for (int column = 0; column < columnCount(); ++column) {
        item->setTextAlignment(column, Qt::Alignment(headerItem()->textAlignment(column)));
    }
    ApplyItemFlags(*item);
    // The item is not in the tree yet, so setting its first check state emits no itemChanged.
    if (checkBoxes_) item->setCheckState(0, Qt::Unchecked);
    insertTopLevelItem(row, item);
    return row;
}

void CListCtrlEx::DeleteItem(int row) {
    if (row < 0 || row >= topLevelItemCount()) return;
    // Taking the item hands over its ownership, hence the delete.
    delete takeTopLevelItem(row);
    // Rows below the deleted one change between odd and even, so their stripes have to be painted
    // again.
    viewport()->update();
}

void CListCtrlEx::DeleteAllItems() {
    clear();
}

QString CListCtrlEx::GetItemText(int row, int column) const {
    // An index out of range gives a null item and therefore an empty text.
    const QTreeWidgetItem* item = topLevelItem(row);
    return item ? item->text(column) : QString();
}

void CListCtrlEx::SetItemText(int row, int column, const QString& text) {
    if (QTreeWidgetItem* item = topLevelItem(row)) item->setText(column, text);
}

bool CListCtrlEx::GetCheck(int row) const {
    const QTreeWidgetItem* item = topLevelItem(row);
    return item && checkBoxes_ && item->checkState(0) == Qt::Checked;
}

void CListCtrlEx::SetCheck(int row, bool checked) {
    QTreeWidgetItem* item = topLevelItem(row);
    if (item && checkBoxes_) item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
}

QList<int> CListCtrlEx::SelectedRows() const {
    QList<int> rows;
    for (int row = 0; row < topLevelItemCount(); ++row) {
        if (topLevelItem(row)->isSelected()) rows.append(row);
    }
    return rows;
}

void CListCtrlEx::SetItemSelected(int row, bool selected) {
    if (QTreeWidgetItem* item = topLevelItem(row)) item->setSelected(selected);
}

void CListCtrlEx::SetItemFocused(int row) {
    if (row < 0 || row >= topLevelItemCount()) return;
    // The selection model is addressed directly with NoUpdate because a plain setCurrentItem would
    // also change the selection.
    selectionModel()->setCurrentIndex(model()->index(row, 0), QItemSelectionModel::NoUpdate);
    scrollToItem(topLevelItem(row));
}

int CListCtrlEx::FocusedRow() const {
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : -1;
}

void CListCtrlEx::MarkRow(int row) {
    QTreeWidgetItem* item = topLevelItem(row);
    if (item == nullptr) return;
    item->setData(0, kColourRole, QVariant::fromValue(kMarkColour));
    RepaintRow(row);
}

void CListCtrlEx::ClearRowColours() {
    for (int row = 0; row < topLevelItemCount(); ++row) {
        topLevelItem(row)->setData(0, kColourRole, QVariant());
    }
}

std::optional<std::uint32_t> CListCtrlEx::MarkOf(int row) const {
    const QTreeWidgetItem* item = topLevelItem(row);
    if (item == nullptr) return std::nullopt;
    const QVariant colour = item->data(0, kColourRole);
    if (!colour.isValid()) return std::nullopt;
    return colour.value<std::uint32_t>();
}

// The keys are a snapshot: after a move, insert or delete they no longer name the same rows.
std::map<std::uint32_t, std::uint32_t> CListCtrlEx::RowColours() const {
    std::map<std::uint32_t, std::uint32_t> colours;
    for (int row = 0; row < topLevelItemCount(); ++row) {
        if (const auto colour = MarkOf(row)) colours[static_cast<std::uint32_t>(row)] = *colour;
    }
    return colours;
}

std::optional<std::uint32_t> CListCtrlEx::RowBackground(int row) const {
    if (row < 0) return std::nullopt;
    // A mark wins over the stripe: row 3 is striped until it is marked, and row 2 has no
    // background until then.
    if (const auto colour = MarkOf(row)) return colour;
    if (row % 2 == 1) return kStripeColour;
    return std::nullopt;
}

void CListCtrlEx::RepaintRow(int row) {
    if (row >= topLevelItemCount()) return;
    QRect rect = visualRect(model()->index(row, 0));
    // The rectangle of column 0 is widened to the whole viewport because drawRow paints the
    // background across its full width.
    rect.setLeft(0);
    rect.setRight(viewport()->width());
    viewport()->repaint(rect);
}

void CListCtrlEx::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const {
    const QRect rowRect(0, option.rect.top(), viewport()->width(), option.rect.height());
    QStyleOptionViewItem rowOption(option);
    if (const auto colour = RowBackground(index.row())) {
        painter->fillRect(rowRect, FromColorRef(*colour));
        // A marked row keeps its colour when selected, darker, so that the mark never hides
        // behind the selection.
        if (MarkOf(index.row())) {
            // A factor of 140 divides the brightness by 1.4, so pure red falls from 255 to about
            // 182. Both palette groups are set so that the colour holds when the list lacks the
            // focus.
            const QColor marked = FromColorRef(*colour).darker(140);
            rowOption.palette.setColor(QPalette::Active, QPalette::Highlight, marked);
            rowOption.palette.setColor(QPalette::Inactive, QPalette::Highlight, marked);
        }
    }
    // The cells are drawn over the fill and the grid lines over the cells; another order would
    // hide one under the other.
    QTreeWidget::drawRow(painter, rowOption, index);
    if (!gridLines_) return;
    painter->save();
    painter->setPen(palette().color(QPalette::Midlight));
    painter->drawLine(rowRect.bottomLeft(), rowRect.bottomRight());
    // Starts left of the viewport by the amount scrolled: with an offset of 30 and a first column
    // of 100, the first line is drawn at x = 69.
    int x = -header()->offset();
    for (int column = 0; column < columnCount(); ++column) {
        x += header()->sectionSize(column);
        painter->drawLine(x - 1, rowRect.top(), x - 1, rowRect.bottom());
    }
    painter->restore();
}

void CListCtrlEx::keyPressEvent(QKeyEvent* event) {
    // Escape would otherwise close the surrounding dialog or reach the form.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    const bool up = event->key() == Qt::Key_Up, down = event->key() == Qt::Key_Down;
    // Alt has to be the sole modifier. The key is consumed even when no row could move, so it does
    // not change the focused row instead.
    if (reorderable_ && (up || down) && event->modifiers() == Qt::AltModifier) {
        MoveSelectedRows(up ? -1 : 1);
        event->accept();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void CListCtrlEx::wheelEvent(QWheelEvent* event) {
    // Ends a running label edit, as the scroll bar handlers in the constructor do.
    setFocus();
    QTreeWidget::wheelEvent(event);
}

bool CListCtrlEx::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    const bool started = QTreeWidget::edit(index, trigger, event);
    // Kept as a persistent index, so it follows its row if others are inserted or removed while
    // the editor is open, and turns invalid if the row itself goes.
    if (started) editing_ = index;
    return started;
}

void CListCtrlEx::commitData(QWidget* editor) {
    // The delegate writes the text into the cell; a cancelled edit never gets here.
    QTreeWidget::commitData(editor);
    if (!editing_.isValid()) return;
    emit labelEdited(editing_.row(), editing_.column(), editing_.data(Qt::DisplayRole).toString());
}

}  // namespace vz::ui
