/*
 * Draws the money card. MoneyCardView builds its widgets once, then turns the model into a
 * MoneyCardFace and shows it, while MoneyCardChart paints the chosen series as bars or a smooth
 * line under amount and month marks. Model signals queue at most one refresh per event-loop turn.
 * refresh reads MoneyCardFacts from the model, and the user's choices of series, currency and
 * hovered point rebuild the face from the cached facts_. The chart reports the point nearest the
 * pointer through onHover; the view stores it in choice_ and passes it back to the chart, which
 * draws its rule.
 */
#include "MoneyCardView.h"

#include <algorithm>
#include <cmath>

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "base/ShownText.h"
#include "businessdirectory/BusinessDirectory.h"
#include "money/MoneyCardModel.h"
#include "money/MoneyGraphCard.h"
#include "platform/FittedLabel.h"
#include "platform/Pickers.h"
#include "platform/TextStyles.h"
#include "moneycard/MoneyCardSharer.h"

namespace {

// Seconds in a day: one day is added to an instant to step or pad the chart's span.
constexpr double day = 86400;
// The bar, line and fill colour. Red tints tile change lines marked negative, and green tints the
// others.
const QColor accent(214, 160, 20);
const QColor red(200, 60, 50);
const QColor green(40, 150, 70);

// The system locale's name, used for the face's texts and the month labels.
QString localeName() { return QLocale::system().name(); }

// The desktop theme's share icon, else our own: an arrow rising out of an open tray.
QIcon shareIcon(const QColor& ink) {
    // A themed icon is used whenever the theme has one; the drawn arrow and tray are only the
    // fallback.
    const QIcon themed = QIcon::fromTheme(QStringLiteral("document-share"));
    if (!themed.isNull()) return themed;
    QPixmap pixmap(32, 32);
    // 32 x 32 pixels at ratio 2 make 16 x 16 points, the space the coordinates below are in.
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ink, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(QPolygonF({QPointF(5.5, 6.5), QPointF(3.5, 6.5), QPointF(3.5, 14.5), QPointF(12.5, 14.5),
                                    QPointF(12.5, 6.5), QPointF(10.5, 6.5)}));
    painter.drawLine(QPointF(8, 1.5), QPointF(8, 10));
    painter.drawPolyline(QPolygonF({QPointF(5.5, 4), QPointF(8, 1.5), QPointF(10.5, 4)}));
    painter.end();
    return QIcon(pixmap);
}

using TextStyles::Lines;
using TextStyles::Style;
using TextStyles::Tone;

// One line of a figure that shrinks down to `leastScale` of its style's size
// before it ends in "…" (the whole figure its tooltip).
FittedLabel* fittedLabel(const QString& text, double leastScale, Style style, bool bold) {
    // The label starts at the style's font and may shrink to leastScale of it: 0.6 keeps a
    // 13-point amount at 7.8 points or more.
    QFont font = TextStyles::font(style);
    font.setBold(bold);
    return new FittedLabel(text, font, leastScale);
}

void clear(QWidget* container) {
    // Only direct children are deleted. Each deleted widget also leaves its layout, so the layout
    // is empty for the next fill.
    const auto children = container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) delete child;
}

void tint(QLabel* l, const QColor& color) {
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, color);
    l->setPalette(palette);
}

// Rounds up to 1, 2, 2.5, 5 or 10 times a power of ten. 316.7 has magnitude 100 and becomes 500;
// 0.04 has magnitude 0.01 and becomes 0.05. Zero or a negative value gives 1.
double niceStep(double raw) {
    if (raw <= 0) return 1;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double f : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (raw <= f * magnitude) return f * magnitude;
    return 10 * magnitude;
}

} // namespace

// --- MoneyCardChart ---------------------------------------------------------

MoneyCardChart::MoneyCardChart(QWidget* parent) : QWidget(parent) {
    // The height is fixed at the class's height constant, which the view also uses as the figure's
    // and placeholder's minimum. Tracking delivers moves with no button pressed.
    setFixedHeight(height);
    setMouseTracking(true);
}

