/*
 * Keeps the money card's per-source history and turns it into one JSON document and back. Live MRR
 * and all-time values arrive one day at a time through record(). Backfilled series arrive through
 * backfill() and replaceSeries(), and days() merges both kinds for reading. One table of series
 * keys drives sourceJSON() and sourceFromJSON(), so a series is read back under the key it was
 * written with. Each mutator reaches its entry through sources[source], which creates an empty
 * Source on first use, and only load() and save() touch storage.
 */
#include "money/MoneyHistory.h"

#include <algorithm>
#include <exception>

#include "base/DecodingError.h"
#include "base/Log.h"
#include "revenue/RevenueCacheStorage.h"
#include "revenue/RevenueJson.h"

using json = nlohmann::json;

namespace {

// The stored series keys, in the source's field order.
struct SeriesField {
    const char* key;
    DailySeries MoneyHistory::Source::*series;
};
// Member pointers let a single loop write and read all five series, so adding an entry here adds
// it in both directions.
constexpr SeriesField kSeriesFields[] = {
    {"mrr", &MoneyHistory::Source::mrr},
    {"allTime", &MoneyHistory::Source::allTime},
    {"backfilledMRR", &MoneyHistory::Source::backfilledMRR},
    {"backfilledAllTime", &MoneyHistory::Source::backfilledAllTime},
    {"dailySales", &MoneyHistory::Source::dailySales},
};

// Each day key becomes a member name exactly as it stands, with that day's amounts as its value.
json seriesJSON(const DailySeries& days) {
    json object = json::object();
    for (auto it = days.cbegin(); it != days.cend(); ++it)
        object[it.key().toStdString()] = RevenueAmounts::toJSON(it.value());
    return object;
}

// The series must be a JSON object; each member name is taken as a day key unchecked, and the name
// also labels errors in its amounts.
DailySeries seriesFromJSON(const json& value, const char* what) {
    RevenueJson::requireObject(value, what);
    DailySeries days;
    for (const auto& [day, amounts] : value.items())
        days.insert(QString::fromStdString(day), RevenueAmounts::fromJSON(amounts, day.c_str()));
    return days;
}

// An absent member gives none; a present one is read through RevenueJson::text under the key's
// name.
std::optional<QString> optionalText(const json& object, const char* key) {
    if (const json* value = RevenueJson::member(object, key)) return RevenueJson::text(*value, key);
    return std::nullopt;
}

// Empty series and absent marks are left out of the object, and decoding gives them back as empty
// series and none.
json sourceJSON(const MoneyHistory::Source& source) {
    json object = json::object();
    for (const auto& field : kSeriesFields)
        if (!(source.*field.series).isEmpty()) object[field.key] = seriesJSON(source.*field.series);
    if (source.backfilled) object["backfilled"] = source.backfilled->toStdString();
    if (source.backfilledMRRFrom) object["backfilledMRRFrom"] = source.backfilledMRRFrom->toStdString();
    if (const auto& attempt = source.backfillAttempt) {
        json a = json::object();
        a["configuration"] = attempt->configuration.toStdString();
        a["at"] = RevenueJson::instant(attempt->at);
        if (attempt->reason) a["reason"] = attempt->reason->toStdString();
        object["backfillAttempt"] = std::move(a);
    }
    return object;
}

// Every series and mark may be missing from the document; a backfillAttempt, when present, must be
// an object with configuration and at, while its reason may be missing.
MoneyHistory::Source sourceFromJSON(const json& value, const char* what) {
    RevenueJson::requireObject(value, what);
    MoneyHistory::Source source;
    for (const auto& field : kSeriesFields)
        if (const json* series = RevenueJson::member(value, field.key))
            source.*field.series = seriesFromJSON(*series, field.key);
    source.backfilled = optionalText(value, "backfilled");
    source.backfilledMRRFrom = optionalText(value, "backfilledMRRFrom");
    if (const json* a = RevenueJson::member(value, "backfillAttempt")) {
        RevenueJson::requireObject(*a, "backfillAttempt");
        source.backfillAttempt = MoneyHistory::BackfillAttempt{
            RevenueJson::text(RevenueJson::requiredMember(*a, "configuration"), "configuration"),
            RevenueJson::instantValue(RevenueJson::requiredMember(*a, "at"), "at"), optionalText(*a, "reason")};
    }
    return source;
}

} // namespace

