/*
 * Builds the Revenue window's figure widgets from the snapshots: a tile per period or recurring
 * metric, the notes, the status line, the reasons list and one row per connection. Each builder
 * returns a new widget tree with no parent, or null where there is nothing to show, so the caller
 * places and owns it. Object names such as "amounts", "tile_…" and "row" mark the parts, and panel
 * styles each frame by its name. The text of every figure comes from RevenueFigures; this code
 * only lays it out.
 */
#include "revenuewindow/RevenueFigureBlocks.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPalette>
#include <QVBoxLayout>

#include "platform/FittedLabel.h"
#include "platform/TextStyles.h"
#include "revenuewindow/RevenueFigures.h"

namespace RevenueFigureBlocks {

namespace {

// How far a tile's figure may shrink before it ends in "…".
constexpr double kLeastFigureScale = 0.6;

// A rounded panel: the tiles' yellow, or the rows' faint wash of the text colour.
QFrame* panel(const QString& name, const QColor& fill, int radius, int spacing, QVBoxLayout*& layout) {
    auto* frame = new QFrame;
    frame->setObjectName(name);
    // The selector names this frame by object name because QLabel is itself a QFrame, so labels
    // inside do not take the fill; alpha is written with two decimals, e.g. 0.19.
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: rgba(%2, %3, %4, %5); border-radius: %6px; }")
                             .arg(name)
                             .arg(fill.red())
                             .arg(fill.green())
                             .arg(fill.blue())
                             .arg(fill.alphaF(), 0, 'f', 2)
                             .arg(radius));
    // Handed back through the reference so the caller can fill the panel; margins are 14 pixels on
    // every side.
    layout = new QVBoxLayout(frame);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(spacing);
    return frame;
}

QColor tileFill() { return QColor::fromRgbF(1.0, 0.8, 0.0, 0.19); }

QColor rowFill() {
    // The application palette's text colour at 4% opacity, so the wash follows light and dark
    // palettes.
    QColor c = QPalette().color(QPalette::WindowText);
    c.setAlphaF(0.04);
    return c;
}

QWidget* named(QWidget* w, const QString& name) {
    w->setObjectName(name);
    return w;
}

} // namespace

// Three shapes: with no map, one label of amountLines's first line; with an empty map, one label,
// bold in a tile; otherwise one selectable line per entry of amountLines.
QWidget* amounts(const std::optional<CurrencyAmounts>& map, bool prominent) {
    const QStringList lines = RevenueFigures::amountLines(map);
    if (!map) return named(label(lines.first(), prominent ? Style::title2 : Style::body, true), QStringLiteral("amounts"));
    // An empty map still gets a single label, styled like a figure rather than a list.
    if (map->isEmpty()) {
        QLabel* zero = label(lines.first(), prominent ? Style::title2 : Style::body);
        if (prominent) {
            QFont f = zero->font();
            f.setBold(true);
            zero->setFont(f);
        }
        return named(zero, QStringLiteral("amounts"));
    }
    // Several lines share one container named "amounts", so a caller can treat them as one widget
    // and rename it, as connectionRow does.
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("amounts"));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    for (const QString& line : lines) {
        // A tile's figure keeps one line, shrinking before it would wrap.
        QLabel* l = prominent ? new FittedLabel(line, TextStyles::font(Style::title3Rounded), kLeastFigureScale)
                              : label(line, Style::body);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(l);
    }
    return box;
}

// The name is "tile_" plus the period's raw value so each tile is distinct; the final stretch
// keeps title and figure at the top when the tile is taller than its content.
QWidget* periodTile(RevenuePeriod period, const RevenueSnapshot& history) {
    QVBoxLayout* layout = nullptr;
    QFrame* tile = panel(QStringLiteral("tile_") + period.rawValue(), tileFill(), 12, 12, layout);
    layout->addWidget(label(period.title(), Style::headline));
    layout->addWidget(amounts(history.knownTotals(period), true));
    layout->addStretch(1);
    return tile;
}

// Same shape as periodTile with 8-pixel spacing and the metric's unit as a caption under the
// figure.
QWidget* recurringTile(RecurringMetric metric, const RecurringSnapshot& recurring) {
    QVBoxLayout* layout = nullptr;
    QFrame* tile = panel(QStringLiteral("tile_") + metric.rawValue(), tileFill(), 12, 8, layout);
    layout->addWidget(label(metric.title(), Style::headline));
    layout->addWidget(amounts(recurring.knownRecurringTotals(metric), true));
    layout->addWidget(label(metric.unit(), Style::caption, true));
    layout->addStretch(1);
    return tile;
}