void MoneyCardChart::show(const QList<MoneyPoint>& points, const QString& currency, bool bars,
                          const std::optional<MoneyPoint>& hovered) {
    points_ = points;
    currency_ = currency;
    bars_ = bars;
    hovered_ = hovered;
    values_.clear();
    // values_[i] is the amount of points_[i] in the shown currency; painting indexes the two lists
    // together.
    for (const MoneyPoint& p : points_) values_.append(MoneyCardMath::toDouble(MoneyCardHover::amount(p, currency_)));
    update();
}

QList<double> MoneyCardChart::ticks() const {
    // Ticks run from 0 in steps of niceStep(max / 3) up to the first one at or above the largest
    // value, 12 at most. Largest 950 gives step 500 and ticks 0, 500, 1000. All zero or negative
    // values give the single tick 0.
    double top = 0;
    for (const double v : values_) top = std::max(top, v);
    const double step = niceStep(top / 3);
    QList<double> list;
    for (double v = 0; list.size() < 12; v += step) {
        list.append(v);
        if (v >= top) break;
    }
    return list;
}

QRectF MoneyCardChart::plotArea() const {
    const QFontMetrics metrics(font());
    double labelWidth = 0;
    for (const double v : ticks())
        labelWidth = std::max(labelWidth, double(metrics.horizontalAdvance(MoneyGraphCard::detail::compact(v))));
    // The left margin is the widest tick label plus 6, and the bottom keeps a text line for month
    // labels. Width and height are at least 1, so xOf and dateAt never divide by zero.
    const double left = labelWidth + 6;
    return QRectF(left, 6, std::max(1.0, width() - left - 4), std::max(1.0, height - 6.0 - metrics.height() - 4));
}

std::pair<Instant, Instant> MoneyCardChart::span() const {
    if (points_.isEmpty()) return {Instant(), Instant()};
    // Bars stand on their day: half a day of room at either end.
    const double pad = bars_ ? day / 2 : 0;
    Instant first = points_.first().day - pad;
    Instant last = points_.last().day + pad;
    // A single line point, or points under a day apart, still get a one-day span, so last - first
    // is never zero.
    if (last - first < day) last = first + day;
    return {first, last};
}

double MoneyCardChart::xOf(Instant at) const {
    const QRectF plot = plotArea();
    const auto [first, last] = span();
    // The span's first instant maps to the plot's left edge and its last to the right edge,
    // linearly in between.
    return plot.left() + plot.width() * ((at - first) / (last - first));
}

std::optional<Instant> MoneyCardChart::dateAt(double x) const {
    if (points_.isEmpty()) return std::nullopt;
    const QRectF plot = plotArea();
    const auto [first, last] = span();
    // This inverts xOf; a position left or right of the plot gives an instant outside the span.
    return first + (last - first) * ((x - plot.left()) / plot.width());
}

void MoneyCardChart::mouseMoveEvent(QMouseEvent* e) {
    QWidget::mouseMoveEvent(e);
    if (!onHover) return;
    if (points_.isEmpty()) {
        onHover(std::nullopt);
        return;
    }
    const auto at = dateAt(e->position().x());
    if (!at) return;
    // The hover snaps to the point MoneyCardHover::nearest picks for that instant; with no index
    // it clears.
    const auto index = MoneyCardHover::nearest(points_, *at);
    onHover(index ? std::optional(points_[*index]) : std::nullopt);
}

void MoneyCardChart::leaveEvent(QEvent* e) {
    QWidget::leaveEvent(e);
    // Leaving the chart always clears the hover.
    if (onHover) onHover(std::nullopt);
}

void MoneyCardChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF plot = plotArea();
    const QList<double> marks = ticks();
    // The top tick is at least the largest value, so bars and line stay inside the plot. The 1e-9
    // floor keeps a top tick of 0 from being a divisor.
    const double top = marks.isEmpty() ? 1 : std::max(marks.last(), 1e-9);
    // Amount 0 maps to the plot's bottom and the top tick to its top, since widget y grows
    // downward.
    const auto yOf = [&plot, top](double v) { return plot.bottom() - plot.height() * (v / top); };
    QColor ink = palette().color(QPalette::WindowText);
    QColor grid = ink;
    grid.setAlphaF(0.12f);
    QColor faint = ink;
    faint.setAlphaF(0.6f);

    // y axis: grid lines and labels on the leading side.
    painter.setFont(font());
    const QFontMetrics metrics(font());
    for (const double v : marks) {
        const double y = yOf(v);
        painter.setPen(QPen(grid, 1));
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        painter.setPen(faint);
        const QString text = MoneyGraphCard::detail::compact(v);
        // Each label is right-aligned in the column left of the plot, 4 pixels short of it, and
        // centred on its grid line.
        painter.drawText(QRectF(0, y - metrics.height() / 2.0, plot.left() - 4, metrics.height()),
                         Qt::AlignRight | Qt::AlignVCenter, text);
    }

    // x axis: one mark per calendar month.
    if (!points_.isEmpty()) {
        const Calendar& calendar = Calendar::current();
        const auto [first, last] = span();
        if (const auto c = calendar.components(first)) {
            int year = c->year;
            int month = c->month;
            // Marks start at the 1st of the month holding the span's first instant. The month
            // advances before the checks, so a skipped month still moves on. For a span from 15
            // Mar to 20 May, 1 Mar is skipped as too early, 1 Apr and 1 May are marked, and 1 Jun
            // ends the loop. At most 14 months are tried.
            for (int i = 0; i < 14; ++i) {
                const auto start = calendar.date(year, month, 1);
                if (++month > 12) {
                    month = 1;
                    ++year;
                }
                if (!start || *start > last) break;
                if (*start < first) continue;
                const double x = xOf(*start);
                painter.setPen(QPen(grid, 1));
                painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
                painter.setPen(faint);
                painter.drawText(QPointF(x + 2, plot.bottom() + metrics.ascent() + 3),
                                 calendar.format(*start, QStringLiteral("LLL"), localeName()));
            }
        }
    }

    if (bars_) {
        // slot is one day's width in pixels, measured at the first point; a bar takes 70% of it,
        // but never less than 1 pixel.
        const double slot = points_.isEmpty() ? 0 : xOf(points_.first().day + day) - xOf(points_.first().day);
        const double barWidth = std::max(1.0, slot * 0.7);
        for (qsizetype i = 0; i < points_.size(); ++i) {
            // Zero and negative amounts draw no bar.
            if (values_[i] <= 0) continue;
            const double x = xOf(points_[i].day);
            painter.fillRect(QRectF(x - barWidth / 2, yOf(values_[i]), barWidth, plot.bottom() - yOf(values_[i])),
                             accent);
        }
    } else if (!points_.isEmpty()) {
        // A monotone cubic through the points: no overshoot between days.
        const qsizetype n = points_.size();
        QList<QPointF> p;
        // Points are in pixel space, so the slopes below are pixel slopes with y growing downward.
        for (qsizetype i = 0; i < n; ++i) p.append(QPointF(xOf(points_[i].day), yOf(values_[i])));
        QList<double> slope(n, 0.0);
        QList<double> d(n > 1 ? n - 1 : 0, 0.0);
        for (qsizetype i = 0; i + 1 < n; ++i) {
            const double dx = p[i + 1].x() - p[i].x();
            // d[i] is the slope of segment i. Two points at the same x give 0 rather than a
            // division by zero.
            d[i] = dx == 0 ? 0 : (p[i + 1].y() - p[i].y()) / dx;
        }
        // Each end takes its one segment's slope. An inner point takes 0 where its segments differ
        // in sign or one is flat, so a peak sits exactly on the point. Otherwise it takes the
        // harmonic mean: slopes 2 and 6 give 2 / (1/2 + 1/6) = 3.
        for (qsizetype i = 0; i < n; ++i) {
            if (i == 0)
                slope[i] = n > 1 ? d[0] : 0;
            else if (i == n - 1)
                slope[i] = d[i - 1];
            else
                slope[i] = d[i - 1] * d[i] <= 0 ? 0 : 2 / (1 / d[i - 1] + 1 / d[i]);
        }
        QPainterPath curve(p[0]);
        for (qsizetype i = 0; i + 1 < n; ++i) {
            // Control points a third of the way along each segment, on each end's tangent, make
            // the cubic leave and reach each point at its chosen slope.
            const double h = (p[i + 1].x() - p[i].x()) / 3;
            curve.cubicTo(QPointF(p[i].x() + h, p[i].y() + h * slope[i]),
                          QPointF(p[i + 1].x() - h, p[i + 1].y() - h * slope[i + 1]), p[i + 1]);
        }
        // The fill closes the curve down to the plot's bottom edge and fades from 28% opacity at
        // the top to none at the bottom.
        QPainterPath area = curve;
        area.lineTo(QPointF(p.last().x(), plot.bottom()));
        area.lineTo(QPointF(p.first().x(), plot.bottom()));
        area.closeSubpath();
        QLinearGradient gradient(QPointF(0, plot.top()), QPointF(0, plot.bottom()));
        QColor shade = accent;
        shade.setAlphaF(0.28f);
        gradient.setColorAt(0, shade);
        shade.setAlphaF(0);
        gradient.setColorAt(1, shade);
        painter.fillPath(area, gradient);
        painter.setPen(QPen(accent, 2));
        painter.drawPath(curve);
    }

    // The hovered point's day gets a faint vertical rule across the plot.
    if (hovered_) {
        QColor rule = ink;
        rule.setAlphaF(0.3f);
        painter.setPen(QPen(rule, 1));
        const double x = xOf(hovered_->day);
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }
}

