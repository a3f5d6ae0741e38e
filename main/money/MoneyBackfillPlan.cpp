/*
 * Decides which revenue connections are due for a one-time read of past MRR, and implements the
 * RevenueCat reader for that MRR. pending turns each Stripe or RevenueCat connection into a Job,
 * which holds a history key and a configuration text, and keeps it only when the money history
 * says it is due. RevenueCatMRRBackfill::load checks the project id and the stores, then builds a
 * single daily chart request over the money card's UTC window with a sorted store filter. It
 * awaits the body and hands it to parse. parse decodes the reply through the PastMRRReply helpers,
 * confirms it is a non-negative daily MRR chart in the requested currency, and returns one amount
 * per UTC day key.
 */
#include "money/MoneyBackfillPlan.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/JsonText.h"
#include "money/MoneyCardMath.h"
#include "money/PastMRRRequest.h"
#include "money/StripeMRRBackfill.h"
#include "net/JsonRequest.h"
#include "revenue/RevenueHistoryError.h"

namespace MoneyBackfillPlan {

// Each connection yields at most one job. A Stripe job keys history by the connection id alone and
// uses one shared configuration. A RevenueCat job keys history by connection id plus project id,
// so a different project is a different history source.
QList<Job> pending(const QList<RevenueConnection>& connections, const MoneyHistory& history, Instant now) {
    QList<Job> jobs;
    for (const RevenueConnection& connection : connections) {
        std::optional<Job> job;
        if (std::holds_alternative<RevenueConnection::Stripe>(connection.kind)) {
            job = Job{connection.id, connection.id, StripeMRRBackfill::configuration, Job::Reader::stripe};
        } else if (const auto* rc = std::get_if<RevenueConnection::RevenueCat>(&connection.kind)) {
            // The connection's own recurringStores() wins; only when it has no value are the
            // stores allowed on the RevenueCat kind used. Because the stores go into the
            // configuration text, changing them changes what shouldBackfill is asked about.
            const QStringList stores = connection.recurringStores().value_or(rc->allowedStores);
            job = Job{connection.id, MoneyHistory::key(connection.id, rc->projectID),
                      RevenueCatMRRBackfill::configuration(connection.revenueCatCurrency, stores),
                      Job::Reader::revenueCat};
        }
        // A job is kept only when the history reports this key and configuration as due at `now`,
        // so the result keeps the connections' order with the not-due ones dropped.
        if (job && history.shouldBackfill(job->historyKey, job->configuration, now)) jobs.append(*job);
    }
    return jobs;
}

} // namespace MoneyBackfillPlan

