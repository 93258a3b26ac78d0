#pragma once

#include <QColor>
#include <QList>
#include <QTreeWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace vz::ui {

// The report-style list of every file list: striped rows, rows painted in a colour of their
// own (kept with the row's item, so the colour follows its file through inserts, deletes, sorts
// and moves), rows that may be reordered, and a label edit that writes the edited text back
// into its cell. The views choose columns, check boxes, label editing and reordering;
// everything else is the plain list interface below.
class CListCtrlEx : public QTreeWidget {
    Q_OBJECT
  public:
    // Colours as the system stores them: 0x00BBGGRR.
    static constexpr std::uint32_t kStripeColour = 0xF5F5F5;
    static constexpr std::uint32_t kMarkColour = 0x0000FF;
    static QColor FromColorRef(std::uint32_t colour);

    explicit CListCtrlEx(QWidget* parent = nullptr);

    // Appends a column; alignment applies to the heading and the cells.
    void InsertColumn(const QString& heading, int width,
                      Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);
    // Check boxes in the first column of every row, present and future.
    void SetCheckBoxes(bool on);
    bool HasCheckBoxes() const { return checkBoxes_; }
    // Cells become editable by double click or F2; a committed edit stays in the cell.
    void SetLabelEdit(bool on);
    void SetGridLines(bool on);
    // Rows move by drag and drop inside the list and by Alt+Up / Alt+Down (the selected rows,
    // one place). Rows for which pinned answers true stay above all others, in their order.
    void SetReorderable(bool on, std::function<bool(int row)> pinned = {});
    // Moves the selected rows (or the focused one) one place up (step -1) or down (+1), keeping
    // them selected; false when nothing moved.
    bool MoveSelectedRows(int step);

    // Inserts a row at index row (clamped to the end) with text in column 0; returns its index.
    int InsertItem(int row, const QString& text);
    void DeleteItem(int row);
    void DeleteAllItems();
    int GetItemCount() const { return topLevelItemCount(); }
    QString GetItemText(int row, int column) const;
    void SetItemText(int row, int column, const QString& text);
    bool GetCheck(int row) const;
    void SetCheck(int row, bool checked);

    // Selected row indexes, ascending.
    QList<int> SelectedRows() const;
    int GetSelectedCount() const { return static_cast<int>(SelectedRows().size()); }
    // Adds the row to the selection (or takes it out) without touching other rows.
    void SetItemSelected(int row, bool selected);
    // Makes the row the focused one without changing the selection.
    void SetItemFocused(int row);
    int FocusedRow() const;

    // Stores red for the row's item (replacing an earlier colour) and repaints it at once.
    void MarkRow(int row);
    // Takes every row's colour away; the caller repaints.
    void ClearRowColours();
    // The coloured rows by their present index.
    std::map<std::uint32_t, std::uint32_t> RowColours() const;
    // The background a row is painted with: its table colour, the stripe on odd rows, or none.
    std::optional<std::uint32_t> RowBackground(int row) const;

  signals:
    // A label edit ended with a new text, already written into the cell.
    void labelEdited(int row, int column, const QString& text);
    // Rows were moved by the operator.
    void rowsReordered();

  protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override;
    void keyPressEvent(QKeyEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void commitData(QWidget* editor) override;

  private:
    void ApplyItemFlags(QTreeWidgetItem& item) const;
    void RepaintRow(int row);
    std::optional<std::uint32_t> MarkOf(int row) const;
    void KeepPinnedRowsOnTop();

    bool checkBoxes_ = false;
    bool reorderable_ = false;
    std::function<bool(int row)> pinned_;
    bool labelEdit_ = false;
    bool gridLines_ = false;
    QPersistentModelIndex editing_;
};

}  // namespace vz::ui