// --- MoneyCardView ----------------------------------------------------------

MoneyCardView::MoneyCardView(MoneyCardModel& model, MoneyText money, std::function<void()> onClose,
                             MoneyCardSharer* sharer, OnShare onShare, QWidget* parent)
    : QWidget(parent), model_(model), money_(std::move(money)), onClose_(std::move(onClose)), sharer_(sharer),
      onShare_(std::move(onShare)) {
    // The width is fixed. With a translucent background, only the rounded rectangle drawn in
    // paintEvent is filled.
    setFixedWidth(width);
    setAttribute(Qt::WA_TranslucentBackground);
    build();
    // Each of the three model signals queues a refresh. The first refresh runs now, so the view
    // holds content before it is first shown.
    connect(&model_, &MoneyCardModel::willChange, this, &MoneyCardView::scheduleRefresh);
    connect(&model_, &MoneyCardModel::historyChanged, this, &MoneyCardView::scheduleRefresh);
    connect(&model_, &MoneyCardModel::backfillEnded, this, &MoneyCardView::scheduleRefresh);
    refresh();
}

void MoneyCardView::build() {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(14, 14, 14, 14);
    stack->setSpacing(10);

    auto* headerRow = new QHBoxLayout;
    headerRow->setSpacing(10);
    title_ = TextStyles::label(QString(), Style::headline, Tone::primary, Lines::one);
    businessPicker_ = new QComboBox;
    businessPicker_->setAccessibleName(QStringLiteral("Business"));
    businessPicker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    businessPicker_->setFont(TextStyles::font(Style::headline));
    Pickers::takeWheelOnlyWithFocus(businessPicker_);
    // The index maps into the ids of the face last shown. The view refreshes even when the index
    // is out of range or the selection is refused.
    connect(businessPicker_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < face_.header.ids.size())
            model_.businesses().select(face_.header.ids[index]); // a refused choice changes nothing
        refresh();
    });
    auto* close = new QToolButton;
    close->setText(QStringLiteral("\u2715"));
    close->setAutoRaise(true);
    close->setToolTip(QStringLiteral("Close"));
    close->setAccessibleName(QStringLiteral("Close the money card"));
    close->setObjectName(QStringLiteral("close"));
    connect(close, &QToolButton::clicked, this, [this] {
        if (onClose_) onClose_();
    });
    shareButton_ = new QToolButton;
    shareButton_->setText(QStringLiteral("Share"));
    shareButton_->setIcon(shareIcon(palette().color(QPalette::WindowText)));
    shareButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    shareButton_->setToolTip(QStringLiteral("Share this chart"));
    shareButton_->setAccessibleName(QStringLiteral("Share this chart"));
    shareButton_->setObjectName(QStringLiteral("share"));
    QFont caption = shareButton_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    shareButton_->setFont(caption);
    // The button stays hidden until show builds a share spec.
    shareButton_->setVisible(false);
    // The card shared is the one the button was shown for.
    connect(shareButton_, &QToolButton::clicked, this, [this] {
        if (shareSpec_ && onShare_) onShare_(*shareSpec_);
    });
    // The sharer opens its menus and pickers at this button.
    if (sharer_) sharer_->setAnchor(shareButton_);
    headerRow->addWidget(title_);
    headerRow->addWidget(businessPicker_);
    headerRow->addStretch(1);
    headerRow->addWidget(shareButton_);
    headerRow->addWidget(close);
    stack->addLayout(headerRow);

    figures_ = new QWidget;
    auto* figures = new QVBoxLayout(figures_);
    figures->setContentsMargins(0, 0, 0, 0);
    figures->setSpacing(10);
    tiles_ = new QWidget;
    auto* tileRow = new QHBoxLayout(tiles_);
    tileRow->setContentsMargins(0, 0, 0, 0);
    tileRow->setSpacing(8);
    figures->addWidget(tiles_);

    auto* picker = new QHBoxLayout;
    picker->setSpacing(0);
    linePicker_ = new QButtonGroup(this);
    linePicker_->setExclusive(true);
    for (const MoneyCardSeries series : MoneyCardSeries::allCases()) {
        auto* segment = new QPushButton(series.title());
        segment->setCheckable(true);
        segment->setChecked(series == choice_.series);
        // A segment's id is the series' integer value; setSeries and lineButton look the button up
        // by it.
        linePicker_->addButton(segment, int(series));
        picker->addWidget(segment, 1);
    }
    connect(linePicker_, &QButtonGroup::idClicked, this,
            [this](int id) { setSeries(static_cast<MoneyCardSeries::Value>(id)); });
    markLineStop();
    figures->addLayout(picker);

    auto* readOutRow = new QHBoxLayout;
    readOut_ = TextStyles::label(QString(), Style::caption, Tone::secondary, Lines::one);
    currencyPicker_ = new QComboBox;
    currencyPicker_->setAccessibleName(QStringLiteral("Currency"));
    currencyPicker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    Pickers::takeWheelOnlyWithFocus(currencyPicker_);
    connect(currencyPicker_, &QComboBox::activated, this,
            [this](int index) { setChosenCurrency(face_.currencyChoices.value(index)); });
    readOutRow->addWidget(readOut_);
    readOutRow->addStretch(1);
    readOutRow->addWidget(currencyPicker_);
    figures->addLayout(readOutRow);

    chart_ = new MoneyCardChart;
    chart_->onHover = [this](std::optional<MoneyPoint> point) { setHovered(std::move(point)); };
    figures->addWidget(chart_);
    // The big figure over its note, leading-aligned, the pair centred in the chart's place.
    figure_ = new QWidget;
    // The figure, like the placeholder, is at least the chart's height, so switching among the
    // three keeps the card's height.
    figure_->setMinimumHeight(MoneyCardChart::height);
    auto* figureRow = new QHBoxLayout(figure_);
    figureRow->setContentsMargins(0, 0, 0, 0);
    auto* figureStack = new QVBoxLayout;
    figureStack->setSpacing(4);
    figureText_ = TextStyles::label(QString(), Style::title2, Tone::primary, Lines::one);
    QFont big = figureText_->font();
    big.setBold(true);
    figureText_->setFont(big);
    figureStack->addStretch(1);
    figureStack->addWidget(figureText_);
    figureStack->addWidget(
        TextStyles::label(MoneyCardFace::historyBuildsLine, Style::caption, Tone::secondary, Lines::one));
    figureStack->addStretch(1);
    figureRow->addStretch(1);
    figureRow->addLayout(figureStack);
    figureRow->addStretch(1);
    figures->addWidget(figure_);
    placeholder_ = TextStyles::label(QString(), Style::caption, Tone::secondary);
    placeholder_->setAlignment(Qt::AlignCenter);
    placeholder_->setMinimumHeight(MoneyCardChart::height);
    figures->addWidget(placeholder_);

    under_ = new QWidget;
    auto* under = new QVBoxLayout(under_);
    under->setContentsMargins(0, 0, 0, 0);
    under->setSpacing(10);
    figures->addWidget(under_);
    stack->addWidget(figures_);

    empty_ = new QWidget;
    auto* empty = new QVBoxLayout(empty_);
    empty->setContentsMargins(0, 8, 0, 8);
    empty->setSpacing(6);
    // The empty state keeps at least 80 pixels, even with few lines.
    empty_->setMinimumHeight(80);
    stack->addWidget(empty_);

    stack->addWidget(TextStyles::label(MoneyCardFace::hint, Style::caption2, Tone::tertiary, Lines::one));
}

