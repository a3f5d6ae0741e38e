/*
 * Collects what the money card needs from its model into MoneyCardFacts, then builds a
 * MoneyCardFace of ready texts and values from those facts and the card's choice.
 * MoneyCardFacts::of is the only step that reads the model. MoneyCardFace::of builds the header,
 * three tiles and the chart from the facts alone, using currencyFor to settle the shown currency.
 * The hover helpers find the point under the pointer and read its amount, and MoneyCardFace::of
 * reuses them to test for sales.
 */
#include "MoneyCardFace.h"

#include <cmath>

#include "businessdirectory/BusinessDirectory.h"
#include "money/MoneyCardModel.h"

// Copies the points, current amounts and history note of every series, keyed by series, so
// building the face never touches the model again.
MoneyCardFacts MoneyCardFacts::of(const MoneyCardModel& model) {
    MoneyCardFacts facts;
    facts.hasContent = model.hasContent();
    facts.currencies = model.currencies();
    facts.emptyStateLines = model.emptyStateLines();
    facts.permissionProblems = model.permissionProblems();
    facts.scopeName = model.scopeName();
    const BusinessDirectory& directory = model.businesses();
    for (const BusinessProfile& business : directory.businesses()) facts.businesses.append({business.id, business.name});
    facts.selectedBusinessID = directory.selectedBusinessID();
    facts.canEdit = directory.canEdit();
    for (const MoneyCardSeries series : MoneyCardSeries::allCases()) {
        facts.points.insert(series, model.points(series));
        facts.current.insert(series, model.current(series));
        facts.historyNotes.insert(series, model.historyNote(series));
    }
    return facts;
}

