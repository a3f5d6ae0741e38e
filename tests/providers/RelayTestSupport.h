#pragma once

#include <map>
#include <memory>

#include <QString>

#include <nlohmann/json.hpp>

#include "providers/relay/RelayWatcher.h"
#include "support/FakeHttpServer.h"

namespace relay_test {

using nlohmann::json;
using Reply = testing_support::FakeHttpServer::Reply;

// A keychain in memory, for the state tests that need no Secret Service.
struct MemoryKeychain {
    std::shared_ptr<std::map<QString, QString>> items = std::make_shared<std::map<QString, QString>>();
    bool saves = true;
    RelayWatcher::Credentials credentials() {
        auto store = items;
        bool* ok = &saves;
        return {[store](const QString& a) -> std::optional<QString> {
                    auto it = store->find(a);
                    return it == store->end() ? std::nullopt : std::optional(it->second);
                },
                [store, ok](const QString& v, const QString& a) {
                    if (*ok) (*store)[a] = v;
                    return *ok;
                },
                [store](const QString& a) { store->erase(a); }};
    }
};

// A Shopify order as the relay hands it on.
inline json order(const std::string& id, double amount = 25, const std::string& currency = "usd") {
    return {{"id", id},           {"source", "shopify"}, {"amount", amount}, {"currency", currency},
            {"customer", "Ada"},  {"order", "#1001"},    {"product", "Mug"}, {"test", false},
            {"at", "2024-06-10T10:00:00Z"}};
}

inline json purchase(const std::string& id) {
    return {{"id", id},         {"source", "revenuecat"}, {"amount", 4.99},     {"currency", "USD"},
            {"store", "APP_STORE"}, {"type", "RENEWAL"},   {"product", "Pro"}, {"test", false}};
}

// One events reply.
inline Reply events(json list, qint64 ack, bool more = false, json extra = json::object()) {
    json body = {{"events", std::move(list)}, {"ack", ack}, {"more", more}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        body[it.key()] = it.value();
    return Reply::json(200, body);
}

inline json inboxReply(const std::string& id = "ibx_1", const std::string& key = "relay-inbox-key-0001") {
    return {{"inbox", id},
            {"key", key},
            {"hooks", {{"shopify", "https://relay.example/h/s1"}, {"revenuecat", "https://relay.example/h/r1"}}}};
}

} // namespace relay_test
