/*
 * Reads and writes each source's stored revenue or recurring figures and sums them across sources.
 * readCommon and writeCommon handle the id, name, coverage, message, fetch time and project fields
 * that both source kinds share, and each kind adds its own totals or MRR. Strict totals exist only
 * for a complete snapshot: at least one complete source, and the rest excluded. The known totals
 * sum what was read under looser rules. The small value classes map their cases to the raw strings
 * used in storage and to titles.
 */
#include "revenue/RevenueSnapshot.h"

#include <QDate>
#include <QHash>

#include <nlohmann/json.hpp>

#include "base/DecodingError.h"
#include "revenue/RevenueJson.h"

using json = nlohmann::json;

namespace {

bool isCompleteOrStale(RevenueCoverage c) { return c == RevenueCoverage::complete || c == RevenueCoverage::stale; }

// Shared by both snapshot kinds: not empty, one complete, the rest complete or excluded.
template <typename Source> bool allComplete(const QList<Source>& sources) {
    // An empty list never sets the flag and so is not complete. [complete, excluded] gives true,
    // [complete, stale] gives false and [excluded] gives false.
    bool anyComplete = false;
    for (const auto& s : sources) {
        if (s.coverage == RevenueCoverage::complete) anyComplete = true;
        else if (s.coverage != RevenueCoverage::excluded) return false;
    }
    return anyComplete;
}

std::optional<QString> optionalText(const json& object, const char* key) {
    // A present member is passed to RevenueJson::text with its key, so the key appears in any
    // error that reader reports.
    if (const json* v = RevenueJson::member(object, key)) return RevenueJson::text(*v, key);
    return std::nullopt;
}

std::optional<Instant> optionalInstant(const json& object, const char* key) {
    if (const json* v = RevenueJson::member(object, key)) return RevenueJson::instantValue(*v, key);
    return std::nullopt;
}

void putText(json& object, const char* key, const std::optional<QString>& value) {
    // An absent value writes no member at all, so a round trip through fromJSON gives nullopt
    // back.
    if (value) object[key] = value->toStdString();
}

void putInstant(json& object, const char* key, const std::optional<Instant>& value) {
    if (value) object[key] = RevenueJson::instant(*value);
}

RevenueCoverage coverageOf(const json& object) {
    const QString raw = RevenueJson::text(RevenueJson::requiredMember(object, "coverage"), "coverage");
    // An unrecognised coverage string fails the whole entry as corrupted data instead of falling
    // back to a default case.
    const auto coverage = RevenueCoverage::fromRaw(raw);
    if (!coverage)
        throw DecodingError(DecodingError::Kind::dataCorrupted, "\"coverage\" is not a known coverage");
    return *coverage;
}

// Reads the fields both source kinds share.
template <typename Source> Source readCommon(const json& value) {
    // Checked first, so a non-object entry fails before any member lookup.
    RevenueJson::requireObject(value, "source");
    Source s;
    s.id = RevenueJson::text(RevenueJson::requiredMember(value, "id"), "id");
    s.name = RevenueJson::text(RevenueJson::requiredMember(value, "name"), "name");
    s.coverage = coverageOf(value);
    s.message = optionalText(value, "message");
    s.fetchedAt = optionalInstant(value, "fetchedAt");
    s.sourceProjectID = optionalText(value, "sourceProjectID");
    return s;
}

template <typename Source> json writeCommon(const Source& s) {
    // These three are always written, matching the three members readCommon requires.
    json object = {{"id", s.id.toStdString()}, {"name", s.name.toStdString()}, {"coverage", s.coverage.rawValue().toStdString()}};
    putText(object, "message", s.message);
    putInstant(object, "fetchedAt", s.fetchedAt);
    putText(object, "sourceProjectID", s.sourceProjectID);
    return object;
}

} // namespace

// MARK: - Coverage

const QList<RevenueCoverage>& RevenueCoverage::allCases() {
    // fromRaw searches this list, so a case left out here could never be read back.
    static const QList<RevenueCoverage> all = {complete, unsupported, unavailable, stale, excluded};
    return all;
}

std::optional<RevenueCoverage> RevenueCoverage::fromRaw(const QString& raw) { return caseWithRawValue(allCases(), raw); }

