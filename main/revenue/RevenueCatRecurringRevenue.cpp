/*
 * Reads one project's current MRR from the RevenueCat MRR chart for a single UTC day. load checks
 * its inputs, builds a query whose start and end dates are both the window's day, sends it through
 * the injected request function and decodes the reply with Chart::from. It accepts the figure only
 * when isMRRChart holds, the one value sits on that day and the summary average matches it
 * exactly. Cancellation is checked just before sending and again once the reply arrives.
 */
#include "revenue/RevenueCatRecurringRevenue.h"

#include <cmath>

#include "revenue/RevenueCatCharts.h"
#include "revenue/RevenueHistoryError.h"
#include "revenue/RevenueReply.h"

using namespace RevenueReply;


RevenueCatRecurringRevenue::Chart RevenueCatRecurringRevenue::Chart::from(const json& value) {
    const json& o = RevenueReply::object(value, "chart");
    // The filter report is looked for first: without it nothing says the
    // store filter was applied.
    if (!o.contains("unsupported_params")) throw invalid("RevenueCat omitted MRR filter validation.");
    Chart chart;
    chart.object = textAt(o, "object");
    chart.yaxis_currency = textAt(o, "yaxis_currency");
    chart.resolution = textAt(o, "resolution");
    // Each value must be an object carrying cohort, incomplete, measure and a numeric value; any
    // missing or mistyped field fails the whole reply.
    for (const json& v : array(required(o, "values"), "values")) {
        const json& vo = RevenueReply::object(v, "values");
        chart.values.append({integerAt(vo, "cohort"), boolAt(vo, "incomplete"), integerAt(vo, "measure"),
                             number(required(vo, "value"), "value")});
    }
    const json& summary = RevenueReply::object(required(o, "summary"), "summary");
    // Every entry of summary.average is parsed as a number, not only "MRR", so one non-numeric
    // entry fails the reply.
    for (const auto& [name, amount] : RevenueReply::object(required(summary, "average"), "average").items())
        chart.summaryAverage.insert(QString::fromStdString(name), number(amount, "average"));
    for (const json& m : array(required(o, "measures"), "measures")) {
        const json& mo = RevenueReply::object(m, "measures");
        chart.measures.append({textAt(mo, "display_name"), textAt(mo, "unit")});
    }
    chart.revenueType = textAt(RevenueReply::object(required(o, "user_selectors"), "user_selectors"), "revenue_type");
    // The report's content is judged only after every other field has decoded, so a reply that is
    // both malformed and unfiltered fails as a decoding error.
    if (!RevenueCatCharts::isEmptyReport(o.at("unsupported_params")))
        throw invalid("RevenueCat could not apply the MRR filters. Recurring totals were not updated.");
    return chart;
}

RevenueCatRecurringRevenue::RevenueCatRecurringRevenue(RevenueHTTP::Request request, CancelToken cancel)
    : request_(std::move(request)), cancel_(std::move(cancel)) {}

QString RevenueCatRecurringRevenue::filterText(const QStringList& stores) {
    return RevenueCatCharts::compact(json::array({RevenueCatCharts::storeFilter(stores)}));
}

bool RevenueCatRecurringRevenue::isMRRChart(const Chart& chart, const QString& currency) {
    if (chart.object != QStringLiteral("chart_data") || chart.yaxis_currency != currency ||
        chart.resolution != QStringLiteral("day") || chart.revenueType != QStringLiteral("revenue"))
        return false;
    if (chart.measures.size() != 1 || chart.measures.first().display_name != QStringLiteral("MRR") ||
        chart.measures.first().unit != QStringLiteral("$"))
        return false;
    // An empty value list passes this test; load separately demands exactly one value.
    for (const Chart::Value& v : chart.values)
        if (v.measure != 0 || v.value.isNaN() || v.value < Decimal()) return false;
    return true;
}

QCoro::Task<CurrencyAmounts> RevenueCatRecurringRevenue::load(RevenueKey key, QUrl baseURL, QString projectID,
                                                              QStringList allowedStores, RevenueWindow window,
                                                              QString currency) const {
    // All three inputs are checked before any request is built or sent.
    if (!RevenueCatCharts::isProjectID(projectID) || !RevenueCatCharts::areSupportedStores(allowedStores) ||
        !RevenueCatCharts::currencies().contains(currency))
        throw RevenueHistoryError::unsupported(
            QStringLiteral("RevenueCat MRR needs a supported project, currency and explicit store filters."));
    // The same day string is used as both start_date and end_date, so the chart covers that single
    // day.
    const QString day = RevenueWindow::day(window.dayStart);
    const QueryItems query = {{QStringLiteral("currency"), currency},
                              {QStringLiteral("end_date"), day},
                              {QStringLiteral("filters"), filterText(allowedStores)},
                              {QStringLiteral("realtime"), QStringLiteral("true")},
                              {QStringLiteral("resolution"), QStringLiteral("0")},
                              {QStringLiteral("selectors"), RevenueCatCharts::selectorText()},
                              {QStringLiteral("start_date"), day}};
    const QUrl url = RevenueReply::url(baseURL, RevenueCatCharts::chartPath(projectID, QStringLiteral("mrr")), query);

    // Checking here stops a run that is no longer current before it sends anything.
    checkCancelled(cancel_);
    QByteArray body;
    try {
        body = co_await request_(RevenueReply::get(url, key));
    } catch (const RevenueHistoryError& e) {
        // A forbidden reply is replaced by a sentence naming the permission the key lacks; every
        // other error passes through unchanged.
        if (isForbidden(e))
            throw invalid("RevenueCat MRR needs Charts & metrics: Charts read permission on this key.");
        throw;
    }
    // Checking again after the await keeps a run that was cancelled while waiting from decoding a
    // reply or returning a result.
    checkCancelled(cancel_);
    const Chart chart = Chart::from(parse(body));

    // The window's day start is floored to whole Unix seconds to compare with the cohort. For
    // example, 1700006400.0 gives 1700006400.
    const auto dayStart = std::int64_t(std::floor(window.dayStart.unix()));
    // The single value must also stay a number when multiplied by 12, and the summary's "MRR"
    // average must equal it exactly, not just approximately.
    const bool accepted = isMRRChart(chart, currency) && chart.values.size() == 1 &&
                          chart.values.first().cohort == dayStart &&
                          !(chart.values.first().value * Decimal(12)).isNaN() &&
                          chart.summaryAverage.contains(QStringLiteral("MRR")) &&
                          chart.summaryAverage.value(QStringLiteral("MRR")) == chart.values.first().value;
    if (!accepted)
        throw invalid("RevenueCat returned incomplete or unexpected current MRR. Recurring totals were not updated.");
    // The result holds only the asked currency.
    co_return CurrencyAmounts{{currency, chart.values.first().value}};
}
