#pragma once

#include <exception>
#include <functional>
#include <optional>

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "base/CancelToken.h"
#include "providers/WatcherOptions.h"
#include "providers/stripe/StripeAccount.h"
#include "providers/stripe/StripeWatcher.h"
#include "revenue/RevenueConnection.h"

class Defaults;

// The connected Stripe accounts, one StripeWatcher each, rebuilt from the
// stored list ("stripe.accounts.v1") and the keychain. Connecting a key checks
// it against Stripe before anything is stored. The only source of Stripe keys
// for the revenue code. Main thread only.
class StripeAccounts : public QObject {
    Q_OBJECT
public:
    // With `autostart`, pending identities are resolved by themselves too;
    // `onConnected` runs after each connect that added an account.
    struct Options : WatcherOptions {
        StripeCredentials credentials = StripeCredentials::system();
        StripeWatcher::Request request; // the watchers' default when empty
        // Whether refund and failed-payment notes are wanted; the watchers' default when empty.
        std::function<bool()> refundNotes;
    };

    static inline const QString preferencesKey = QStringLiteral("stripe.accounts.v1");

    StripeAccounts(StripeWatcher::Deliver deliver, Options options, QObject* parent = nullptr);
    ~StripeAccounts() override;

    // In the stored order. The manager owns them; a pointer is good until the
    // next reload() or remove().
    const QList<StripeWatcher*>& watchers() const { return watchers_; }
    bool isConnecting() const { return connecting_; }
    bool isConnected() const { return !watchers_.isEmpty(); }
    bool hasLiveAccount() const;
    // "not connected", "1 live account", "0 live · 1 test account", "2 live · 1 test accounts".
    QString summary() const;

    // Rebuilds every watcher from the stored list and the keychain; ends any
    // connection under way.
    void reload();
    // The stored records whose id may be used ("legacy" or a UUID); empty when
    // the stored list does not decode. A record this version cannot read is
    // left out here and kept as it is in the stored list.
    static QList<StripeAccount> savedAccounts(const Defaults& defaults);
    // Every stored record, strictly: none when the list or any one record
    // cannot be read, or the settings themselves are not all readable.
    static std::optional<QList<StripeAccount>> listedAccounts(const Defaults& defaults);
    // The lock a connect holds shared from before its first write until its
    // account is listed, and the launch's sweep of unnamed keys exclusively.
    static QString connectLockPath(const Defaults& defaults);
    // Disconnects and forgets the account; false when there is none with that id.
    bool remove(const QString& id);
    // Removes each key of ours ("stripe.<id>") that no stored account names,
    // and each account's settings no stored account names: what a connect or
    // a removal ended between its writes leaves, which no one could see or
    // remove. Only when that is certain: it does nothing while a connect
    // holds the connect lock, or the settings or the list cannot all be read.
    // Run at launch, before the accounts are made.
    static void forgetUnnamedKeys(Defaults& defaults, const StripeCredentials& credentials = StripeCredentials::system());
    // Ends the key check under way: it answers "Connection cancelled.".
    void cancelConnection();
    QList<RevenueConnection> revenueConnections(const QUrl& baseURL) const;

    // Each answers nothing on success, otherwise the one sentence to show.
    QCoro::Task<std::optional<QString>> add(QString key);
    QCoro::Task<std::optional<QString>> replace(QString id, QString key);
    QCoro::Task<std::optional<QString>> connectLegacy(QString key);

    // The account a "v1/account" reply describes; throws RevenueHistoryError.
    static StripeAccount metadata(const nlohmann::json& reply, const QString& id, const QString& key);
    // The sentence for a failed connection request.
    static QString connectionError(const std::exception& error);

Q_SIGNALS:
    // The list, the connecting flag or any watcher changed.
    void changed();

private:
    struct Attempt {
        quint64 revision;
        CancelToken token;
    };
    QCoro::Task<std::optional<QString>> connect(QString key, std::optional<QString> replacing, bool allowNewLegacy);
    QCoro::Task<std::optional<QString>> resolveUnknownIdentities(Attempt attempt);
    bool isCurrent(const Attempt& attempt) const;
    Attempt invalidateConnectionWork();
    void setConnecting(bool connecting);
    // The stored list changed as `change` edits it, read and written under
    // the settings lock, so that a record another process wrote meanwhile is
    // kept. Each record stays as stored unless `change` edits it; a list that
    // cannot be read is never written over (`change` then edits an empty list).
    void storeList(const std::function<void(nlohmann::json& records)>& change);
    // The account's record replaced, or added at the end when `addIfMissing`.
    void storeAccount(const StripeAccount& account, bool addIfMissing);
    // What reload() makes of the stored records and the key of older set-ups
    // (a usable one): `records` edited as they are to be stored, the usable
    // accounts in their order.
    QList<StripeAccount> reloaded(nlohmann::json& records, const std::optional<QString>& legacyKey) const;
    void observeWatchers();
    void dropWatcher(StripeWatcher* watcher);
    StripeWatcher* makeWatcher(const StripeAccount& account, bool startImmediately);
    StripeWatcher* watcherWithID(const QString& id) const;
    Defaults& defaults() const;

    StripeWatcher::Deliver deliver_;
    Options options_;
    QList<StripeWatcher*> watchers_;
    bool connecting_ = false;
    quint64 revision_ = 0;
    CancelToken work_;
};
