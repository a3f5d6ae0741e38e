#pragma once

#include <QFile>
#include <QString>

#include <nlohmann/json.hpp>

#include "support/FakeHttpServer.h"

namespace stripe_test {

using nlohmann::json;
using Reply = testing_support::FakeHttpServer::Reply;

// A reply shaped as its provider documents it, from tests/providers/fixtures/<provider>.
inline json providerFixture(const char* provider, const char* name) {
    QFile f(QStringLiteral(BONKBELL_TEST_DATA "/providers/fixtures/") + QLatin1String(provider) + QLatin1Char('/') +
            QLatin1String(name));
    if (!f.open(QIODevice::ReadOnly)) return json();
    const QByteArray bytes = f.readAll();
    return json::parse(bytes.begin(), bytes.end());
}

inline json fixture(const char* name) { return providerFixture("stripe", name); }

// The fixture charge with another id, creation time and invoice (null: none).
inline json charge(const std::string& id, qint64 created, json invoice = nullptr, bool livemode = false) {
    static const json base = fixture("charge.json");
    json c = base;
    c["id"] = id;
    c["created"] = created;
    c["invoice"] = std::move(invoice);
    c["livemode"] = livemode;
    return c;
}

// A refund of `amount` cents of charge `charge`, as Stripe lists it; `reason`
// null when none ("expired_uncaptured_charge" is Stripe's own).
inline json refund(const std::string& id, const std::string& charge, qint64 amount, qint64 created,
                   const char* status = "succeeded", const char* reason = nullptr) {
    return {{"id", id},           {"object", "refund"}, {"amount", amount}, {"charge", charge},
            {"created", created}, {"currency", "usd"},  {"status", status}, {"reason", reason ? json(reason) : json()}};
}

// The fixture charge authorised for `amount` cents, `captured` of them taken
// (0: not captured), with `refunds` embedded and amount_refunded as Stripe
// keeps it: every refund but a failed or cancelled one, the release of what
// was not captured included.
inline json authorised(const std::string& id, qint64 created, qint64 amount, qint64 captured,
                       json refunds = json::array(), bool livemode = false) {
    json c = charge(id, created, nullptr, livemode);
    c["amount"] = amount;
    c["captured"] = captured > 0;
    c["amount_captured"] = captured;
    qint64 refunded = 0;
    for (const json& r : refunds)
        if (r["status"] != "failed" && r["status"] != "canceled") refunded += r["amount"].get<qint64>();
    c["amount_refunded"] = refunded;
    c["refunded"] = refunded == amount;
    c["refunds"] = {{"object", "list"}, {"data", std::move(refunds)}, {"has_more", false}, {"url", "/v1/refunds"}};
    return c;
}

// The fixture invoice with another id and billing reason.
inline json invoice(const std::string& id, const std::string& reason) {
    json i = fixture("invoice.json");
    i["id"] = id;
    i["billing_reason"] = reason;
    return i;
}

// A list object holding `data`, newest first.
inline json list(const json& data, const char* url = "/v1/charges") {
    return {{"object", "list"}, {"data", data}, {"has_more", false}, {"url", url}};
}

// Stripe's refusal of a key; the message repeats the key, as a careless server might.
inline Reply refusal(int status, const QString& key) {
    return Reply::json(status, {{"error",
                                 {{"code", "api_key_expired"},
                                  {"doc_url", "https://stripe.com/docs/error-codes/api-key-expired"},
                                  {"message", "Expired API Key provided: " + key.toStdString()},
                                  {"type", "invalid_request_error"}}}});
}

} // namespace stripe_test
