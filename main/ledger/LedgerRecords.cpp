/*
 * Converts ledger records (sales, day amounts, per-business milestone progress and the whole
 * ledger state) to and from nlohmann JSON, and maps milestone kinds to and from their text names.
 * Each fromJson fills an engaged result field by field through one JsonReader, then hands it to
 * report(), which empties it if any read failed, so a partly read record is never returned.
 * Optional members (who, sourceProjectID, historyCuts, businessMilestones) are written only when
 * present or non-empty. LedgerEncoder reproduces these objects' dumped text byte for byte, so any
 * change to a key or field here must be matched there.
 */
#include "ledger/LedgerRecords.h"

#include <cmath>

#include "base/JsonReader.h"

namespace {

using json = nlohmann::json;

// Every real this file writes, both amounts and instants, goes through this one function.
json real(double v) { return finiteAmountJson(v); }

// Starting from json::object() makes an empty map dump as {} rather than null; keys are the map's
// currency texts.
json totalsJson(const CurrencyTotals& m) {
    json o = json::object();
    for (auto it = m.begin(); it != m.end(); ++it)
        o[it.key().toStdString()] = real(it.value());
    return o;
}

json daysJson(const CurrencyDays& m) {
    json o = json::object();
    for (auto it = m.begin(); it != m.end(); ++it)
        o[it.key().toStdString()] = it.value().toJson();
    return o;
}

// The bool result goes unused by the callers here: they return the optional, which is empty after
// a failure, and the error text is copied only when the caller passed a place for it.
template <typename T> bool report(const JsonReader& r, QString* error, std::optional<T>& out) {
    if (!r.ok()) {
        if (error) *error = r.error();
        out.reset();
        return false;
    }
    return true;
}

// When requireObject gives null there is no map, and the field keeps its default; the first value
// that is not a number fails the reader, naming the key, and the rest are not read.
std::optional<CurrencyTotals> totalsFrom(JsonReader& r, const char* key) {
    const json* o = r.requireObject(key);
    if (!o) return std::nullopt;
    CurrencyTotals m;
    for (auto it = o->begin(); it != o->end(); ++it) {
        auto d = JsonReader::toDouble(it.value());
        if (!d) {
            r.fail(QStringLiteral("\"%1\" holds a value that is not a number").arg(QLatin1String(key)));
            return std::nullopt;
        }
        m.insert(QString::fromStdString(it.key()), *d);
    }
    return m;
}

// Each value must itself parse as a DayAmount; its own error is wrapped with the key, as in
// "\"bestDays\": ...".
std::optional<CurrencyDays> daysFrom(JsonReader& r, const char* key) {
    const json* o = r.requireObject(key);
    if (!o) return std::nullopt;
    CurrencyDays m;
    for (auto it = o->begin(); it != o->end(); ++it) {
        QString err;
        auto d = DayAmount::fromJson(it.value(), &err);
        if (!d) {
            r.fail(QStringLiteral("\"%1\": %2").arg(QLatin1String(key), err));
            return std::nullopt;
        }
        m.insert(QString::fromStdString(it.key()), *d);
    }
    return m;
}

// Absent reads as empty: a progress stored before the cuts were kept.
std::optional<QMap<QString, qint64>> cutsFrom(JsonReader& r, const char* key) {
    const json* o = r.optObject(key);
    if (!o) return std::nullopt;
    QMap<QString, qint64> m;
    for (auto it = o->begin(); it != o->end(); ++it) {
        // A value toInteger cannot read fails the reader with the key's name and abandons the map.
        const auto seconds = JsonReader::toInteger(it.value());
        if (!seconds) {
            r.fail(QStringLiteral("\"%1\" holds a value that is not a whole number").arg(QLatin1String(key)));
            return std::nullopt;
        }
        m.insert(QString::fromStdString(it.key()), *seconds);
    }
    return m;
}

} // namespace

