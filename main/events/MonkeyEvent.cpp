/*
 * Builds events stamped with the clock's current time, sorts kinds into money and not money, and
 * converts events to and from JSON objects. In the JSON every key matches its field name except
 * externalID, which is stored as "id". toJson writes only the optional fields that are set.
 * Parsing goes from bytes to JSON to fields, and every field goes through one reader whose failure
 * is checked once at the end.
 */
#include "events/MonkeyEvent.h"

#include "base/JsonReader.h"
#include "base/JsonText.h"

// The options are copied field by field. The time comes from the given clock, formatted as RFC
// 3339 text, so a test clock fixes "at".
MonkeyEvent MonkeyEvent::now(const QString& kind, const QString& headline, const NowOptions& o,
                             const Clock& clock) {
    MonkeyEvent e;
    e.kind = kind;
    e.headline = headline;
    e.who = o.who;
    e.detail = o.detail;
    e.test = o.test;
    e.at = Rfc3339::format(clock.now());
    e.amount = o.amount;
    e.currency = o.currency;
    e.source = o.source;
    e.externalID = o.externalID;
    e.units = o.units;
    e.aggregate = o.aggregate;
    e.moneyParts = o.moneyParts;
    e.ledgerDay = o.ledgerDay;
    e.sourceProjectID = o.sourceProjectID;
    // demo is set to true only when o.demo tests true; otherwise it stays at its default.
    if (o.demo) e.demo = true;
    e.madeAt = o.madeAt;
    return e;
}

// Anything not on the list counts as money, so "sale" and any unrecognised kind give true, while
// "refund" gives false. The comparison is case-sensitive.
bool MonkeyEvent::isMoney() const {
    static const QStringList notMoney = {QStringLiteral("onboarding"), QStringLiteral("summary"),
                                         QStringLiteral("wall"), QStringLiteral("refund"), QStringLiteral("missed")};
    return !notMoney.contains(kind);
}

// With no at text the result is nullopt; otherwise it is whatever Rfc3339::parseEither makes of
// the stored text.
std::optional<Instant> MonkeyEvent::date() const {
    if (!at) return std::nullopt;
    return Rfc3339::parseEither(*at);
}

nlohmann::json MonkeyEvent::toJson() const {
    using json = nlohmann::json;
    json o{{"kind", kind.toStdString()}, {"headline", headline.toStdString()}};
    auto text = [&](const char* key, const std::optional<QString>& v) {
        if (v) o[key] = v->toStdString();
    };
    auto number = [&](const char* key, const std::optional<double>& v) {
        // JSON has no NaN or infinity: such an amount fails the whole record
        // rather than vanish from it.
        if (v) o[key] = finiteAmountJson(*v);
    };
    auto flag = [&](const char* key, const std::optional<bool>& v) {
        if (v) o[key] = *v;
    };
    auto lines = [&](const char* key, const std::optional<QStringList>& v) {
        if (v) o[key] = ::toJson(*v);
    };
    text("who", who);
    text("detail", detail);
    flag("test", test);
    text("at", at);
    number("amount", amount);
    text("currency", currency);
    text("source", source);
    text("id", externalID);
    if (units) o["units"] = *units;
    flag("aggregate", aggregate);
    // A present but empty list still writes an empty array. Each part goes through
    // LedgerPart::toJson, so a non-finite part amount throws as well.
    if (moneyParts) {
        json a = json::array();
        for (const auto& p : *moneyParts) a.push_back(p.toJson());
        o["moneyParts"] = a;
    }
    text("ledgerDay", ledgerDay);
    text("sourceProjectID", sourceProjectID);
    text("winTitle", winTitle);
    number("winAmount", winAmount);
    text("winCurrency", winCurrency);
    lines("winLinesFull", winLinesFull);
    lines("winLinesPlain", winLinesPlain);
    text("winSubtitle", winSubtitle);
    flag("demo", demo);
    if (madeAt) o["madeAt"] = *madeAt;
    return o;
}

std::optional<MonkeyEvent> MonkeyEvent::fromBytes(const QByteArray& bytes, QString* error) {
    QString why;
    const auto parsed = JsonText::parse(bytes, &why);
    if (!parsed) {
        // A parse failure is reported with the prefix "not JSON: " and never reaches fromJson.
        if (error) *error = QStringLiteral("not JSON: ") + why;
        return std::nullopt;
    }
    return fromJson(*parsed, error);
}

std::optional<MonkeyEvent> MonkeyEvent::fromJson(const nlohmann::json& v, QString* error) {
    JsonReader r(v);
    MonkeyEvent e;
    e.kind = r.requireString("kind");
    e.headline = r.requireString("headline");
    e.who = r.optString("who");
    e.detail = r.optString("detail");
    e.test = r.optBool("test");
    e.at = r.optString("at");
    e.amount = r.optDouble("amount");
    e.currency = r.optString("currency");
    e.source = r.optString("source");
    e.externalID = r.optString("id");
    e.units = r.optInteger("units");
    e.aggregate = r.optBool("aggregate");
    // The first part that fails to decode marks the reader as failed with that part's error and
    // stops the loop, so later parts are not read.
    if (const auto* parts = r.optArray("moneyParts")) {
        QList<LedgerPart> list;
        for (const auto& p : *parts) {
            QString err;
            auto part = LedgerPart::fromJson(p, &err);
            if (!part) {
                r.fail(QStringLiteral("a money part: %1").arg(err));
                break;
            }
            list.append(*part);
        }
        e.moneyParts = list;
    }
    e.ledgerDay = r.optString("ledgerDay");
    e.sourceProjectID = r.optString("sourceProjectID");
    e.winTitle = r.optString("winTitle");
    e.winAmount = r.optDouble("winAmount");
    e.winCurrency = r.optString("winCurrency");
    e.winLinesFull = r.optStringList("winLinesFull");
    e.winLinesPlain = r.optStringList("winLinesPlain");
    e.winSubtitle = r.optString("winSubtitle");
    e.demo = r.optBool("demo");
    e.madeAt = r.optInteger("madeAt");
    // Any failed field, including a bad money part, discards the whole event, even though the
    // other fields were already filled in.
    if (!r.ok()) {
        if (error) *error = r.error();
        return std::nullopt;
    }
    return e;
}
