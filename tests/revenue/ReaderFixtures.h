/*
 * Builds the JSON replies that the revenue readers' tests and benchmarks serve: Stripe charges,
 * refunds, subscriptions with items and prices, paged lists, and RevenueCat chart replies. Times
 * are given as UTC text and stored as Unix seconds through secs, so every fixture uses one clock
 * format. Builders nest: price goes into item, items go into subscription through page. servePages
 * puts a handler on a FakeHttpServer that hands out a list of pages one after another, chosen by
 * the starting_after cursor.
 */
#pragma once

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include "revenue/RevenueTestSupport.h"
#include "support/FakeHttpServer.h"

// Provider replies as the readers' tests and benchmarks serve them.
namespace reader_fixtures {

using json = nlohmann::json;

// Converts UTC text through revenue_test::utc to whole Unix seconds, the form used for "created"
// and the subscription period fields.
inline std::int64_t secs(const char* utcText) { return std::int64_t(revenue_test::utc(utcText).unix()); }

// servePages never reads has_more: which page comes next depends only on the cursor.
inline json page(json data, bool hasMore) { return {{"data", std::move(data)}, {"has_more", hasMore}}; }

inline json refund(const char* id, const char* created, std::int64_t amount, const char* status = "succeeded",
                   const char* currency = "usd") {
    return {{"id", id}, {"created", secs(created)}, {"amount", amount}, {"currency", currency}, {"status", status},
            {"object", "refund"}};
}

// A live, succeeded, paid and captured charge; `refunds` embedded unless null.
inline json charge(const char* id, const char* created, std::int64_t amount, const char* currency = "usd",
                   json refunds = json(), std::int64_t amountRefunded = 0) {
    // amount_captured always equals amount, so every charge is fully captured; refunds show only
    // through amountRefunded and the embedded refunds.
    json c = {{"id", id},           {"object", "charge"},        {"created", secs(created)},
              {"status", "succeeded"}, {"paid", true},           {"captured", true},
              {"livemode", true},   {"amount", amount},          {"amount_captured", amount},
              {"amount_refunded", amountRefunded},                   {"currency", currency}};
    // The default null refunds leaves the key out entirely rather than writing a null.
    if (!refunds.is_null()) c["refunds"] = std::move(refunds);
    return c;
}

// Serves `pages` of a Stripe list at `path` in turn, chosen by "starting_after".
inline void servePages(testing_support::FakeHttpServer& server, const QString& path, QList<json> pages) {
    // The handler captures its own copy of pages, so the caller's list does not have to outlive
    // this call.
    server.on("GET", path, [pages](const testing_support::FakeHttpServer::Request& r) {
        const QString after = r.query.queryItemValue(QStringLiteral("starting_after"));
        int index = 0;
        // With no cursor, the first page is served.
        if (!after.isEmpty()) {
            for (int i = 0; i < pages.size(); ++i) {
                const json& data = pages[i]["data"];
                // The loop does not stop at a match, so if two pages end with the same id, the
                // later one wins. Empty pages have no last id and can never match. Example: for
                // pages ending ch_2 and ch_4, after=ch_2 gives index 1 and after=ch_4 gives index
                // 2.
                if (!data.empty() && QString::fromStdString(data.back()["id"].get<std::string>()) == after) index = i + 1;
            }
        }
        // An unknown cursor leaves index at 0 and serves the first page again. An index past the
        // last page gets an empty page with has_more false, through QList::value's default.
        return testing_support::FakeHttpServer::Reply::json(200, pages.value(index, page(json::array(), false)));
    });
}

// One RevenueCat chart reply.
inline json revenueChart(const char* revenue, const char* currency = "USD") {
    // revenue is parsed as JSON text, so a test can pass an exact number such as "12.345".
    // Transactions is fixed at 3.
    return {{"object", "chart_data"},
            {"yaxis_currency", currency},
            {"summary", {{"total", {{"Revenue", json::parse(revenue)}, {"Transactions", 3}}}}},
            {"unsupported_params", json::object()},
            {"user_selectors", {{"revenue_type", "revenue"}}}};
}

inline json mrrChart(std::int64_t cohort, const char* value, const char* currency = "USD") {
    // Parsed once and used both as the single cohort's value and as the summary average, so the
    // two agree unless a test changes one of them.
    const json amount = json::parse(value);
    return {{"object", "chart_data"},
            {"yaxis_currency", currency},
            {"resolution", "day"},
            {"values", json::array({{{"cohort", cohort}, {"incomplete", true}, {"measure", 0}, {"value", amount}}})},
            {"summary", {{"average", {{"MRR", amount}}}}},
            {"measures", json::array({{{"display_name", "MRR"}, {"unit", "$"}}})},
            {"user_selectors", {{"revenue_type", "revenue"}}},
            {"unsupported_params", json::array()}};
}

// A live active monthly subscription with one item; callers change what they test.
inline json subscription(const char* id, json items, const char* currency = "usd") {
    // Dates are fixed: created 2026-01-01, with the current period running from 2026-03-15 to
    // 2026-04-15.
    return {{"id", id},
            {"livemode", true},
            {"status", "active"},
            {"currency", currency},
            {"cancel_at_period_end", false},
            {"created", secs("2026-01-01T00:00:00")},
            {"current_period_start", secs("2026-03-15T00:00:00")},
            {"current_period_end", secs("2026-04-15T00:00:00")},
            {"automatic_tax", {{"enabled", false}}},
            {"items", page(std::move(items), false)},
            {"discounts", json::array()}};
}

inline json item(const char* id, json price, std::int64_t quantity = 1) {
    return {{"id", id}, {"quantity", quantity}, {"price", std::move(price)}};
}

inline json price(json unitAmount, const char* interval = "month", std::int64_t count = 1,
                  const char* currency = "usd") {
    json p = {{"id", "price_1"},
              {"currency", currency},
              {"billing_scheme", "per_unit"},
              {"tax_behavior", "exclusive"},
              {"recurring", {{"interval", interval}, {"interval_count", count}, {"usage_type", "licensed"}}}};
    // A string amount goes to unit_amount_decimal and anything else to unit_amount, so one
    // parameter covers both price forms.
    if (unitAmount.is_string())
        p["unit_amount_decimal"] = std::move(unitAmount);
    else
        p["unit_amount"] = std::move(unitAmount);
    return p;
}

} // namespace reader_fixtures
