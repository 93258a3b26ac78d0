#pragma once

#include <QColor>
#include <QFrame>
#include <chrono>

#include "jobs/station.h"

class QLabel;
class QProgressBar;

namespace vz::ui {

// One slot of the production line: its name and port, the state in a word and a colour, the
// bar while writing, the serial number, the time and a failure's line. Sized to be read from a
// few metres away; up to 16 share a 1280x800 screen.
class CLineTile : public QFrame {
    Q_OBJECT
  public:
    explicit CLineTile(const QString& port, QWidget* parent = nullptr);

    const QString& port() const { return port_; }
    void SetSlotName(const QString& name);
    // free: the board has gone and the tile waits for the next, showing the last result.
    void ShowStatus(const UnitStatus& status, bool free, std::chrono::system_clock::time_point now);

    QString StateText() const;
    QString SerialText() const;
    QString FailureText() const;
    int Percent() const;

  signals:
    void openLogRequested(const QString& port);
    void nameRequested(const QString& port);
    void forgetRequested(const QString& port);

  protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void Paint(UnitState state);

    QString port_;
    QLabel* name_;
    QLabel* state_;
    QProgressBar* bar_;
    QLabel* serial_;
    QLabel* elapsed_;
    QLabel* failure_;
    QColor background_;
};

}  // namespace vz::ui