QString RevenueCoverage::rawValue() const {
    switch (v_) {
    case complete: return QStringLiteral("complete");
    case unsupported: return QStringLiteral("unsupported");
    case unavailable: return QStringLiteral("unavailable");
    case stale: return QStringLiteral("stale");
    case excluded: return QStringLiteral("excluded");
    }
    // Reached only for a value outside the enum, and gives empty text.
    return {};
}

// MARK: - Source entries

RevenueSourceSnapshot RevenueSourceSnapshot::fromJSON(const json& value) {
    auto s = readCommon<RevenueSourceSnapshot>(value);
    // dailySeries, localDailySeries and salesHistory are neither read here nor written by toJSON,
    // so they stay unset after decoding.
    if (const json* totals = RevenueJson::member(value, "totals")) s.totals = RevenuePeriodTotals::fromJSON(*totals);
    s.currencyNote = optionalText(value, "currencyNote");
    return s;
}

json RevenueSourceSnapshot::toJSON() const {
    json object = writeCommon(*this);
    if (totals) object["totals"] = totals->toJSON();
    putText(object, "currencyNote", currencyNote);
    return object;
}

RecurringSourceSnapshot RecurringSourceSnapshot::fromJSON(const json& value) {
    auto s = readCommon<RecurringSourceSnapshot>(value);
    if (const json* mrr = RevenueJson::member(value, "mrr")) s.mrr = RevenueAmounts::fromJSON(*mrr, "mrr");
    return s;
}

json RecurringSourceSnapshot::toJSON() const {
    json object = writeCommon(*this);
    if (mrr) object["mrr"] = RevenueAmounts::toJSON(*mrr);
    return object;
}

QString RevenueSalesHistory::dayKey(qint64 julianDay) {
    const QDate date = QDate::fromJulianDay(julianDay);
    // Zero-padded. For example, Julian day 2451545 gives "2000-01-01".
    return QString::asprintf("%04d-%02d-%02d", date.year(), date.month(), date.day());
}

// MARK: - History aggregates

bool RevenueSnapshot::isComplete() const { return allComplete(sources); }

std::optional<CurrencyAmounts> RevenueSnapshot::totals(RevenuePeriod period) const {
    // Once the snapshot is complete, every source that is not excluded is complete, and each must
    // carry this period or the whole total is withheld.
    if (!isComplete()) return std::nullopt;
    CurrencyAmounts sum;
    for (const auto& s : sources) {
        if (s.coverage == RevenueCoverage::excluded) continue;
        if (!s.totals || !(*s.totals)[period]) return std::nullopt;
        RevenueAmounts::addInto(sum, *(*s.totals)[period]);
    }
    return sum;
}

std::optional<CurrencyAmounts> RevenueSnapshot::knownTotals(RevenuePeriod period) const {
    // Counts only complete sources. Unsupported, unavailable and excluded ones are skipped, but a
    // single stale source withholds the total. [complete with 5 USD, unsupported] gives 5 USD,
    // while [complete, stale] gives nullopt.
    bool any = false;
    CurrencyAmounts sum;
    for (const auto& s : sources) {
        if (!isCompleteOrStale(s.coverage)) continue;
        // Saved figures never make up a period total.
        if (s.coverage == RevenueCoverage::stale) return std::nullopt;
        if (!s.totals || !(*s.totals)[period]) return std::nullopt;
        RevenueAmounts::addInto(sum, *(*s.totals)[period]);
        any = true;
    }
    // When nothing was counted, the result is nullopt rather than an empty sum.
    if (!any) return std::nullopt;
    return sum;
}

QList<RevenueSourceSnapshot> RevenueSnapshot::lastKnownAllTimeSources() const {
    QList<RevenueSourceSnapshot> result;
    for (const auto& s : sources)
        if (isCompleteOrStale(s.coverage) && s.totals && s.totals->allTime) result.append(s);
    return result;
}

std::optional<CurrencyAmounts> RevenueSnapshot::lastKnownAllTime() const {
    const auto known = lastKnownAllTimeSources();
    // No such source gives nullopt instead of a zero total.
    if (known.isEmpty()) return std::nullopt;
    CurrencyAmounts sum;
    for (const auto& s : known) RevenueAmounts::addInto(sum, *s.totals->allTime);
    return sum;
}

