/*
 * Builds the parts of a connection's one-line label: the provider's short name, the account name
 * unless it is generic, and the finished text from one of four formats.
 */
#include "settingswindow/ConnectionLabel.h"

#include "businesses/BusinessProfilesDocument.h"
#include "businesses/BusinessProfilesStore.h"

namespace ConnectionLabel {

QString providerName(const BusinessSource& source) {
    // Relay sources are named by their webhook provider. Any relay that is not Shopify is labelled
    // "RevenueCat webhooks".
    if (source.kind() == BusinessSource::Kind::relay)
        return source.webhookProvider() == BusinessSource::WebhookProvider::shopify
                   ? QStringLiteral("Shopify")
                   : QStringLiteral("RevenueCat webhooks");
    return ProviderKinds::shortTitle(source.kind());
}

QString accountName(const ExistingBusinessSource& entry) {
    const QSet<QString> generic = BusinessProfilesStore::connectionNames(entry.source, {});
    // The display name is normalized before it is compared with the kind's generic names.
    return generic.contains(BusinessProfilesStore::normalizedName(entry.displayName)) ? QString() : entry.displayName;
}

QString text(const QString& provider, const QString& account, const std::optional<QString>& usedBy) {
    const QString trimmed = BusinessText::trimmed(account);
    // The account is also dropped when it equals the provider apart from case. For example,
    // account "stripe" with provider "Stripe" gives just "Stripe".
    const bool showAccount = !trimmed.isEmpty() && trimmed.compare(provider, Qt::CaseInsensitive) != 0;
    QString out = showAccount ? (usedBy ? usedByFormat : format) : (usedBy ? providerUsedByFormat : providerFormat);
    // In this order, each over the whole text so far: an owner's name holding
    // "{account}" gets the account too.
    out.replace(QStringLiteral("{provider}"), provider);
    out.replace(QStringLiteral("{owner}"), usedBy.value_or(QString()));
    out.replace(QStringLiteral("{account}"), trimmed);
    return out;
}

} // namespace ConnectionLabel
