/*
 * Log lines get a time stamp and go into a list inside a dock pane, where they can be followed,
 * copied and cleared. AddLogLine places each one by its line mode, tags those that report a single
 * serial write and starts a zero-delay timer for the scroll. SetDetailed later shows or hides
 * lines by that tag alone, without reading their texts again. The context menu's actions go
 * through RunCommand, which asks IsCommandEnabled first. The auto-scroll switch lives in the list
 * and is shared by the menu, AddLogLine and the timer.
 */
#include "ui/shell/output_wnd.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <memory>
#include <string>

#include "common/log_stamp.h"
#include "common/text.h"
#include "ui/packs/language_pack.h"

namespace vz::ui {

namespace {
// Item data role that marks the line of a single serial write; a line without it is never hidden
// by SetDetailed.
constexpr int kPerWriteRole = Qt::UserRole + 1;
}  // namespace

COutputList::COutputList(QWidget* parent) : QListWidget(parent) {
    setObjectName(QStringLiteral("outputList"));
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSortingEnabled(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The horizontal extent follows the widest line; lines of differing width rule out
    // uniform item sizes.
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setWordWrap(false);
    setTextElideMode(Qt::ElideNone);
}

QStringList COutputList::Lines() const {
    QStringList lines;
    lines.reserve(count());
    for (int row = 0; row < count(); ++row) lines.push_back(item(row)->text());
    return lines;
}

QStringList COutputList::VisibleLines() const {
    QStringList lines;
    for (int row = 0; row < count(); ++row) {
        if (!item(row)->isHidden()) lines.push_back(item(row)->text());
    }
    return lines;
}

// Walks the rows rather than the selection, so the order is the list's own. A line hidden after it
// was selected is left out of the copy.
QString COutputList::SelectedText() const {
    QString text;
    for (int row = 0; row < count(); ++row) {
        const QListWidgetItem* line = item(row);
        if (line->isSelected() && !line->isHidden()) text += line->text() + QStringLiteral("\r\n");
    }
    return text;
}

COutputWnd::COutputWnd(QWidget* parent) : QDockWidget(parent), list_(new COutputList(this)) {
    setObjectName(QStringLiteral("outputPane%1").arg(kPaneId));
    setWindowTitle(Text(msg::kOutputTitle));
    setWindowIcon(GroupIcon(kPaneId));
    setWidget(list_);
    // Lines arrive in bursts; scrolling once after a burst keeps the list from being laid out
    // again for every line.
    scrollTimer_.setSingleShot(true);
    scrollTimer_.setInterval(0);
    // The switch is read again here because it may have been turned off between the arrival of the
    // line and this call.
    connect(&scrollTimer_, &QTimer::timeout, list_, [this] {
        if (list_->autoScroll()) list_->scrollToBottom();
    });
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QMenu* menu = CreateContextMenu(this);
        // popup() returns at once, so the menu must free itself on closing; otherwise one menu per
        // right click would pile up under the pane.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(list_->viewport()->mapToGlobal(pos));
    });
}

void COutputWnd::AddLogLine(const QString& text, LineMode mode,
                            std::chrono::system_clock::time_point now) {
    // Lines carry device replies; a control character there would garble the pane.
    const QString line = QString::fromStdString(LogTimeStamp(now)) +
                         QString::fromStdString(EscapeControlCharacters(text.toStdString()));
    const int count = list_->count();
    switch (mode) {
        case LineMode::Append:
            if (count > 0) {
                // takeItem gives up the list's ownership, so the unique_ptr frees the old item
                // once its text is joined into a new one. The added part brings its own time stamp
                // along.
                std::unique_ptr<QListWidgetItem> last(list_->takeItem(count - 1));
                list_->addItem(last->text() + line);
            } else {
                list_->addItem(line);
            }
            break;
        case LineMode::Replace:
            // With an empty list there is nothing to replace, and the line is simply added.
            if (count > 0) delete list_->takeItem(count - 1);
            list_->addItem(line);
            break;
        case LineMode::New:
        default:
            list_->addItem(line);
            break;
    }
    // The bare text is tested, not the stamped line, since the comparison looks at how the message
    // begins.
    if (IsPerWriteLine(text)) {
        QListWidgetItem* added = list_->item(list_->count() - 1);
        added->setData(kPerWriteRole, true);
        added->setHidden(!detailed_);
    }
    // A timer already waiting is left alone, so a burst of lines ends in one scroll.
    if (list_->autoScroll() && !scrollTimer_.isActive()) scrollTimer_.start();
}

bool COutputWnd::IsPerWriteLine(const QString& text) {
    if (text == Text(msg::kPortWriteStarting)) return true;
    const QString written = Text(msg::kPortBytesWritten);
    const qsizetype at = written.indexOf(QLatin1Char('%'));
    // The part before the placeholder must not be empty, because every text starts with an empty
    // string. Without a placeholder at is -1, and nothing matches here.
    return at > 0 && text.startsWith(written.left(at));
}

void COutputWnd::SetDetailed(bool on) {
    // Kept for the lines still to come, which AddLogLine hides or shows by it; the loop deals with
    // those already in the list.
    detailed_ = on;
    for (int row = 0; row < list_->count(); ++row) {
        QListWidgetItem* line = list_->item(row);
        if (line->data(kPerWriteRole).toBool()) line->setHidden(!on);
    }
}

bool COutputWnd::IsCommandEnabled(int commandId) const {
    // Only copying depends on the content. An unknown id also counts as enabled and then falls
    // through to the default case of RunCommand.
    return commandId != kCopy || list_->count() > 0;
}

void COutputWnd::RunCommand(int commandId) {
    if (!IsCommandEnabled(commandId)) return;
    switch (commandId) {
        case kSelectAll:
            list_->selectAll();
            break;
        case kCopy: {
            QClipboard* clipboard = QGuiApplication::clipboard();
            if (clipboard == nullptr) {
                QMessageBox::critical(this, QStringLiteral("OS error"),
                                      QStringLiteral("Windows clipboard is unavailable!"));
                return;
            }
            clipboard->setText(list_->SelectedText());
            break;
        }
        case kClear:
            list_->clear();
            break;
        case kAutoScroll:
            list_->setAutoScroll(!list_->autoScroll());
            break;
        default:
            break;
    }
}

QMenu* COutputWnd::CreateContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    for (int command : {kSelectAll, kCopy, kClear, kAutoScroll}) {
        QAction* action =
            menu->addAction(PackText("menu.106." + std::to_string(command)).replace('\n', ' '));
        action->setData(command);
        action->setEnabled(IsCommandEnabled(command));
        if (command == kAutoScroll) {
            action->setCheckable(true);
            action->setChecked(list_->autoScroll());
        }
        // The command is captured by value because the loop variable is gone by the time the
        // action is triggered.
        connect(action, &QAction::triggered, this, [this, command] { RunCommand(command); });
    }
    return menu;
}

}  // namespace vz::ui
