#pragma once

#include <functional>
#include <optional>

#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "events/MonkeyEvent.h"
#include "net/JsonRequest.h"
#include "net/Watcher.h"
#include "providers/refunds/RefundWatch.h"
#include "providers/stripe/StripeAccount.h"

class Defaults;

// Watches one connected Stripe account: every poll reads the newest charges
// created since the account's baseline and announces each new captured
// payment once, oldest first, at what was captured, as a sale, a new
// subscriber, a renewal or a paid invoice (told apart through the charge's
// invoice). An authorisation is announced when it is captured, never when it
// is released or expires.
//
// Every await is followed by a check that the poll is still current: its loop
// was not stopped or restarted, the watcher was not rebaselined, re-keyed,
// disconnected or deleted, and it still holds the key the poll began with. A
// poll that is no longer current ends without a write, a log line or a note.
class StripeWatcher : public Watcher {
    Q_OBJECT
public:
    // One GET of the Stripe API: path, query, key, cancel token. Throws APIError,
    // ServerError or NetworkError as getJSON does.
    using Request =
        std::function<QCoro::Task<nlohmann::json>(QString path, QueryItems query, QString key, CancelToken token)>;
    using Deliver = std::function<void(const MonkeyEvent&)>;

    struct Options {
        // Whether the watcher may start polling by itself.
        bool autostart = true;
        // Start at once when the key and the identity are known (a newly
        // connected account is rebaselined first and started by its manager).
        bool startImmediately = true;
        Defaults* defaults = nullptr; // the standard store when null
        StripeCredentials credentials = StripeCredentials::system();
        Request request; // httpRequest(baseFromEnvironment()) when empty
        // Time sources of the poll loop and of the baseline; the system's when null.
        const Clock* clock = nullptr;
        Sleeper* sleeper = nullptr;
        // Whether refund and failed-payment notes are wanted; "refundNotes" in
        // the watcher's store when empty.
        std::function<bool()> refundNotes;
    };

    StripeWatcher(StripeAccount account, Deliver deliver, Options options, QObject* parent = nullptr);
    ~StripeWatcher() override;

    static inline const QString apiVersion = QStringLiteral("2024-06-20");
    // The dashboard page that creates a key with exactly the permissions needed.
    static const QUrl& createKeyURL();
    // Stripe's public API.
    static const QUrl& publicBase();
    // BONK_BELL_STRIPE_BASE when set and allowed to carry a key, else the public
    // API; none when the variable names an address that may not carry a key.
    static std::optional<QUrl> baseFromEnvironment();
    // GETs through getJSON with the bearer key and the Stripe-Version header. A
    // refused base (none) fails every request without sending anything.
    static Request httpRequest(std::optional<QUrl> base, int timeoutMs = 20000);

    const StripeAccount& account() const { return account_; }
    const std::optional<QString>& identityProblem() const { return identityProblem_; }
    void setIdentityProblem(const std::optional<QString>& problem);
    bool isConnected() const { return key_.has_value(); }
    bool isTestMode() const { return account_.testMode; }
    QString serverName() const override;

    // A resolved identity: the account record changes, polling goes on.
    void updateMetadata(const StripeAccount& account);
    // A new key for this account: stops, takes both, polls again when autostart is on.
    void apply(const StripeAccount& account, const QString& key);
    void startLoop() override;
    void stopLoop() override;
    // Counts only charges that come after the next poll: that poll takes the
    // baseline from what Stripe lists then and announces nothing. Forgets the
    // Stripe side of the refund memory (the next refund run primes again).
    void rebaseline() override;

    // Where announcing starts, read off one "v1/charges" reply (newest first):
    // the sales it lists count as seen, and `since` is a creation time on
    // Stripe's own clock below which no charge it left out lies. A cut taken
    // on this computer's clock would lose or invent sales whenever the two
    // clocks differ.
    struct Baseline {
        qint64 since = 0;
        QStringList seen; // oldest first
    };
    // None when the reply holds no list of charges.
    static std::optional<Baseline> baselineOf(const nlohmann::json& reply, bool testMode);
    // The settings keys of an account's baseline (all of the account's), and
    // the write itself, for an account that may have no watcher yet: the
    // baseline, the ids already seen kept; none leaves it to the next poll.
    static QStringList baselineKeys(const StripeAccount& account);
    static void writeBaseline(Defaults& defaults, const StripeAccount& account, const std::optional<Baseline>& baseline);
    // Stops, deletes the key from the keychain and turns off. The baseline and
    // the seen list stay in the settings.
    void disconnect();

    // One charge a poll announces.
    struct NewCharge {
        nlohmann::json object;
        QString id;
        // The charge's invoice when it is a well-formed invoice id ("in_…").
        std::optional<QString> invoice;
    };
    // What one page of charges holds for this account.
    struct Page {
        // Oldest first.
        QList<NewCharge> fresh;
        // Log lines for what was read but could not be used (without the name).
        QStringList problems;
    };
    // The most charges read from one reply: what the request asks for.
    static constexpr int kPageLimit = 100;
    static constexpr int kSeenLimit = 500;
    // The new charges of a "v1/charges" reply: id text and not in `seen`, status
    // "succeeded", paid, captured, created at or after `since`, livemode the
    // opposite of `testMode`, and a readable amount captured. Only the first
    // kPageLimit entries are read.
    static Page newCharges(const nlohmann::json& reply, qint64 since, const QSet<QString>& seen, bool testMode);
    // The note of one new charge, with its invoice when one could be read.
    static MonkeyEvent saleNote(const NewCharge& charge, const nlohmann::json* invoice, const StripeAccount& account,
                                const Clock& clock);
    // An invoice line's description without its leading count and trailing price.
    static QString productName(const QString& description);
    // The note of a refund or failed payment: the money shows only in its texts.
    static MonkeyEvent event(const RefundFact& fact, const QString& source, const Clock& clock);
    static MonkeyEvent event(const RefundFact& fact, const QString& source);
    // The refund views of the charges of a "v1/charges" reply (the first kPageLimit).
    static QList<StripeChargeView> chargeViews(const nlohmann::json& reply);
    // The problem sentence of a refused request.
    static QString explain(const APIError& error, const QString& permission);

    // The stored baseline and seen list (for tests and the manager).
    qint64 since() const;
    QStringList seen() const;
    // A rebaseline waits for the next poll to read its baseline.
    bool baselineDue() const;

protected:
    QCoro::Task<> pollOnce() override;

private:
    // The watcher while the poll that began with `scope` and `key` is current; null otherwise.
    static StripeWatcher* currentFor(const PollScope& scope, const QString& key);
    // Reads the account's recent invoices and notes new refunds and failed
    // payments among them and `charges`. Changes no state of the watcher.
    static QCoro::Task<> noteRefunds(QList<StripeChargeView> charges, QString key, PollScope scope, Request request,
                                     qint64 since);
    Defaults& defaults() const;
    void setSeen(QStringList ids);
    // Logs "<name>: <text>" the first time this configuration meets it.
    void reportOnce(const QString& text);
    void retirePolls();

    StripeAccount account_;
    std::optional<QString> identityProblem_;
    Deliver deliver_;
    std::optional<QString> key_;
    Defaults* defaults_;
    StripeCredentials credentials_;
    Request request_;
    bool autostart_;
    std::optional<quint64> activePoll_;
    quint64 polls_ = 0;
    QSet<QString> reported_;
    std::function<bool()> refundNotes_;
    // The failure to read invoices was logged for this configuration.
    bool invoiceRefundsLogged_ = false;
};
