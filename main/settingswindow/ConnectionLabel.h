#pragma once

#include <optional>

#include <QString>

#include "businesses/BusinessSource.h"

// The one-line name of a sales connection in the business editor's list: the
// provider, then the account when it says more than the provider, then the
// business that owns the connection when that is another business.
namespace ConnectionLabel {

inline const QString format = QStringLiteral("{provider} \u00B7 {account}");
inline const QString usedByFormat = QStringLiteral("{provider} \u00B7 {account} \u00B7 belongs to {owner}");
inline const QString providerFormat = QStringLiteral("{provider}");
inline const QString providerUsedByFormat = QStringLiteral("{provider} \u00B7 belongs to {owner}");

// "Stripe", "RevenueCat", "Shopify", "RevenueCat webhooks", "Paddle", ...
QString providerName(const BusinessSource& source);
// The connection's display name, or "" when it is only one of the generic
// names of its kind ("Stripe account", in any case and with spaces around).
QString accountName(const ExistingBusinessSource& entry);
// The finished label. An owner counts whenever it is given, even empty.
QString text(const QString& provider, const QString& account, const std::optional<QString>& usedBy);

} // namespace ConnectionLabel
