/*
 * Builds nlohmann JSON replies shaped like Stripe invoice pages and lines for the past-MRR reader
 * tests, and turns a read's RevenueHistoryError into its sentence.
 */
#pragma once

#include <cstdint>

#include <QString>

#include <nlohmann/json.hpp>

#include "base/Instant.h"
#include "revenue/RevenueHistoryError.h"

// Stripe- and RevenueCat-shaped replies for the past-MRR readers.
namespace past_mrr_test {

using json = nlohmann::json;

// Parses RFC 3339 text to whole Unix seconds; the optional result is dereferenced, so the text
// must parse.
inline std::int64_t at(const char* rfc3339) { return std::int64_t(Rfc3339::parse(QString::fromLatin1(rfc3339))->unix()); }

// A licensed subscription line; `extra` overrides or adds members.
inline json line(const char* id, std::int64_t amount, std::int64_t start, std::int64_t end,
                 const char* interval = "month", std::int64_t count = 1, json extra = json::object()) {
    // Amount and unit amount are equal, in usd, with no proration, on a licensed recurring price
    // with the given interval and count.
    json l = {{"id", id},
              {"amount", amount},
              {"currency", "usd"},
              {"proration", false},
              {"type", "subscription"},
              {"period", {{"start", start}, {"end", end}}},
              {"price",
               {{"unit_amount", amount},
                {"recurring", {{"interval", interval}, {"interval_count", count}, {"usage_type", "licensed"}}}}}};
    // Members in extra replace same-named defaults or add new ones.
    for (auto& [k, v] : extra.items()) l[k] = v;
    return l;
}

// A list object holding data and has_more, the shape used both for invoice lists and for an
// invoice's lines.
inline json page(json data, bool hasMore = false) { return {{"object", "list"}, {"data", data}, {"has_more", hasMore}}; }

inline json invoice(const char* id, std::int64_t created, json lines, bool linesHaveMore = false,
                    json extra = json::object()) {
    // A paid live-mode invoice for sub_1 whose lines form a page; extra overrides members as in
    // line().
    json i = {{"id", id},         {"created", created},      {"status", "paid"},
              {"livemode", true}, {"subscription", "sub_1"}, {"lines", page(lines, linesHaveMore)}};
    for (auto& [k, v] : extra.items()) i[k] = v;
    return i;
}

// The sentence a read failed with.
template <typename F> QString failure(F&& read) {
    // Returns the description of a thrown RevenueHistoryError. A read that returns normally yields
    // <no failure>, which never equals an expected sentence.
    try {
        read();
    } catch (const RevenueHistoryError& e) {
        return e.errorDescription();
    }
    return QStringLiteral("<no failure>");
}

} // namespace past_mrr_test
