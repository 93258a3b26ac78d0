/*
 * Draws one port's tile from the status it is handed. ShowStatus fills the labels and the bar and
 * then calls Paint, which picks the colours for the state and schedules a repaint that paintEvent
 * carries out. The tile holds no status of its own beyond what its widgets show, and the accessors
 * read it back from them. Mouse actions change nothing here: they leave as signals that carry the
 * port.
 */
#include "ui/views/line_tile.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

#include "catalogue/message_catalogue.h"
#include "jobs/station_board.h"
#include "ui/packs/language_pack.h"

namespace vz::ui {

namespace {

struct TileColours {
    const char* background;
    const char* text;
};

// Strong fills for the verdicts, quiet ones while a unit runs or waits; the words say the same.
// A verdict keeps its colour after the board has gone, until the next board starts there.
TileColours ColoursOf(UnitState state) {
    switch (state) {
        case UnitState::Waiting:
            return {"#f2f2f2", "#505050"};
        case UnitState::Loading:
        case UnitState::Writing:
        case UnitState::Verifying:
            return {"#dcecff", "#0b3d91"};
        case UnitState::Passed:
            return {"#1e8e3e", "#ffffff"};
        case UnitState::Failed:
            return {"#c5221f", "#ffffff"};
        case UnitState::Stopped:
            return {"#7a7a7a", "#ffffff"};
        case UnitState::GivenUp:
            return {"#e37400", "#ffffff"};
    }
    // Reached for a value outside the listed states. The switch has no default label, which lets a
    // compiler point out a state added later without a colour.
    return {"#ffffff", "#000000"};
}

QLabel* MakeLabel(const char* name, int pointSize, bool bold, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    QFont font = label->font();
    font.setPointSize(pointSize);
    font.setBold(bold);
    label->setFont(font);
    // Names and failure texts come from outside, so they are shown literally. Automatic detection
    // could take a text with angle brackets for rich text.
    label->setTextFormat(Qt::PlainText);
    // Without this a long text would set the label's minimum width and with it the narrowest the
    // whole tile could become.
    label->setMinimumWidth(1);
    return label;
}

}  // namespace

CLineTile::CLineTile(const QString& port, QWidget* parent)
    : QFrame(parent),
      port_(port),
      name_(MakeLabel("tileName", 12, true, this)),
      state_(MakeLabel("tileState", 19, true, this)),
      bar_(new QProgressBar(this)),
      serial_(MakeLabel("tileSerial", 10, false, this)),
      elapsed_(MakeLabel("tileElapsed", 10, true, this)),
      failure_(MakeLabel("tileFailure", 9, false, this)) {
    setObjectName(QStringLiteral("tile_") + port);
    setFrameShape(QFrame::Box);
    setLineWidth(2);
    bar_->setObjectName(QStringLiteral("tileBar"));
    bar_->setRange(0, 100);
    bar_->setFixedHeight(18);
    bar_->setFormat(QStringLiteral("%p%"));
    elapsed_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(2);
    layout->addWidget(name_);
    layout->addWidget(state_);
    layout->addWidget(bar_);
    auto* facts = new QHBoxLayout;
    facts->addWidget(serial_, 1);
    facts->addWidget(elapsed_);
    layout->addLayout(facts);
    layout->addWidget(failure_);
    layout->addStretch(1);
    SetSlotName(QString());
    // A new tile starts with a status made up here, so its texts and colours are set before any
    // real status arrives.
    UnitStatus waiting;
    waiting.port = port.toStdString();
    waiting.state = UnitState::Waiting;
    ShowStatus(waiting, false, std::chrono::system_clock::now());
}

// An empty name means the slot has none, and the port stands alone. Port 1-2.3 named Left reads
// "Left  (1-2.3)".
void CLineTile::SetSlotName(const QString& name) {
    name_->setText(name.isEmpty() ? port_
                                  : name + QStringLiteral("  (") + port_ + QLatin1Char(')'));
}

void CLineTile::ShowStatus(const UnitStatus& status, bool free,
                           std::chrono::system_clock::time_point now) {
    state_->setText(QString::fromStdString(UnitStateText(status)));
    const bool writing = status.state == UnitState::Writing;
    bar_->setVisible(writing || status.state == UnitState::Verifying);
    // The value is set even while the bar is hidden, so Percent also answers in states that do not
    // show it.
    bar_->setValue(status.percent);
    serial_->setText(status.serial.empty()
                         ? QString()
                         : QString::fromStdString(MsgF(msg::kLineSerial, status.serial.c_str())));
    elapsed_->setText(QString::fromStdString(ElapsedText(status, now)));
    const bool failed = status.state == UnitState::Failed || status.state == UnitState::GivenUp;
    const QString failure = failed ? QString::fromStdString(status.failure) : QString();
    // The line is cut to the tile's width less 16 pixels for the layout's margins, with a floor of
    // 40: a tile 200 wide allows 184, one 50 wide allows 40. The cut is made per call, so after a
    // resize it is corrected by the next status.
    failure_->setText(
        fontMetrics().elidedText(failure, Qt::ElideRight, std::max(width() - 16, 40)));
    // The tooltip holds the uncut failure, and FailureText reads it from there. It is therefore
    // unaffected by the next line, which replaces just the visible text when the slot is free.
    failure_->setToolTip(failure);
    if (free) failure_->setText(Text(msg::kLineSlotFree));
    Paint(status.state);
}

void CLineTile::Paint(UnitState state) {
    const TileColours colours = ColoursOf(state);
    background_ = QColor(QLatin1String(colours.background));
    // A style sheet of the label itself wins over whatever the program's style cascades.
    const QString text =
        QStringLiteral("color: %1; background: transparent;").arg(QLatin1String(colours.text));
    for (QLabel* label : {name_, state_, serial_, elapsed_, failure_}) label->setStyleSheet(text);
    update();
}

void CLineTile::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(rect(), background_);
    // The fill comes first so that the frame is drawn on top of it. The painter must end before
    // the base class opens its own on the same widget, since two cannot be active there at once.
    painter.end();
    QFrame::paintEvent(event);
}

QString CLineTile::StateText() const {
    return state_->text();
}

QString CLineTile::SerialText() const {
    return serial_->text();
}

QString CLineTile::FailureText() const {
    return failure_->toolTip();
}

int CLineTile::Percent() const {
    return bar_->value();
}

void CLineTile::mouseDoubleClickEvent(QMouseEvent* event) {
    emit openLogRequested(port_);
    QFrame::mouseDoubleClickEvent(event);
}

void CLineTile::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addAction(Text(msg::kLineNameSlot), this, [this] { emit nameRequested(port_); });
    menu.addAction(Text(msg::kLineForgetSlot), this, [this] { emit forgetRequested(port_); });
    menu.addSeparator();
    menu.addAction(Text(msg::kLineOpenLog), this, [this] { emit openLogRequested(port_); });
    menu.exec(event->globalPos());
}

}  // namespace vz::ui
