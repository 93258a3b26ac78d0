#pragma once

#include <QDockWidget>
#include <QListWidget>
#include <QStringList>
#include <QTimer>
#include <chrono>

#include "common/reporter.h"

namespace vz::ui {

// The log list: every line in arrival order, never sorted, no line limit.
class COutputList : public QListWidget {
    Q_OBJECT

  public:
    explicit COutputList(QWidget* parent = nullptr);

    bool autoScroll() const { return autoScroll_; }
    void setAutoScroll(bool on) { autoScroll_ = on; }

    // The texts of all lines, top to bottom, hidden ones included.
    QStringList Lines() const;
    // The lines the pane shows.
    QStringList VisibleLines() const;
    // The selected lines, each followed by "\r\n", top to bottom.
    QString SelectedText() const;

  private:
    bool autoScroll_ = true;
};

// The dockable output pane (caption 280, pane 314).
class COutputWnd : public QDockWidget {
    Q_OBJECT

  public:
    static constexpr int kPaneId = 314;
    static constexpr int kSelectAll = 32774;
    static constexpr int kCopy = 32771;
    static constexpr int kClear = 32772;
    static constexpr int kAutoScroll = 32797;

    explicit COutputWnd(QWidget* parent = nullptr);

    // Time-stamps the text and applies the line mode.
    void AddLogLine(const QString& text, LineMode mode,
                    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

    COutputList* list() const { return list_; }
    // With the detailed log off, the lines of every single serial write stay in the list but
    // are not shown.
    void SetDetailed(bool on);
    bool detailed() const { return detailed_; }
    static bool IsPerWriteLine(const QString& text);
    // The commands of the context menu (106).
    void RunCommand(int commandId);
    bool IsCommandEnabled(int commandId) const;
    // Context menu 106 with its enabling and check mark as they are now.
    QMenu* CreateContextMenu(QWidget* parent);

  private:
    COutputList* list_;
    QTimer scrollTimer_;
    bool detailed_ = false;
};

}  // namespace vz::ui
