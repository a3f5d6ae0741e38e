#pragma once

#include <optional>

#include <QString>

#include <nlohmann/json.hpp>

#include "base/Instant.h"
#include "events/MonkeyEvent.h"
#include "providers/relay/RelayProtocol.h"

// What relay events and the relay's source health mean to the user: pure
// functions of the reply's values.
namespace RelayNotes {

// RevenueCat store codes to the names a note shows; absent for other codes.
std::optional<QString> storeName(const QString& code);
// The stores that make a RevenueCat sale a mobile sale.
bool isAppStore(const QString& code);

// The note of one relay event: a RevenueCat purchase, renewal, trial or test,
// or a paid Shopify order (source exactly "shopify"; anything else follows the
// RevenueCat rules). Keeps the webhook's own time, its source text and its id.
// The currency is kept as sent when it is a three-letter code (the ledger
// upper-cases every provider's code at its door) and dropped otherwise.
MonkeyEvent note(const nlohmann::json& event);

// An ISO-8601 internet date-time, with or without fractional seconds; any
// other value is none.
std::optional<Instant> date(const nlohmann::json* value);
// The name Shopify's admin shows for a webhook topic; other topics as they are.
QString shopifyEventName(const QString& topic);

// The warning one source's health block calls for, as plain text: a webhook
// the relay refused after the last good one, a Shopify webhook for a topic
// that is not a purchase, or (Shopify only) an unpaid order with no payment
// webhook. The relay's own refusal text is kept to one line of 300 characters.
std::optional<QString> warning(RelaySource source, const nlohmann::json& health);

} // namespace RelayNotes