QWidget* subscriptionNotes(const RecurringSnapshot& recurring) {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("subscriptionNotes"));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(label(RevenueFigures::snapshotNote, Style::caption, true));
    layout->addWidget(label(RevenueFigures::methodNote, Style::caption, true));
    // The incomplete note joins the two fixed notes only when RevenueFigures calls for it, in
    // callout style.
    if (RevenueFigures::showsIncompleteNote(recurring))
        layout->addWidget(label(RevenueFigures::incompleteNote, Style::callout, true));
    return box;
}

QWidget* statusLine(const RevenueSnapshot& history, const std::optional<QString>& message, bool unassignedOnly) {
    // With no sources the empty-state sentence shows in place of any message.
    if (history.sources.isEmpty())
        return named(label(RevenueFigures::emptyState(unassignedOnly), Style::body), QStringLiteral("statusLine"));
    // Null when there is no message, so the caller leaves the slot out.
    if (!message) return nullptr;
    return named(label(*message, Style::callout, true), QStringLiteral("statusLine"));
}

QWidget* missingReasons(const QStringList& reasons) {
    // Null for no reasons; otherwise one callout per reason, in the given order.
    if (reasons.isEmpty()) return nullptr;
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("missingReasons"));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    for (const QString& reason : reasons)
        layout->addWidget(label(reason, Style::callout));
    return box;
}

QWidget* connectionRow(const RevenueSourceSnapshot& source, const RevenueSnapshot& history,
                       const RecurringSnapshot& recurring) {
    const QString locale = QLocale().name();
    QVBoxLayout* layout = nullptr;
    QFrame* row = panel(QStringLiteral("row"), rowFill(), 10, 8, layout);
    // The sourceID property lets a row be matched back to its source.
    row->setProperty("sourceID", source.id);

    auto* top = new QHBoxLayout;
    top->addWidget(named(label(source.name, Style::headline), QStringLiteral("name")), 1);
    top->addWidget(named(label(RevenueFigures::statusWord(source.coverage), Style::caption, true),
                         QStringLiteral("status")), 0, Qt::AlignRight | Qt::AlignVCenter);
    layout->addLayout(top);
    if (source.message) layout->addWidget(named(label(*source.message, Style::callout), QStringLiteral("message")));
    if (source.currencyNote)
        layout->addWidget(named(label(*source.currencyNote, Style::caption, true), QStringLiteral("currencyNote")));

    // Period lines show only when RevenueFigures allows them for this coverage and the history's
    // completeness; a source without totals still gets every period, each shown as unknown.
    if (RevenueFigures::showsPeriodLines(source.coverage, history.isComplete())) {
        auto* periods = new QWidget;
        periods->setObjectName(QStringLiteral("periods"));
        auto* lines = new QVBoxLayout(periods);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(6);
        for (RevenuePeriod period : RevenuePeriod::allCases()) {
            auto* line = new QHBoxLayout;
            QLabel* title = label(period.title(), Style::callout);
            // A fixed 88-pixel title column lines the figures up across the periods.
            title->setFixedWidth(88);
            line->addWidget(title, 0, Qt::AlignTop);
            const std::optional<CurrencyAmounts> map =
                source.totals ? (*source.totals)[period] : std::optional<CurrencyAmounts>();
            line->addWidget(amounts(map, false), 1, Qt::AlignTop);
            lines->addLayout(line);
        }
        layout->addWidget(periods);
    }

    // The subscription part appears only when the recurring snapshot has an entry for this source,
    // set off by a sunken divider.
    if (const auto entry = RevenueFigures::subscriptionEntry(recurring, source.id)) {
        auto* divider = new QFrame;
        divider->setFrameShape(QFrame::HLine);
        divider->setFrameShadow(QFrame::Sunken);
        layout->addWidget(divider);
        auto* mrr = new QHBoxLayout;
        mrr->addWidget(named(label(RevenueFigures::mrrLabel(*entry), Style::caption), QStringLiteral("mrrLabel")), 1,
                       Qt::AlignTop);
        QWidget* value = amounts(entry->mrr, false);
        // Renamed so it is told apart from the period lines' "amounts".
        value->setObjectName(QStringLiteral("mrrAmounts"));
        mrr->addWidget(value, 0, Qt::AlignTop);
        layout->addLayout(mrr);
        if (entry->message)
            layout->addWidget(
                named(label(*entry->message, Style::caption, true), QStringLiteral("subscriptionMessage")));
        if (entry->fetchedAt)
            layout->addWidget(named(label(QStringLiteral("Subscription snapshot ") +
                                              RevenueFigures::timeText(*entry->fetchedAt, locale),
                                          Style::caption, true),
                                    QStringLiteral("subscriptionChecked")));
    }
    // The source's own check time comes last, below any subscription part.
    if (source.fetchedAt)
        layout->addWidget(named(
            label(QStringLiteral("Checked ") + RevenueFigures::timeText(*source.fetchedAt, locale), Style::caption, true),
            QStringLiteral("checked")));
    return row;
}

} // namespace RevenueFigureBlocks