namespace {

using json = nlohmann::json;

// Every chart failure in parse is reported as invalidData with a fixed sentence; this builds that
// error from UTF-8 text.
RevenueHistoryError failure(const char* sentence) { return RevenueHistoryError::invalidData(QString::fromUtf8(sentence)); }

// Removing duplicates and then sorting gives one canonical order, so the configuration and the
// request filter do not depend on input order. For example,
// {"play_store","app_store","play_store"} becomes {"app_store","play_store"}.
QStringList uniqueSorted(QStringList stores) {
    stores.removeDuplicates();
    std::sort(stores.begin(), stores.end());
    return stores;
}

// Letters, marks and digits of any script, "-" and "_"; never empty.
bool isProjectID(const QString& projectID) {
    if (projectID.isEmpty()) return false;
    // Checked per code point through UCS-4, so a character outside the Basic Multilingual Plane is
    // tested whole, not as two surrogate halves.
    const auto characters = projectID.toUcs4();
    return std::all_of(characters.cbegin(), characters.cend(), [](char32_t c) {
        return c == U'-' || c == U'_' || QChar::isLetterOrNumber(c) || QChar::isMark(c);
    });
}

const QString kUnsupported =
    QStringLiteral("RevenueCat MRR needs a supported project and explicit store filters.");

// The latest second a day key can name (9999-12-31); beyond it a cohort is no day.
constexpr std::int64_t kLastSecond = 253402300799;

// The members of the chart reply this reader checks; anything else of the
// wrong shape makes the reply unreadable.
struct Chart {
    // One chart entry. isMRRChart later requires `value` to be present, not NaN and not negative,
    // and `measure` to be 0.
    struct Value {
        std::int64_t cohort = 0;
        bool incomplete = false;
        std::int64_t measure = 0;
        std::optional<Decimal> value;
    };
    QString object;
    QString currency;
    QString resolution;
    QList<Value> values;
    QList<QPair<QString, QString>> measures; // display name, unit
    QString revenueType;
};

using namespace PastMRRReply;

// Each member is read through the PastMRRReply helpers, which throw on a missing or wrongly typed
// member. parse turns those throws into the "unreadable" failure.
Chart decode(const json& o) {
    Chart chart;
    chart.object = text(required(o, "object"));
    chart.currency = text(required(o, "yaxis_currency"));
    chart.resolution = text(required(o, "resolution"));
    for (const json& v : array(required(o, "values"))) {
        const bool incomplete = boolean(required(v, "incomplete"));
        const json& amount = required(v, "value");
        // An amount must be a JSON number or text that JsonText::exactNumberText accepts. Anything
        // else throws Malformed, which parse reports as unreadable.
        if (!amount.is_number() && !JsonText::exactNumberText(amount)) throw Malformed();
        chart.values.append({integer(required(v, "cohort")), incomplete, integer(required(v, "measure")),
                             Decimal::fromJSON(amount)});
    }
    for (const json& m : array(required(o, "measures")))
        chart.measures.append({text(required(m, "display_name")), text(required(m, "unit"))});
    chart.revenueType = text(required(required(o, "user_selectors"), "revenue_type"));
    // Without an empty report nothing says the store filter was applied.
    const auto report = o.find("unsupported_params");
    // The report counts as empty when unsupported_params is present and is null, an empty array or
    // an empty object. An absent member or any listed parameter throws here. parse rethrows
    // RevenueHistoryError unchanged, so this message reaches the caller.
    const bool emptyReport = report != o.end() && (report->is_null() || ((report->is_array() || report->is_object()) &&
                                                                         report->empty()));
    if (!emptyReport)
        throw RevenueHistoryError::invalidData(
            QStringLiteral("RevenueCat could not apply the MRR filters. Recurring totals were not updated."));
    return chart;
}

// The header fields must match exactly: object "chart_data", the requested currency, day
// resolution, and revenue type "revenue". There must be exactly one measure, MRR in "$". An empty
// values list passes this check.
bool isMRRChart(const Chart& chart, const QString& currency) {
    if (chart.object != QStringLiteral("chart_data") || chart.currency != currency ||
        chart.resolution != QStringLiteral("day") || chart.revenueType != QStringLiteral("revenue"))
        return false;
    if (chart.measures.size() != 1 || chart.measures.first() != qMakePair(QStringLiteral("MRR"), QStringLiteral("$")))
        return false;
    return std::all_of(chart.values.cbegin(), chart.values.cend(), [](const Chart::Value& v) {
        return v.measure == 0 && v.value && !v.value->isNaN() && *v.value >= Decimal();
    });
}

} // namespace

// load refuses any store outside this list before anything is sent.
const QStringList& RevenueCatMRRBackfill::stores() {
    static const QStringList list = {
        QStringLiteral("app_store"), QStringLiteral("play_store"), QStringLiteral("mac_app_store"),
        QStringLiteral("stripe"),    QStringLiteral("amazon"),     QStringLiteral("external"),
        QStringLiteral("rc_billing"), QStringLiteral("roku"),      QStringLiteral("paddle")};
    return list;
}

// The currency stays in front and is not sorted with the stores. Duplicate stores collapse, so
// "USD" with ["app_store","app_store"] gives the same text as "USD" with ["app_store"].
QString RevenueCatMRRBackfill::configuration(const QString& currency, const QStringList& allowedStores) {
    return (QStringList{currency} + uniqueSorted(allowedStores)).join(QLatin1Char(','));
}