std::optional<Instant> RevenueSnapshot::lastKnownAllTimeCheckedAt() const {
    std::optional<Instant> earliest;
    for (const auto& s : lastKnownAllTimeSources())
        if (s.fetchedAt && (!earliest || *s.fetchedAt < *earliest)) earliest = s.fetchedAt;
    return earliest;
}

// MARK: - Recurring

const QList<RecurringMetric>& RecurringMetric::allCases() {
    static const QList<RecurringMetric> all = {mrr, arr};
    return all;
}

QString RecurringMetric::rawValue() const { return v_ == mrr ? QStringLiteral("mrr") : QStringLiteral("arr"); }
QString RecurringMetric::title() const { return rawValue().toUpper(); }
QString RecurringMetric::unit() const { return v_ == mrr ? QStringLiteral("per month") : QStringLiteral("per year"); }
// Applied to the monthly amount when summing, so 100 USD of MRR gives 1200 USD of ARR.
Decimal RecurringMetric::factor() const { return v_ == mrr ? 1 : 12; }

bool RecurringSnapshot::isComplete() const { return allComplete(sources); }

std::optional<CurrencyAmounts> RecurringSnapshot::totals(RecurringMetric metric) const {
    if (!isComplete()) return std::nullopt;
    CurrencyAmounts sum;
    for (const auto& s : sources) {
        if (s.coverage == RevenueCoverage::excluded) continue;
        // After the completeness check every counted source is complete, yet one without MRR still
        // withholds the total.
        if (!s.mrr) return std::nullopt;
        RevenueAmounts::addInto(sum, *s.mrr, metric.factor());
    }
    return sum;
}

std::optional<CurrencyAmounts> RecurringSnapshot::knownRecurringTotals(RecurringMetric metric) const {
    QHash<QString, int> count;
    // Ids are counted in a first pass so the second pass can drop every entry whose id repeats.
    // Two entries under "a" are both skipped.
    for (const auto& s : sources) ++count[s.id];
    bool any = false;
    CurrencyAmounts sum;
    for (const auto& s : sources) {
        // Two entries under one id cannot both be right, so neither counts.
        if (count.value(s.id) != 1 || !isCompleteOrStale(s.coverage) || !s.mrr) continue;
        // Stale entries count here, and an entry that is unsupported or unavailable is simply left
        // out.
        RevenueAmounts::addInto(sum, *s.mrr, metric.factor());
        any = true;
    }
    if (!any) return std::nullopt;
    return sum;
}

bool RecurringSnapshot::knownRecurringIsPartial() const {
    // True when the snapshot is incomplete, when any id repeats, or when a source that is not
    // excluded lacks MRR. Otherwise false.
    if (!isComplete()) return true;
    QHash<QString, int> count;
    for (const auto& s : sources)
        if (++count[s.id] > 1) return true;
    for (const auto& s : sources)
        if (s.coverage != RevenueCoverage::excluded && !s.mrr) return true;
    return false;
}

// MARK: - Share metric

const QList<RevenueShareMetric>& RevenueShareMetric::allCases() {
    // fromRaw searches this list in this order.
    static const QList<RevenueShareMetric> all = {today, week, month, allTime, mrr, arr};
    return all;
}

std::optional<RevenueShareMetric> RevenueShareMetric::fromRaw(const QString& raw) {
    return caseWithRawValue(allCases(), raw);
}

QString RevenueShareMetric::rawValue() const {
    // period() is empty only for mrr and arr, for which recurring() is always set, so the
    // dereference below has a value.
    if (const auto p = period()) return p->rawValue();
    return recurring()->rawValue();
}

std::optional<RevenuePeriod> RevenueShareMetric::period() const {
    // The four period cases map one to one onto RevenuePeriod, and the recurring ones fall through
    // to nullopt.
    switch (v_) {
    case today: return RevenuePeriod::today;
    case week: return RevenuePeriod::week;
    case month: return RevenuePeriod::month;
    case allTime: return RevenuePeriod::allTime;
    case mrr:
    case arr: break;
    }
    return std::nullopt;
}

std::optional<RecurringMetric> RevenueShareMetric::recurring() const {
    if (v_ == mrr) return RecurringMetric::mrr;
    if (v_ == arr) return RecurringMetric::arr;
    return std::nullopt;
}

QString RevenueShareMetric::title() const {
    // Titles come from the period or recurring metric, so "mrr" shows as "MRR".
    if (const auto p = period()) return p->title();
    return recurring()->title();
}