namespace MilestoneKinds {
// fromRaw searches this list, so a kind left out here could never be read back.
QList<MilestoneKind> allCases() {
    return {MilestoneKind::firstSale, MilestoneKind::hundred, MilestoneKind::thousand,
            MilestoneKind::tenThousand, MilestoneKind::bestDay};
}
QString rawValue(MilestoneKind k) {
    switch (k) {
    case MilestoneKind::firstSale:
        return QStringLiteral("firstSale");
    case MilestoneKind::hundred:
        return QStringLiteral("hundred");
    case MilestoneKind::thousand:
        return QStringLiteral("thousand");
    case MilestoneKind::tenThousand:
        return QStringLiteral("tenThousand");
    case MilestoneKind::bestDay:
        return QStringLiteral("bestDay");
    }
    // Reached only for a value outside the enumeration; no case name is empty, so fromRaw matches
    // this to no kind.
    return {};
}
std::optional<MilestoneKind> fromRaw(const QString& raw) {
    for (auto k : allCases())
        if (rawValue(k) == raw) return k;
    return std::nullopt;
}
} // namespace MilestoneKinds

// Absent optionals are left out rather than written as null; appendSale in LedgerEncoder writes
// the same keys in their sorted order and must stay in step with this.
json LedgerSale::toJson() const {
    json o{{"id", id.toStdString()},         {"at", real(at.since2001())},
           {"amount", real(amount)},         {"currency", currency.toStdString()},
           {"source", source.toStdString()}, {"count", count},
           {"aggregate", aggregate}};
    if (who) o["who"] = who->toStdString();
    if (sourceProjectID) o["sourceProjectID"] = sourceProjectID->toStdString();
    return o;
}

std::optional<LedgerSale> LedgerSale::fromJson(const json& v, QString* error) {
    JsonReader r(v);
    std::optional<LedgerSale> s = LedgerSale{};
    s->id = r.requireString("id");
    // The instant is kept as a real count of seconds, read through from2001 and written through
    // since2001.
    s->at = Instant::from2001(r.requireDouble("at"));
    s->amount = r.requireDouble("amount");
    s->currency = r.requireString("currency");
    s->who = r.optString("who");
    s->source = r.requireString("source");
    s->count = r.requireInteger("count");
    s->aggregate = r.requireBool("aggregate");
    s->sourceProjectID = r.optString("sourceProjectID");
    report(r, error, s);
    return s;
}

json DayAmount::toJson() const {
    return json{{"day", day.toStdString()}, {"amount", real(amount)}};
}

std::optional<DayAmount> DayAmount::fromJson(const json& v, QString* error) {
    JsonReader r(v);
    std::optional<DayAmount> d = DayAmount{};
    d->day = r.requireString("day");
    d->amount = r.requireDouble("amount");
    report(r, error, d);
    return d;
}

// historyCuts is written only when non-empty; an absent key reads back as an empty map, so both
// forms decode alike.
json BusinessMilestoneProgress::toJson() const {
    json o{{"sourceFingerprint", sourceFingerprint.toStdString()},
           {"baselineProofID", baselineProofID.toStdString()},
           {"assignmentRevision", assignmentRevision},
           {"requiresBaseline", requiresBaseline},
           {"seen", ::toJson(seen)},
           {"hadLiveSale", hadLiveSale},
           {"suppressClubs", suppressClubs},
           {"totals", totalsJson(totals)},
           {"achieved", ::toJson(achieved)},
           {"dayTotals", daysJson(dayTotals)},
           {"bestDays", daysJson(bestDays)}};
    if (!historyCuts.isEmpty()) {
        json cuts = json::object();
        for (auto it = historyCuts.cbegin(); it != historyCuts.cend(); ++it) cuts[it.key().toStdString()] = *it;
        o["historyCuts"] = std::move(cuts);
    }
    return o;
}