RevenueCatMRRBackfill::RevenueCatMRRBackfill(RevenueHTTP::Request request, CancelToken cancel)
    : request_(std::move(request)), cancel_(std::move(cancel)) {}

// A RevenueHistoryError from decode, such as the filter-report error, passes through as is. Any
// other exception becomes the unreadable-chart failure.
QMap<QString, Decimal> RevenueCatMRRBackfill::parse(const QByteArray& body, const QString& currency) {
    Chart chart;
    try {
        chart = decode(PastMRRReply::parse(body));
    } catch (const RevenueHistoryError&) {
        throw;
    } catch (...) {
        throw failure("RevenueCat returned an unreadable MRR chart. Past MRR was not saved.");
    }
    if (!isMRRChart(chart, currency))
        throw failure("RevenueCat returned an unexpected MRR chart. Past MRR was not saved.");
    QMap<QString, Decimal> days;
    for (const Chart::Value& v : chart.values) {
        // The range check runs before the incomplete skip, so even an incomplete entry with a
        // cohort below 0 or past 9999-12-31 fails the whole reply.
        if (v.cohort < 0 || v.cohort > kLastSecond)
            throw failure("RevenueCat returned an invalid MRR day. Past MRR was not saved.");
        if (v.incomplete) continue;
        // The cohort is read as Unix seconds and mapped to its UTC day key.
        const QString day = RevenueWindow::day(Instant::fromUnix(double(v.cohort)));
        // Two complete entries on one day fail the reply rather than one silently replacing the
        // other.
        if (days.contains(day))
            throw failure("RevenueCat repeated a day in its MRR chart. Past MRR was not saved.");
        days.insert(day, *v.value);
    }
    return days;
}

QCoro::Task<QMap<QString, Decimal>> RevenueCatMRRBackfill::load(RevenueKey key, QUrl baseURL, QString projectID,
                                                                QStringList allowedStores, QString currency,
                                                                RevenueWindow window) const {
    // All of this is checked before any request is built. An empty store list, any store not in
    // stores(), or a project id with other characters throws unsupported.
    const bool storesKnown = std::all_of(allowedStores.cbegin(), allowedStores.cend(),
                                         [](const QString& s) { return stores().contains(s); });
    if (!isProjectID(projectID) || allowedStores.isEmpty() || !storesKnown)
        throw RevenueHistoryError::unsupported(kUnsupported);

    // The requested range runs from the first UTC window day, six months before today's UTC day,
    // through today's UTC day. If windowDays is empty, start falls back to end and only one day is
    // asked for.
    const QStringList days = MoneyCardMath::windowDays(window.asOf);
    const QString end = RevenueWindow::day(window.dayStart);
    const QString start = days.isEmpty() ? end : days.first();
    json values = json::array();
    for (const QString& store : uniqueSorted(allowedStores)) values.push_back(store.toStdString());
    json filter = json::array();
    filter.push_back(json{{"name", "store"}, {"values", values}});
    const QString filterText = QString::fromStdString(filter.dump()); // keys sorted: "name" before "values"

    const PastMRRRequest::Query query = {{QStringLiteral("currency"), currency},
                                         {QStringLiteral("end_date"), end},
                                         {QStringLiteral("filters"), filterText},
                                         {QStringLiteral("realtime"), QStringLiteral("true")},
                                         {QStringLiteral("resolution"), QStringLiteral("0")},
                                         {QStringLiteral("selectors"), QStringLiteral("{\"revenue_type\":\"revenue\"}")},
                                         {QStringLiteral("start_date"), start}};
    const QString path = QStringLiteral("v2/projects/") + pathSegment(projectID) + QStringLiteral("/charts/mrr");
    const QNetworkRequest request = PastMRRRequest::get(PastMRRRequest::url(baseURL, path, query, kUnsupported), key);

    const QString forbidden =
        QStringLiteral("RevenueCat MRR needs Charts & metrics: Charts read permission on this key.");
    const QByteArray body = co_await PastMRRRequest::send(request_, request, cancel_, forbidden);
    // parse checks the reply's currency against the one requested here, so a chart in any other
    // currency is rejected.
    co_return parse(body, currency);
}
