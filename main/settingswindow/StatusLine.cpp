/*
 * Draws the one-line status of a connection section and the symbol before it. setState turns a
 * WatchState into text, colours and a symbol kind. A problem shows its own message, wraps, and is
 * drawn in the warning colour. Watching gets full-strength text and a symbol in the good colour.
 * Off and connecting stay in a 60%-alpha secondary colour. StatusSymbol paints its shape in
 * paintEvent from the kind and colour it was last given, and the relative "checked … ago" label
 * only gets a time while watching.
 */
#include "settingswindow/StatusLine.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "platform/TextStyles.h"
#include "settingswindow/RelativeTime.h"
#include "settingswindow/SectionKit.h"

namespace {
// The palette's text colour at 60% opacity, so the muted colour follows both light and dark
// palettes.
QColor secondary(const QWidget* w) {
    QColor c = w->palette().color(QPalette::WindowText);
    c.setAlphaF(0.6);
    return c;
}
} // namespace

StatusSymbol::StatusSymbol(QWidget* parent) : QWidget(parent) {
    // Fixed in both directions: layouts give the symbol exactly its square sizeHint.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize StatusSymbol::sizeHint() const {
    // The side follows the font's ascent so the symbol matches the text height, with a floor of 10
    // pixels: an ascent of 8 gives 10, an ascent of 13 gives 13.
    const int side = qMax(10, fontMetrics().ascent());
    return {side, side};
}

void StatusSymbol::setKind(WatchState::Kind kind, const QColor& colour) {
    kind_ = kind;
    colour_ = colour;
    // Only schedules a repaint; the shape itself is drawn in paintEvent.
    update();
}

void StatusSymbol::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double side = qMin(width(), height());
    // The largest centred square, inset 0.75 on each side so a stroke of about 1.3 pixels is not
    // cut at the widget's edges. For example, a 14 by 14 widget gives a box at (0.75, 0.75) with a
    // side of 12.5.
    const QRectF box((width() - side) / 2.0 + 0.75, (height() - side) / 2.0 + 0.75, side - 1.5, side - 1.5);
    // The window background colour, used to cut the tick and the "!" out of the filled shapes.
    const QColor paper = palette().color(QPalette::Window);
    QPen pen(colour_, 1.3);
    switch (kind_) {
    case WatchState::Kind::off:
        p.setPen(pen);
        p.drawEllipse(box);
        break;
    case WatchState::Kind::connecting: {
        p.setPen(pen);
        const QPointF tl = box.topLeft(), tr = box.topRight(), bl = box.bottomLeft(), br = box.bottomRight();
        const QPointF mid = box.center();
        p.drawLine(tl, tr);
        p.drawLine(bl, br);
        // The hourglass halves run from points 15% of the width in from each top or bottom corner
        // to the centre, between the two bars.
        p.drawPolyline(QPolygonF{tl + QPointF(box.width() * 0.15, 0), mid, tr - QPointF(box.width() * 0.15, 0)});
        p.drawPolyline(QPolygonF{bl + QPointF(box.width() * 0.15, 0), mid, br - QPointF(box.width() * 0.15, 0)});
        break;
    }
    case WatchState::Kind::watching: {
        p.setPen(Qt::NoPen);
        p.setBrush(colour_);
        p.drawEllipse(box);
        // The tick's stroke scales with the symbol: a side of 14 gives a width of 2.
        QPen tick(paper, side / 7.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(tick);
        const QPointF o = box.topLeft();
        const double w = box.width();
        // The tick's three points are fractions of the box width, measured from its top-left
        // corner; the box is square, so the width serves for both axes.
        p.drawPolyline(QPolygonF{o + QPointF(w * 0.28, w * 0.52), o + QPointF(w * 0.44, w * 0.68),
                                 o + QPointF(w * 0.73, w * 0.34)});
        break;
    }
    case WatchState::Kind::problem: {
        QPainterPath triangle;
        triangle.moveTo(box.center().x(), box.top());
        triangle.lineTo(box.bottomRight());
        triangle.lineTo(box.bottomLeft());
        triangle.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(colour_);
        p.drawPath(triangle);
        QPen mark(paper, side / 8.0, Qt::SolidLine, Qt::RoundCap);
        p.setPen(mark);
        const double x = box.center().x();
        // The stem runs from 38% to 66% of the height, and with a round cap the point at 82% shows
        // as a dot as wide as the pen.
        p.drawLine(QPointF(x, box.top() + box.height() * 0.38), QPointF(x, box.top() + box.height() * 0.66));
        p.drawPoint(QPointF(x, box.top() + box.height() * 0.82));
        break;
    }
    }
}

StatusLine::StatusLine(RelativeTimeTicker& ticker, QWidget* parent)
    : QWidget(parent), symbol_(new StatusSymbol(this)), label_(new QLabel(this)),
      checked_(new RelativeTimeLabel(ticker, QStringLiteral("\u00B7 checked "), QStringLiteral(" ago"), this)) {
    setObjectName(QStringLiteral("statusLine"));
    // Plain text, so a problem message is shown literally and never read as markup.
    label_->setTextFormat(Qt::PlainText);
    TextStyles::makeSecondary(checked_);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    // Top alignment keeps the symbol beside the first line when a problem message wraps.
    layout->addWidget(symbol_, 0, Qt::AlignTop);
    layout->addWidget(label_, 1);
    layout->addWidget(checked_);
    // Starts as "Not connected" with no time, so the line is never blank before its first state.
    setState(WatchState::off(), std::nullopt);
}

QString StatusLine::textFor(WatchState::Kind kind) {
    switch (kind) {
    case WatchState::Kind::off: return QStringLiteral("Not connected");
    case WatchState::Kind::connecting: return SectionKit::checking;
    case WatchState::Kind::watching: return QStringLiteral("Watching");
    // A problem has no fixed text and falls through to an empty string; setState shows the state's
    // own message instead.
    case WatchState::Kind::problem: break;
    }
    return {};
}

void StatusLine::setState(const WatchState& state, std::optional<Instant> lastChecked) {
    const bool problem = state.isProblem();
    label_->setText(problem ? state.message : textFor(state.kind));
    // A problem wraps to its full length; the short states stay on one line.
    // Set only when it changes: setting it at all lays the window out again.
    if (label_->wordWrap() != problem) label_->setWordWrap(problem);
    // These are the colours for off and connecting; watching and problem override them below.
    QColor text = secondary(this);
    QColor mark = text;
    if (state.kind == WatchState::Kind::watching) {
        text = palette().color(QPalette::WindowText);
        mark = SectionKit::goodColor();
    } else if (problem) {
        text = mark = SectionKit::warningColor();
    }
    SectionKit::tint(label_, text);
    symbol_->setKind(state.kind, mark);
    // Only watching shows the last-check time, so a stale "checked" part never sits beside "Not
    // connected" or a problem.
    checked_->setSince(state.kind == WatchState::Kind::watching ? lastChecked : std::nullopt);
}

QString StatusLine::text() const {
    QString t = label_->text();
    // The checked part is added only when it has both text and a time; otherwise the result is the
    // label's text alone.
    if (!checked_->text().isEmpty() && checked_->since()) t += QLatin1Char(' ') + checked_->text();
    return t;
}

WatchState StatusLine::shownState(const WatchState& state, bool keyStored) {
    // Only "off" with a stored key is swapped. Watching and problem pass through unchanged, and
    // "off" without a key stays "off".
    return keyStored && state.kind == WatchState::Kind::off ? WatchState::connecting() : state;
}
