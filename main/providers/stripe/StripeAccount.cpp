/*
 * Derives every per-account name (keychain item, settings prefix, source id, refund key, event id,
 * label) from the account id, and converts a record to and from JSON. The id "legacy" keeps the
 * bare single-key names and every other id gets a "stripe."- or "stripe:"-prefixed name. The id
 * check and the key fingerprint limit what a record may carry into the keychain and the settings.
 * The system credentials forward each operation to the platform Keychain.
 */
#include "providers/stripe/StripeAccount.h"

#include <QRegularExpression>

#include "base/JsonReader.h"
#include "base/Sha256.h"
#include "platform/Keychain.h"

// Example: id "legacy" gives "stripe", a UUID id gives "stripe.<uuid>"; the settings prefix reuses
// this name.
QString StripeAccount::keychainAccount() const {
    return isLegacy() ? QStringLiteral("stripe") : QStringLiteral("stripe.") + id;
}

QString StripeAccount::preferencesPrefix() const { return keychainAccount(); }

QString StripeAccount::sourceID() const {
    return isLegacy() ? QStringLiteral("stripe") : QStringLiteral("stripe:") + id;
}

QString StripeAccount::refundKey() const {
    return isLegacy() ? QStringLiteral("refundMemory") : QStringLiteral("stripe.") + id + QStringLiteral(".refundMemory");
}

// Legacy event ids stay Stripe's own; others become "stripe:<id>:<providerID>", so equal provider
// ids from two accounts stay distinct.
QString StripeAccount::eventID(const QString& providerID) const {
    return isLegacy() ? providerID : QStringLiteral("stripe:") + id + QLatin1Char(':') + providerID;
}

// Example: accountID "acct_1AbCdEfGhIjK" shows as "acct_…fGhIjK", its last six characters.
QString StripeAccount::maskedID() const {
    if (!accountID) return QStringLiteral("Identity pending");
    return QStringLiteral("acct_\u2026") + accountID->right(6);
}

QString StripeAccount::label() const { return displayName + QStringLiteral(" \u00B7 ") + maskedID(); }

// The pattern also takes upper-case hex digits, so an upper-case UUID passes as well.
bool StripeAccount::isValidID(const QString& id) {
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    // Matched against the whole text: "$" must not pass a trailing line break.
    return id == legacyID || (id.size() == 36 && uuid.match(id).hasMatch());
}

QString StripeAccount::fingerprint(const QString& key) { return sha256Hex(key.toUtf8()); }

StripeAccount StripeAccount::placeholder(const QString& key, const QString& id) {
    return StripeAccount{id, std::nullopt, pendingName, StripeKeys::isTestKey(key), fingerprint(key)};
}

nlohmann::json StripeAccount::toJson() const {
    nlohmann::json o = {{"id", id.toStdString()},
                        {"displayName", displayName.toStdString()},
                        {"testMode", testMode},
                        {"keyFingerprint", keyFingerprint.toStdString()}};
    if (accountID) o["accountID"] = accountID->toStdString();
    return o;
}

// Every field is read before r.ok() is checked once; any failed read makes the whole record none.
std::optional<StripeAccount> StripeAccount::fromJson(const nlohmann::json& v) {
    if (!v.is_object()) return std::nullopt;
    JsonReader r(v);
    StripeAccount a;
    a.id = r.requireString("id");
    a.accountID = r.optString("accountID");
    a.displayName = r.requireString("displayName");
    a.testMode = r.requireBool("testMode");
    a.keyFingerprint = r.requireString("keyFingerprint");
    if (!r.ok()) return std::nullopt;
    return a;
}

// The result of Keychain::remove is not passed on; read, save and accounts return Keychain's own
// results.
StripeCredentials StripeCredentials::system() {
    return {[](const QString& account) { return Keychain::read(account); },
            [](const QString& key, const QString& account) { return Keychain::save(key, account); },
            [](const QString& account) { Keychain::remove(account); },
            [] { return Keychain::accounts(); }};
}