void MoneyCardView::scheduleRefresh() {
    // willChange comes before the change: read the model after it.
    if (refreshQueued_) return;
    refreshQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        refreshQueued_ = false;
        refresh();
    });
}

void MoneyCardView::refresh() {
    // The facts are read from the model only here; the series, currency and hover setters reuse
    // facts_.
    facts_ = MoneyCardFacts::of(model_);
    show(MoneyCardFace::of(facts_, choice_, money_, localeName(), Calendar::current()));
}

void MoneyCardView::setSeries(MoneyCardSeries series) {
    // A point hovered on another series does not belong to the new line, so it is dropped.
    if (series != choice_.series) choice_.hovered.reset();
    choice_.series = series;
    // Checking the segment here keeps the picker in step when the series is set from code.
    if (auto* segment = linePicker_->button(int(series))) segment->setChecked(true);
    markLineStop();
    show(MoneyCardFace::of(facts_, choice_, money_, localeName(), Calendar::current()));
}

// The line picker is one stop of Tab, on the chosen line; the arrow keys
// choose the line beside it (the buttons of an exclusive group do that). A
// click leaves the focus where it was.
void MoneyCardView::markLineStop() {
    for (QAbstractButton* segment : linePicker_->buttons())
        segment->setFocusPolicy(segment->isChecked() ? Qt::TabFocus : Qt::NoFocus);
}

