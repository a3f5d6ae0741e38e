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