namespace MoneyCardHover {

// Linear scan. The strict less-than keeps the first of equally near points: with points on days 1
// and 3 and at = 2, the result is index 0. An empty list gives nullopt.
std::optional<qsizetype> nearest(const QList<MoneyPoint>& points, Instant at) {
    std::optional<qsizetype> best;
    double bestDistance = 0;
    for (qsizetype i = 0; i < points.size(); ++i) {
        const double distance = std::fabs(points[i].day - at);
        if (!best || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

Decimal amount(const MoneyPoint& point, const QString& currency) {
    return point.amounts.value(currency, Decimal());
}

} // namespace MoneyCardHover

namespace {

using Face = MoneyCardFace;

// A change line is marked negative only by a leading '-', so "-4%" is flagged and "+4%" is not.
Face::Line line(const QString& text) { return {text, text.startsWith(QLatin1Char('-'))}; }

// With fewer than two businesses there is only a title. Otherwise choices and ids stay parallel,
// with "All businesses" and a nullopt id at index 0.
Face::Header headerOf(const MoneyCardFacts& facts) {
    Face::Header h;
    if (facts.businesses.size() < 2) {
        h.title = facts.scopeName;
        return h;
    }
    h.choices.append(QStringLiteral("All businesses"));
    h.ids.append(std::nullopt);
    for (const MoneyCardFacts::Business& business : facts.businesses) {
        // Before the append, choices.size() is this business's index in the picker: the k-th
        // business lands at k + 1. When no id matches, or nothing is selected, chosen stays 0,
        // which is "All businesses".
        if (facts.selectedBusinessID == business.id) h.chosen = int(h.choices.size());
        h.choices.append(business.name);
        h.ids.append(business.id);
    }
    h.enabled = facts.canEdit;
    return h;
}

// The amounts list every currency in the series' current map, in key order. Change lines need a
// shown currency, and the all-time tile never gets the since-yesterday line.
Face::Tile tile(const MoneyCardFacts& facts, MoneyCardSeries series, const std::optional<QString>& currency,
                const MoneyText& money) {
    Face::Tile t{series.title(), {}, {}};
    if (const auto map = facts.current.value(series); map && !map->isEmpty()) {
        // CurrencyAmounts is ordered by code.
        for (auto it = map->cbegin(); it != map->cend(); ++it) t.amounts.append(money(it.value(), it.key()));
    }
    if (!currency) return t;
    const QList<MoneyPoint> points = facts.points.value(series);
    if (const auto text = MoneyCardMath::changeText(MoneyCardMath::change(points, *currency))) t.changes.append(line(*text));
    if (series != MoneyCardSeries::allTime)
        if (const auto text = MoneyCardMath::yesterdayText(MoneyCardMath::changeSinceYesterday(points, *currency)))
            t.changes.append(line(*text));
    return t;
}

} // namespace

// An empty card gets only the header and its empty-state lines. The three tiles are always MRR,
// ARR and all-time, whatever series is chosen. A currency picker appears only with two or more
// currencies.
MoneyCardFace MoneyCardFace::of(const MoneyCardFacts& facts, const MoneyCardChoice& choice, const MoneyText& money,
                                const QString& locale, const Calendar& calendar) {
    Face face;
    face.header = headerOf(facts);
    face.hasContent = facts.hasContent;
    if (!facts.hasContent) {
        face.emptyLines = facts.emptyStateLines;
        return face;
    }
    const MoneyCardSeries series = choice.series;
    const bool daily = series == MoneyCardSeries::dailySales;
    const std::optional<QString> currency = currencyFor(facts, choice);
    face.shownCurrency = currency;
    for (const MoneyCardSeries s : {MoneyCardSeries::mrr, MoneyCardSeries::arr, MoneyCardSeries::allTime})
        face.tiles.append(tile(facts, s, currency, money));
    if (facts.currencies.size() >= 2) face.currencyChoices = facts.currencies;

    const QList<MoneyPoint> points = facts.points.value(series);
    const std::optional<CurrencyAmounts> current = facts.current.value(series);

    // The read-out takes the first case that applies: a hovered point with a currency gives its
    // day and amount; a non-daily series gives the period label; daily sales give the label, plus
    // the since-yesterday change when a currency and a change exist.
    if (choice.hovered && currency) {
        face.readOut = MoneyCardMath::monthDayText(choice.hovered->day, locale, calendar) + QStringLiteral(" \u00b7 ") +
                       money(MoneyCardHover::amount(*choice.hovered, *currency), *currency);
    } else if (!daily) {
        face.readOut = lastMonthsLine;
    } else {
        face.readOut = lastMonthsByDayLine;
        if (currency)
            if (const auto text =
                    MoneyCardMath::yesterdayText(MoneyCardMath::changeSinceYesterday(points, *currency)))
                face.readOut += QStringLiteral(" \u00b7 ") + *text;
    }

    // Daily sales chart as bars whenever a currency is shown, unless no point exceeds zero; other
    // series need at least two points. Otherwise one current value becomes the big figure. For
    // example, MRR with one point and current {"USD": 10} shows "USD 10" as a figure.
    if (currency && (daily || points.size() >= 2)) {
        const bool anySale = std::any_of(points.cbegin(), points.cend(), [&currency](const MoneyPoint& p) {
            return MoneyCardHover::amount(p, *currency) > Decimal();
        });
        if (daily && !anySale) {
            face.chart = Chart::placeholder;
            face.chartText = noSalesLine;
        } else {
            face.chart = Chart::chart;
            face.bars = daily;
            face.points = points;
        }
    } else if (currency && current && current->contains(*currency)) {
        face.chart = Chart::figure;
        face.chartText = money(current->value(*currency), *currency);
    } else {
        face.chart = Chart::placeholder;
        face.chartText = daily ? noSalesLine : nothingToChartLine;
    }

    face.rangeText = MoneyCardMath::rangeText(points, locale, calendar);
    face.historyNote = facts.historyNotes.value(series);
    face.permissionProblems = facts.permissionProblems;
    return face;
}

// A code counts as having values when the current map holds it or any point carries it, even at
// zero. Example: currencies [EUR, USD], chosen USD, but the series only has EUR entries, so the
// result is EUR. If no code has values, the ruled code is returned unchanged.
std::optional<QString> MoneyCardFace::currencyFor(const MoneyCardFacts& facts, const MoneyCardChoice& choice) {
    const std::optional<QString> ruled = MoneyCardMath::pickCurrency(facts.currencies, choice.chosenCurrency);
    const std::optional<CurrencyAmounts> current = facts.current.value(choice.series);
    const QList<MoneyPoint> points = facts.points.value(choice.series);
    const auto hasValues = [&](const QString& code) {
        if (current && current->contains(code)) return true;
        return std::any_of(points.cbegin(), points.cend(),
                           [&code](const MoneyPoint& p) { return p.amounts.contains(code); });
    };
    if (!ruled || hasValues(*ruled)) return ruled;
    // The card's currencies are in ascending text order already.
    for (const QString& code : facts.currencies)
        if (hasValues(code)) return code;
    return ruled;
}