QAbstractButton* MoneyCardView::lineButton(MoneyCardSeries series) const {
    return linePicker_->button(int(series));
}

void MoneyCardView::setChosenCurrency(const QString& code) {
    choice_.chosenCurrency = code;
    show(MoneyCardFace::of(facts_, choice_, money_, localeName(), Calendar::current()));
}

void MoneyCardView::setHovered(std::optional<MoneyPoint> point) {
    // Moves that stay on the same nearest point rebuild nothing.
    if (choice_.hovered == point) return;
    choice_.hovered = std::move(point);
    show(MoneyCardFace::of(facts_, choice_, money_, localeName(), Calendar::current()));
}

void MoneyCardView::show(const MoneyCardFace& face) {
    face_ = face;
    const MoneyCardFace::Header& header = face_.header;
    // A face with a title shows it as text. Without one, the business picker takes its place and
    // is refilled from the face on each show.
    title_->setVisible(header.title.has_value());
    title_->setText(ShownText::cut(header.title.value_or(QString())));
    businessPicker_->setVisible(!header.title);
    if (!header.title) {
        businessPicker_->clear();
        for (const QString& choice : header.choices) businessPicker_->addItem(ShownText::cut(choice));
        businessPicker_->setCurrentIndex(header.chosen);
        businessPicker_->setEnabled(header.enabled);
    }

    // The spec is rebuilt on every show, so the button shares what this face charts. It needs
    // content and a shown currency; QList::value gives empty points or an empty current for a
    // missing series.
    shareSpec_.reset();
    if (face_.hasContent && face_.shownCurrency) {
        const int series = int(choice_.series);
        shareSpec_ = MoneyGraphCard::spec(choice_.series, *face_.shownCurrency, facts_.points.value(series),
                                          facts_.current.value(series), Calendar::current());
    }
    shareButton_->setVisible(shareSpec_.has_value());

    figures_->setVisible(face_.hasContent);
    empty_->setVisible(!face_.hasContent);
    // Empty-state lines are rebuilt on every show. With no content, the rest of the card is left
    // as it was, hidden.
    clear(empty_);
    for (const QString& line : face_.emptyLines) {
        empty_->layout()->addWidget(TextStyles::label(line, Style::callout, Tone::secondary));
    }
    if (!face_.hasContent) return;

    clear(tiles_);
    for (const MoneyCardFace::Tile& tile : face_.tiles) {
        auto* box = new QFrame;
        // Equal shares of the row, whatever the texts.
        box->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        box->setObjectName(QStringLiteral("tile"));
        box->setStyleSheet(QStringLiteral("QFrame#tile { background: rgba(0,0,0,13); border-radius: 8px; }"));
        auto* lines = new QVBoxLayout(box);
        lines->setContentsMargins(8, 8, 8, 8);
        lines->setSpacing(3);
        lines->addWidget(TextStyles::label(tile.title, Style::caption, Tone::secondary, Lines::one));
        // A tile with no amounts shows the emptyTile text in their place.
        if (tile.amounts.isEmpty())
            lines->addWidget(
                TextStyles::label(MoneyCardFace::emptyTile, Style::callout, Tone::secondary, Lines::one));
        for (const QString& amount : tile.amounts)
            lines->addWidget(fittedLabel(amount, 0.6, Style::callout, true));
        for (const MoneyCardFace::Line& change : tile.changes) {
            QLabel* l = fittedLabel(change.text, 0.8, Style::caption2, false);
            tint(l, change.negative ? red : green);
            lines->addWidget(l);
        }
        lines->addStretch(1);
        tiles_->layout()->addWidget(box);
        // Stretch 1 on every tile, together with the ignored width hint, splits the row evenly.
        static_cast<QHBoxLayout*>(tiles_->layout())->setStretchFactor(box, 1);
    }

    readOut_->setText(ShownText::cut(face_.readOut));
    currencyPicker_->setVisible(!face_.currencyChoices.isEmpty());
    if (!face_.currencyChoices.isEmpty()) {
        currencyPicker_->clear();
        for (const QString& code : face_.currencyChoices) currencyPicker_->addItem(ShownText::cut(code));
        // indexOf gives -1 when the shown currency is not among the choices, which leaves no item
        // current.
        currencyPicker_->setCurrentIndex(int(face_.currencyChoices.indexOf(face_.shownCurrency.value_or(QString()))));
    }

    // Exactly one of chart, figure and placeholder shows: the chart for Chart::chart, the big
    // figure for Chart::figure, and otherwise the placeholder carrying chartText.
    const bool charted = face_.chart == MoneyCardFace::Chart::chart;
    chart_->setVisible(charted);
    if (charted) chart_->show(face_.points, face_.shownCurrency.value_or(QString()), face_.bars, choice_.hovered);
    const bool figure = face_.chart == MoneyCardFace::Chart::figure;
    figure_->setVisible(figure);
    // Each text is emptied while its widget is hidden, so the hidden one never holds stale text.
    figureText_->setText(ShownText::cut(figure ? face_.chartText : QString()));
    placeholder_->setVisible(!charted && !figure);
    placeholder_->setText(ShownText::cut(figure ? QString() : face_.chartText));

    // The notes under the chart are rebuilt, and the block hides when no note was added.
    clear(under_);
    if (face_.rangeText) {
        QLabel* l = TextStyles::label(*face_.rangeText, Style::caption2, Tone::secondary, Lines::one);
        l->setAlignment(Qt::AlignCenter);
        l->setAccessibleName(QStringLiteral("Chart from ") + *face_.rangeText);
        under_->layout()->addWidget(l);
    }
    if (face_.historyNote) {
        QLabel* l = TextStyles::label(*face_.historyNote, Style::caption2, Tone::secondary, Lines::one);
        l->setAlignment(Qt::AlignCenter);
        under_->layout()->addWidget(l);
    }
    for (const QString& problem : face_.permissionProblems) {
        under_->layout()->addWidget(TextStyles::label(problem, Style::caption2, Tone::secondary));
    }
    under_->setVisible(!under_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty());
}

void MoneyCardView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The rectangle is inset by half a pixel so the 1-pixel border falls on whole pixels and is
    // not clipped at the widget's edges.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setBrush(palette().color(QPalette::Window));
    QColor border = palette().color(QPalette::WindowText);
    border.setAlphaF(0.12f);
    painter.setPen(QPen(border, 1));
    painter.drawRoundedRect(card, 12, 12);
}