const QList<MoneyHistory::Kind>& MoneyHistory::allKinds() {
    static const QList<Kind> all{Kind::mrr, Kind::allTime, Kind::dailySales};
    return all;
}

// A value outside the three cases gives an empty string.
QString MoneyHistory::name(Kind kind) {
    switch (kind) {
    case Kind::mrr:
        return QStringLiteral("mrr");
    case Kind::allTime:
        return QStringLiteral("allTime");
    case Kind::dailySales:
        return QStringLiteral("dailySales");
    }
    return {};
}

QString MoneyHistory::defaultsKey() { return QStringLiteral("moneyCardHistory.v1"); }

// Returns a copy that callers edit and hand back through setLive(); for daily sales the copy is
// empty.
DailySeries MoneyHistory::Source::live(Kind kind) const {
    switch (kind) {
    case Kind::mrr:
        return mrr;
    case Kind::allTime:
        return allTime;
    case Kind::dailySales:
        break;
    }
    return {};
}

// Together with live(), this means record() for daily sales stores nothing: the day goes into an
// empty copy that is dropped here.
void MoneyHistory::Source::setLive(Kind kind, DailySeries days) {
    if (kind == Kind::mrr) mrr = std::move(days);
    if (kind == Kind::allTime) allTime = std::move(days);
}

// Daily sales have no live/backfilled pair, so their one derived series is what this returns.
DailySeries& MoneyHistory::Source::backfilledSeries(Kind kind) {
    switch (kind) {
    case Kind::mrr:
        return backfilledMRR;
    case Kind::allTime:
        return backfilledAllTime;
    case Kind::dailySales:
        break;
    }
    return dailySales;
}

// Reuses the non-const overload, which only chooses a member and changes nothing.
const DailySeries& MoneyHistory::Source::backfilledSeries(Kind kind) const {
    return const_cast<Source*>(this)->backfilledSeries(kind);
}

// For example, id "abc" with project "p1" gives "abc|p1", and an absent or empty project gives
// "abc".
QString MoneyHistory::key(const QString& id, const std::optional<QString>& projectID) {
    if (!projectID || projectID->isEmpty()) return id;
    return id + u'|' + *projectID;
}

