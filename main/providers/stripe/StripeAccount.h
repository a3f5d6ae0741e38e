#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

// The key forms Stripe documents. Only restricted keys are connected: a
// secret key can move money.
namespace StripeKeys {
inline const QString secretPrefix = QStringLiteral("sk_");
inline const QString restrictedPrefix = QStringLiteral("rk_");
inline const QString livePrefix = QStringLiteral("rk_live_");
inline const QString testPrefix = QStringLiteral("rk_test_");
inline bool isTestKey(const QString& key) { return key.startsWith(testPrefix); }
} // namespace StripeKeys

// One connected Stripe account. A record never holds its key, only the key's
// fingerprint; the key lives in the Secret Service under keychainAccount().
struct StripeAccount {
    // "legacy" for the single key of older set-ups, otherwise the lower-case
    // text of a UUID made when the account was added.
    QString id;
    // Stripe's own identifier ("acct_…"); absent while the identity is pending.
    std::optional<QString> accountID;
    // At most 100 characters; "Stripe account" while the identity is pending.
    QString displayName;
    // Read with a restricted test-mode key.
    bool testMode = false;
    QString keyFingerprint;

    static inline const QString legacyID = QStringLiteral("legacy");
    static inline const QString pendingName = QStringLiteral("Stripe account");

    bool isLegacy() const { return id == legacyID; }

    // The names derived from the id; see the table in docs/ARCHITECTURE.md.
    QString keychainAccount() const;
    QString preferencesPrefix() const;
    QString sourceID() const;
    QString refundKey() const;
    QString eventID(const QString& providerID) const;
    QString maskedID() const;
    QString label() const;

    // An id that may become a keychain account and a settings key: "legacy",
    // or a UUID in its canonical 8-4-4-4-12 hexadecimal form without braces.
    static bool isValidID(const QString& id);
    // SHA-256 of the key's UTF-8 bytes, as 64 lower-case hex digits.
    static QString fingerprint(const QString& key);
    // The record of a key whose identity is not known yet.
    static StripeAccount placeholder(const QString& key, const QString& id = legacyID);

    // {"id", "accountID" (only when present), "displayName", "testMode", "keyFingerprint"}.
    nlohmann::json toJson() const;
    // Fails when "id", "displayName", "testMode" or "keyFingerprint" is missing or
    // of another type, or "accountID" is neither text nor null. Other keys are ignored.
    static std::optional<StripeAccount> fromJson(const nlohmann::json& v);

    friend bool operator==(const StripeAccount&, const StripeAccount&) = default;
};

// The only way the Stripe code touches the keychain. Tests pass their own.
struct StripeCredentials {
    std::function<std::optional<QString>(const QString& account)> read;
    std::function<bool(const QString& key, const QString& account)> save;
    std::function<void(const QString& account)> remove;
    // Every account the keychain holds a key of ours under; nothing when it
    // cannot say.
    std::function<std::optional<QStringList>()> accounts;

    // Over the Secret Service (platform/Keychain).
    static StripeCredentials system();
};
