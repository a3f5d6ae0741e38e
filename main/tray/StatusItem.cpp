/*
 * Keeps the tray item's title, image position and tooltip in step with the chosen menu-bar metric,
 * and hides the title when it runs into the notch. refreshMenuTotal computes the text and queues
 * one deferred fitMenuBar. fitMenuBar passes the view's frame and the screen geometry to
 * MenuBarFit::next and calls refreshMenuTotal again when compact changes. compact, noRoomAt,
 * fitMargin and compactSince carry the fit state between these calls, and retryFullMenuItem clears
 * it.
 */
#include "tray/StatusItem.h"

#include <cmath>

#include <QDebug>
#include <QTimer>

#include "base/FormatMoney.h"
#include "base/ShownText.h"
#include "tray/MenuRevenue.h"
#include "base/Paths.h"
#include "settings/Settings.h"
#include "ledger/MenuTotal.h"
#include "ledger/SaleBook.h"
#include "platform/Calendar.h"
#include "platform/ScreenGeometry.h"
#include "platform/StatusItemView.h"
#include "sprites/Sprites.h"

namespace {
// Any value, even an empty one, turns on fit logging.
bool fitLog() { return qEnvironmentVariableIsSet("BONKBELL_FIT_LOG"); }
} // namespace

StatusItem::StatusItem(StatusItemView* view, Settings& settings, const ScreenGeometry& geometry,
                       const Clock& clock, QObject* parent)
    : QObject(parent), view_(view), settings_(settings), geometry_(geometry), clock_(clock),
      ledger_([] { return SaleBook::state(); }) {}

StatusItem::~StatusItem() = default;

double StatusItem::retryEvery() {
    static const double seconds = [] {
        bool ok = false;
        const double v = qEnvironmentVariable("BONKBELL_FIT_RETRY_SECONDS").trimmed().toDouble(&ok);
        // A value that does not parse, or is infinite or NaN, falls back to 600 seconds.
        return ok && std::isfinite(v) ? v : 600.0;
    }();
    return seconds;
}

void StatusItem::build() {
    setIcon();
    refreshMenuTotal();
}

void StatusItem::setIcon() {
    if (view_) view_->setImage(Sprites::image(Sprites::menuIcon()), kIconPointsPerPixel);
}

void StatusItem::refreshMenuTotal() {
    if (!view_) return;
    const MenuBarMetric metric = settings_.menuBarMetric();
    QString title;
    QString tooltip;
    // Whether the tooltip already names what the title says.
    bool tooltipHasFigure = false;
    if (MenuBarMetrics::isRevenue(metric)) {
        std::optional<MenuFigure> figure;
        // The first figure whose metric matches the setting is used; with no figures source the
        // list is empty, so the title stays empty and the tooltip says there is nothing to show
        // yet.
        for (const MenuFigure& f : figures_ ? figures_() : QList<MenuFigure>{}) {
            if (f.metric == metric) {
                figure = f;
                break;
            }
        }
        if (figure) title = MenuRevenue::barTitle(*figure);
        // When a figure exists, the revenue tooltip already carries its amounts.
        tooltipHasFigure = figure.has_value();
        tooltip = MenuRevenue::tooltip(metric, figure);
    } else {
        // Without a ledger source an empty state is used; the last argument asks for today's total
        // when the metric is today.
        const MenuTotalText total = MenuTotal::text(ledger_ ? ledger_() : LedgerState{}, clock_.now(),
                                                    Calendar::current(), metric == MenuBarMetric::today);
        switch (total.kind) {
        case MenuTotalText::Kind::hidden: tooltip = QStringLiteral("Bonk Bell"); break;
        case MenuTotalText::Kind::mixed:
            title = QStringLiteral("Mixed");
            tooltip = QStringLiteral("Today's sales are in more than one currency, so the menu shows Mixed.");
            tooltipHasFigure = true;
            break;
        case MenuTotalText::Kind::amount:
            title = formatMoney(total.total, total.currency);
            tooltip = QStringLiteral("Today's sales");
            break;
        }
    }
    const QString testTitle = Paths::nonEmptyEnv("BONKBELL_TEST_TITLE");
    if (!testTitle.isEmpty()) {
        title = testTitle;
        // A non-empty BONKBELL_TEST_TITLE replaces any title, and the tooltip then no longer
        // counts as naming it.
        tooltipHasFigure = false;
    }
    // A currency code comes from outside and may be any length; the tray
    // measures the title at every change and draws it at every repaint.
    title = ShownText::cut(title);

    const QString shown = compact ? QString() : title;
    if (shown != view_->title()) view_->setTitle(shown);
    view_->setImagePosition(shown.isEmpty() ? StatusItemView::ImagePosition::imageOnly
                                            : StatusItemView::ImagePosition::imageLeading);
    // A hidden title moves into the tooltip. Most trays draw no text beside an
    // icon, so there the tooltip carries the figure too, unless it names it already.
    const bool titleUnseen = compact || (!tooltipHasFigure && !view_->showsTitle(title));
    // For example, a compact item with tooltip "Today's sales" and title "$12.00" gets "Today's
    // sales: $12.00".
    view_->setToolTip(titleUnseen && !title.isEmpty() ? tooltip + QStringLiteral(": ") + title : tooltip);

    // With no title there is nothing to fit: the fit state is forgotten and no check is queued, so
    // a later title starts from the full layout.
    if (title.isEmpty()) {
        compact = false;
        noRoomAt.reset();
        return;
    }
    const double width = view_->titleWidth(title);
    // While a check is queued, further refreshes queue none.
    if (fitQueued) return;
    fitQueued = true;
    // The timer is tied to this object, so it is dropped if the item goes first; the width is
    // rounded up and padded by 6, so 83.2 becomes 90.
    QTimer::singleShot(kFitDelayMs, this, [this, width] { fitMenuBar(std::ceil(width) + 6); });
}

void StatusItem::fitMenuBar(double titleWidth) {
    fitQueued = false;
    // The retry comes before any frame check, so a long compact spell ends even when the frame or
    // notch is unknown.
    if (compact && clock_.now() - compactSince >= retryEvery()) {
        retryFullMenuItem();
        return;
    }
    if (!view_) return;
    const std::optional<QRectF> frame = view_->frame();
    if (!frame) return;
    const std::optional<double> edge = geometry_.notchEnd(*frame);
    // Without a frame or a notch on this screen nothing changes and no further check is queued.
    if (!edge) return;
    const bool drawn = geometry_.drawn(*frame);
    const MenuBarFit::Decision next =
        MenuBarFit::next(compact, frame->left(), *edge, titleWidth, noRoomAt, drawn, fitMargin);
    if (fitLog())
        qInfo("BonkBell fit: at %.0f, notch ends %.0f, drawn %d, compact %d -> %d", frame->left(), *edge,
              int(drawn), int(compact), int(next.compact));
    fitMargin = next.margin;
    // The margin and the recorded position are stored even when compact does not change.
    noRoomAt = next.noRoomAt;
    if (next.compact == compact) return;
    compact = next.compact;
    // The retry clock starts when the item turns compact.
    if (compact) compactSince = clock_.now();
    // Redraws in the new mode, which queues another check of the result.
    refreshMenuTotal();
}

void StatusItem::retryFullMenuItem() {
    if (fitLog()) qInfo("BonkBell fit: retry the full item");
    fitMargin = 2;
    noRoomAt.reset();
    // When the item was not compact, only the state is reset and nothing is redrawn.
    if (!compact) return;
    compact = false;
    refreshMenuTotal();
}