// An exception while the document is built or written yields none, which save() takes as nothing
// to store.
std::optional<QByteArray> MoneyHistory::encode() const {
    try {
        json all = json::object();
        for (auto it = sources.cbegin(); it != sources.cend(); ++it)
            all[it.key().toStdString()] = sourceJSON(it.value());
        json document = json::object();
        document["sources"] = std::move(all);
        return RevenueJson::write(document);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Unparseable bytes throw dataCorrupted with the parser's message. The top level must be an object
// whose "sources" member is an object keyed by source, and each key labels its source's errors.
MoneyHistory MoneyHistory::decode(const QByteArray& bytes) {
    QString error;
    const auto document = RevenueJson::parse(bytes, &error);
    if (!document) throw DecodingError(DecodingError::Kind::dataCorrupted, error.toStdString());
    RevenueJson::requireObject(*document, "document");
    const json& all = RevenueJson::requiredMember(*document, "sources");
    RevenueJson::requireObject(all, "sources");
    MoneyHistory history;
    for (const auto& [key, source] : all.items())
        history.sources.insert(QString::fromStdString(key), sourceFromJSON(source, key.c_str()));
    return history;
}

MoneyHistory MoneyHistory::load(const RevenueCacheStorage& storage) {
    const auto bytes = storage.data(defaultsKey());
    if (!bytes) return {};
    try {
        return decode(*bytes);
    } catch (const std::exception& e) {
        // Left as stored: the next save replaces it, and until then nothing is lost.
        log(QStringLiteral("money card: history \"%1\" could not be read (%2); it starts empty")
                .arg(defaultsKey(), QString::fromUtf8(e.what())));
        return {};
    }
}

// When encoding fails, the bytes stored earlier stay in place.
void MoneyHistory::save(RevenueCacheStorage& storage) const {
    if (const auto bytes = encode()) storage.set(*bytes, defaultsKey());
}

void MoneyHistory::record(const QString& source, Kind kind, Instant day, const CurrencyAmounts& amounts) {
    record(source, kind, RevenueWindow::day(day), amounts);
}

// The live series is copied, changed and written back, and a second record for the same day
// replaces the first. With 400 days stored, a new day drops the oldest. A day older than all 400
// is inserted and then trimmed away at once.
void MoneyHistory::record(const QString& source, Kind kind, const QString& dayKey, const CurrencyAmounts& amounts) {
    Source& s = sources[source];
    DailySeries days = s.live(kind);
    days.insert(dayKey, amounts);
    trim(days);
    s.setLive(kind, std::move(days));
}

void MoneyHistory::trim(DailySeries& days) {
    // QMap keeps its keys in ascending text order, which for "yyyy-MM-dd" is
    // oldest first.
    while (days.size() > maxDays) days.erase(days.begin());
}

// Live days are dropped only when an earlier read exists under another configuration. On the first
// read they all stay and, through days(), win over the backfilled ones. backfilled and the attempt
// change for every kind; backfilledMRRFrom changes only for MRR.
void MoneyHistory::backfill(const QString& source, Kind kind, DailySeries days, const QString& configuration,
                            const std::optional<QString>& from, bool supersedesSnapshots) {
    Source& s = sources[source];
    trim(days);
    if (supersedesSnapshots && s.backfilled && *s.backfilled != configuration) {
        DailySeries live = s.live(kind);
        for (auto it = days.cbegin(); it != days.cend(); ++it) live.remove(it.key());
        s.setLive(kind, std::move(live));
    }
    s.backfilledSeries(kind) = std::move(days);
    s.backfilled = configuration;
    if (kind == Kind::mrr) s.backfilledMRRFrom = from;
    s.backfillAttempt.reset();
}

// Creates the source if it is missing, and leaves backfilled, backfilledMRRFrom and the attempt
// untouched.
void MoneyHistory::replaceSeries(const QString& source, Kind kind, DailySeries days) {
    trim(days);
    sources[source].backfilledSeries(kind) = std::move(days);
}

// Backfilled days are copied first and live days are inserted over them, so a day held in both
// takes the live amounts.
DailySeries MoneyHistory::days(const QString& source, Kind kind) const {
    const auto it = sources.constFind(source);
    if (it == sources.cend()) return {};
    DailySeries merged = it->backfilledSeries(kind);
    const DailySeries live = it->live(kind);
    for (auto day = live.cbegin(); day != live.cend(); ++day) merged.insert(day.key(), day.value());
    return merged;
}

DailySeries MoneyHistory::backfilledDays(const QString& source, Kind kind) const {
    const auto it = sources.constFind(source);
    return it == sources.cend() ? DailySeries{} : it->backfilledSeries(kind);
}

// A source never seen, or one whose stored read used another configuration, is due; a matching
// stored read never is. A failed attempt with the same configuration holds the read back while now
// - at is below 86400: a difference of 3600 holds it, one of 90000 lets it through.
bool MoneyHistory::shouldBackfill(const QString& source, const QString& configuration, Instant now) const {
    const auto it = sources.constFind(source);
    if (it == sources.cend()) return true;
    if (it->backfilled == configuration) return false;
    // An attempt dated after now (the clock was set back) holds nothing back.
    if (const auto& attempt = it->backfillAttempt)
        if (attempt->configuration == configuration && now - attempt->at < backfillRetryAfter && now >= attempt->at)
            return false;
    return true;
}

// Replaces any earlier attempt for the source, so only the latest failed read is remembered.
void MoneyHistory::recordBackfillAttempt(const QString& source, const QString& configuration, Instant at,
                                         const std::optional<QString>& reason) {
    sources[source].backfillAttempt = BackfillAttempt{configuration, at, reason};
}
