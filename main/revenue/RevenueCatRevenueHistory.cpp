/*
 * Reads one project's revenue totals for the day, week, month and all time from the RevenueCat
 * revenue chart. load checks the currency, project and stores. It then sends one total-aggregate
 * query for each distinct start day, every query ending today, and decodes each reply with
 * revenueOf. Each total is kept in a map by start day, and the four period totals are looked up
 * from that map, so periods that share a start day reuse one request.
 */
#include "revenue/RevenueCatRevenueHistory.h"

#include <QMap>

#include "revenue/RevenueCatCharts.h"
#include "revenue/RevenueHistoryError.h"
#include "revenue/RevenueReply.h"

using namespace RevenueReply;

namespace {

// The summary total "Revenue" of a reply that is the revenue chart in the
// asked currency; throws for any other reply.
Decimal revenueOf(const json& chart, const QString& currency) {
    // Every field is read before any content check, so a reply of the wrong shape fails as a
    // decoding error before the sentences below.
    const QString objectName = textAt(chart, "object");
    const QString axis = textAt(chart, "yaxis_currency");
    const json& summary = object(required(chart, "summary"), "summary");
    const json& total = object(required(summary, "total"), "total");
    std::optional<Decimal> revenue;
    // Every total entry must be numeric even when it is not "Revenue", so one bad entry fails the
    // reply.
    for (const auto& [name, value] : total.items()) {
        const Decimal amount = number(value, "total");
        if (name == "Revenue") revenue = amount;
    }
    // Unlike the MRR reader, an absent report is accepted here; only a present, non-empty one
    // fails.
    if (const json* report = optional(chart, "unsupported_params"); report && !RevenueCatCharts::isEmptyReport(*report))
        throw invalid("RevenueCat could not apply the history filters. Totals were not updated.");
    const json& selectors = object(required(chart, "user_selectors"), "user_selectors");
    const QString revenueType = textAt(selectors, "revenue_type");

    if (objectName != QStringLiteral("chart_data") || axis != currency || revenueType != QStringLiteral("revenue") ||
        !revenue || revenue->isNaN())
        throw invalid("RevenueCat returned incomplete or unexpected revenue totals.");
    return *revenue;
}

} // namespace

RevenueCatRevenueHistory::RevenueCatRevenueHistory(RevenueHTTP::Request request, CancelToken cancel)
    : request_(std::move(request)), cancel_(std::move(cancel)) {}

QString RevenueCatRevenueHistory::filterText(const QStringList& stores) {
    // Both channel values are sent so that subscriptions and one-time purchases are counted
    // together.
    json channels = {{"name", "channel"}, {"values", {"Subscriptions", "One-Time Purchases"}}};
    return RevenueCatCharts::compact(json::array({RevenueCatCharts::storeFilter(stores), std::move(channels)}));
}

QCoro::Task<RevenuePeriodTotals> RevenueCatRevenueHistory::load(RevenueKey key, QUrl baseURL, QString projectID,
                                                                QStringList allowedStores, RevenueWindow window,
                                                                QString currency) const {
    // The currency is checked on its own so the user sees a sentence about the currency.
    if (!RevenueCatCharts::currencies().contains(currency))
        throw RevenueHistoryError::unsupported(QStringLiteral("Choose a supported RevenueCat reporting currency."));
    if (!RevenueCatCharts::isProjectID(projectID) || !RevenueCatCharts::areSupportedStores(allowedStores))
        throw RevenueHistoryError::unsupported(
            QStringLiteral("RevenueCat needs a valid project and explicit supported store filters."));

    const QString filters = filterText(allowedStores);
    const QString endDay = RevenueWindow::day(window.dayStart);
    // The last start, 1970-01-01, gives the all-time total. On a month's first day, dayStart and
    // monthStart yield the same string, so that start is requested once.
    const QString starts[] = {RevenueWindow::day(window.dayStart), RevenueWindow::day(window.weekStart),
                              RevenueWindow::day(window.monthStart), QStringLiteral("1970-01-01")};
    // The chart address is built once without a query; each request reuses it with an empty path
    // and its own query.
    const QUrl chartURL = RevenueReply::url(baseURL, RevenueCatCharts::chartPath(projectID, QStringLiteral("revenue")), {});

    QMap<QString, Decimal> read;
    for (const QString& start : starts) {
        // A start already read is skipped.
        if (read.contains(start)) continue;
        checkCancelled(cancel_);
        const QueryItems query = {{QStringLiteral("aggregate"), QStringLiteral("total")},
                                  {QStringLiteral("currency"), currency},
                                  {QStringLiteral("end_date"), endDay},
                                  {QStringLiteral("filters"), filters},
                                  {QStringLiteral("realtime"), QStringLiteral("true")},
                                  {QStringLiteral("resolution"), QStringLiteral("0")},
                                  {QStringLiteral("selectors"), RevenueCatCharts::selectorText()},
                                  {QStringLiteral("start_date"), start}};
        QByteArray body;
        try {
            body = co_await request_(RevenueReply::get(RevenueReply::url(chartURL, QString(), query), key));
        } catch (const RevenueHistoryError& e) {
            if (isForbidden(e))
                throw invalid("RevenueCat history needs Charts & metrics: Charts read permission on this key.");
            throw;
        }
        checkCancelled(cancel_);
        // A total is stored only after its reply decodes; any failure ends the whole load, so no
        // partial totals are returned.
        read.insert(start, revenueOf(parse(body), currency));
    }

    // By this point every start is in the map, so value() always finds an entry.
    auto one = [&](const QString& start) { return CurrencyAmounts{{currency, read.value(start)}}; };
    co_return RevenuePeriodTotals{one(starts[0]), one(starts[1]), one(starts[2]), one(starts[3])};
}
