/*
 * Converts a ledger part to and from JSON. Non-finite amounts are refused on the way out, and a
 * missing or mistyped field fails the read.
 */
#include "events/LedgerPart.h"

#include <cmath>

#include "base/JsonReader.h"

using json = nlohmann::json;

json finiteAmountJson(double v) {
    if (!std::isfinite(v)) throw LedgerEncodingError("a ledger amount is not a finite number");
    return json(v);
}

json LedgerPart::toJson() const {
    json o{{"id", id.toStdString()},
           {"amount", finiteAmountJson(amount)},
           {"currency", currency.toStdString()},
           {"count", count}};
    // An unset who is left out of the object rather than written as null.
    if (who) o["who"] = who->toStdString();
    return o;
}

std::optional<LedgerPart> LedgerPart::fromJson(const json& v, QString* error) {
    JsonReader r(v);
    std::optional<LedgerPart> p = LedgerPart{};
    p->id = r.requireString("id");
    p->amount = r.requireDouble("amount");
    p->currency = r.requireString("currency");
    p->count = r.requireInteger("count");
    p->who = r.optString("who");
    // All five fields are read before ok() is checked; on failure the part is dropped and only the
    // error remains.
    if (!r.ok()) {
        if (error) *error = r.error();
        p.reset();
    }
    return p;
}