std::optional<BusinessMilestoneProgress> BusinessMilestoneProgress::fromJson(const json& v, QString* error) {
    JsonReader r(v);
    std::optional<BusinessMilestoneProgress> p = BusinessMilestoneProgress{};
    p->sourceFingerprint = r.requireString("sourceFingerprint");
    p->baselineProofID = r.requireString("baselineProofID");
    p->assignmentRevision = r.requireUnsigned("assignmentRevision");
    p->requiresBaseline = r.requireBool("requiresBaseline");
    p->seen = r.requireStringList("seen");
    p->hadLiveSale = r.requireBool("hadLiveSale");
    p->suppressClubs = r.requireBool("suppressClubs");
    // If a helper fails, the field keeps its default, but the reader has failed too, so report()
    // discards the whole progress.
    if (auto t = totalsFrom(r, "totals")) p->totals = *t;
    p->achieved = r.requireStringList("achieved");
    if (auto d = daysFrom(r, "dayTotals")) p->dayTotals = *d;
    if (auto d = daysFrom(r, "bestDays")) p->bestDays = *d;
    if (auto c = cutsFrom(r, "historyCuts")) p->historyCuts = *c;
    report(r, error, p);
    return p;
}

// Sales keep their list order in the array; LedgerEncoder dumps this with sales and seen emptied
// and splices their full texts back in.
json LedgerState::toJson() const {
    json sl = json::array();
    for (const auto& s : sales)
        sl.push_back(s.toJson());
    json o{{"seen", ::toJson(seen)},
           {"hadLiveSale", hadLiveSale},
           {"suppressClubs", suppressClubs},
           {"totals", totalsJson(totals)},
           {"achieved", ::toJson(achieved)},
           {"dayTotals", daysJson(dayTotals)},
           {"bestDays", daysJson(bestDays)},
           {"sales", sl}};
    if (businessMilestones) {
        json b = json::object();
        for (auto it = businessMilestones->begin(); it != businessMilestones->end(); ++it)
            b[it.key().toStdString()] = it.value().toJson();
        o["businessMilestones"] = b;
    }
    return o;
}

std::optional<LedgerState> LedgerState::fromJson(const json& v, QString* error) {
    JsonReader r(v);
    std::optional<LedgerState> st = LedgerState{};
    st->seen = r.requireStringList("seen");
    st->hadLiveSale = r.requireBool("hadLiveSale");
    st->suppressClubs = r.requireBool("suppressClubs");
    if (auto t = totalsFrom(r, "totals")) st->totals = *t;
    st->achieved = r.requireStringList("achieved");
    if (auto d = daysFrom(r, "dayTotals")) st->dayTotals = *d;
    if (auto d = daysFrom(r, "bestDays")) st->bestDays = *d;
    // The first sale that fails stops the loop with "a sale: ..." as the error, and report() then
    // discards the whole state.
    if (const json* sl = r.requireArray("sales")) {
        for (const auto& e : *sl) {
            QString err;
            auto s = LedgerSale::fromJson(e, &err);
            if (!s) {
                r.fail(QStringLiteral("a sale: %1").arg(err));
                break;
            }
            st->sales.append(*s);
        }
    }
    // An absent key leaves businessMilestones empty, while a present {} gives an engaged, empty
    // map; toJson keeps this difference when writing.
    if (const json* b = r.optObject("businessMilestones")) {
        QMap<QString, BusinessMilestoneProgress> m;
        for (auto it = b->begin(); it != b->end(); ++it) {
            QString err;
            auto p = BusinessMilestoneProgress::fromJson(it.value(), &err);
            if (!p) {
                r.fail(QStringLiteral("business %1: %2").arg(QString::fromStdString(it.key()), err));
                break;
            }
            m.insert(QString::fromStdString(it.key()), *p);
        }
        // After a break this map is only partial, but the reader has failed, so report() drops the
        // state that holds it.
        st->businessMilestones = m;
    }
    report(r, error, st);
    return st;
}
