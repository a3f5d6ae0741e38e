#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>

#include <QString>
#include <QStringList>
#include <QUuid>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "base/Instant.h"
#include "events/MonkeyEvent.h"
#include "net/Watcher.h"
#include "providers/WatcherOptions.h"
#include "providers/relay/RelayProtocol.h"

class Defaults;

// Watches the user's inbox on the maker's webhook relay, to which RevenueCat
// and Shopify send each purchase. Connecting a source makes the inbox on first
// use and registers the source's secret; every poll collects the waiting
// events with an acknowledgement cursor (at most kFetchesPerPoll requests while
// the relay says there are more), announces each new one once, and announces
// what the relay dropped or let expire with a summary note.
//
// The ids of an events reply and its cursor are stored before any of its notes
// leaves, so a crash between the two never announces an event twice.
//
// Every await is followed by accepted(): the loop was not stopped or restarted,
// nothing raised the epoch (a connect, disconnect, reload or rebaseline), and
// the inbox is still the one the work began with. Work that is no longer
// current ends without a write, a log line or a note.
class RelayWatcher : public Watcher {
    Q_OBJECT
public:
    using Deliver = std::function<void(const MonkeyEvent&)>;

    // The only way the relay touches the keychain. Tests pass their own.
    struct Credentials {
        std::function<std::optional<QString>(const QString& account)> read;
        std::function<bool(const QString& value, const QString& account)> save;
        std::function<void(const QString& account)> remove;
        static Credentials system();
    };
    // `onConnected` runs after a connect that added the first source.
    struct Options : WatcherOptions {
        Credentials credentials = Credentials::system();
        std::function<QUuid()> makeID; // QUuid::createUuid when empty
    };

    static inline const QString keychainAccount = QStringLiteral("relay");
    static inline const QString revenueCatAuthAccount = QStringLiteral("relay.revenuecat");
    static inline const QString sourcesKey = QStringLiteral("relay.sources");
    static inline const QString seenKey = QStringLiteral("relay.seen");
    static inline const QString ackKey = QStringLiteral("relay.ack");
    static inline const QString drainingKey = QStringLiteral("relay.draining");
    static inline const QString attributionKey = QStringLiteral("relay.businessSourceIDs.v1");
    // The fixed start of the RevenueCat authorization value (6 + 43 characters).
    static inline const QString revenueCatAuthPrefix = QStringLiteral("bbrcwh");
    static constexpr int kSeenLimit = 500;
    static constexpr int kFetchesPerPoll = 5;

    RelayWatcher(Deliver deliver, Options options, QObject* parent = nullptr);
    ~RelayWatcher() override;

    const std::optional<Relay::Inbox>& inbox() const { return inbox_; }
    const std::set<RelaySource>& connected() const { return connected_; }
    bool isConnected() const { return !connected_.empty(); }
    bool isConnected(RelaySource source) const { return connected_.count(source) > 0; }
    // The relay's RevenueCat source is connected: RevenueCat's own watcher stays
    // quiet then, so a purchase is not announced twice.
    bool carriesRevenueCat() const { return isConnected(RelaySource::revenuecat); }
    // When the relay last received a webhook of each source, and what the user
    // must fix (plain text); refreshed by every poll that finishes.
    const std::map<RelaySource, Instant>& lastEvent() const { return lastEvent_; }
    const std::map<RelaySource, QString>& warnings() const { return warnings_; }
    // The webhook URL the user pastes into the provider.
    std::optional<QString> hookURL(RelaySource source) const;
    // The Authorization value of the RevenueCat webhook, shown for copying.
    std::optional<QString> revenueCatAuth() const;
    QString serverName() const override { return QStringLiteral("Bonk Bell relay"); }

    // Re-reads the inbox and the connected sources.
    void load();
    // Stops, re-reads, and polls again when sources remain (and autostart is on).
    void reload();
    void startLoop() override;
    void stopLoop() override;
    // The waiting events are acknowledged without notes until the relay says
    // there are no more.
    void rebaseline() override;
    // Forgets the inbox, its keychain items, the cursor, the sources and their
    // attribution records (seen ids stay).
    void forgetInbox();

    // Connect operations: no message on success, else the sentence to show.
    QCoro::Task<std::optional<QString>> connectRevenueCat();
    QCoro::Task<std::optional<QString>> connectShopify(QString signingKey);
    QCoro::Task<std::optional<QString>> connect(RelaySource source, QString secret);
    // Removes the source here first, then on the relay (the whole inbox with the last one).
    QCoro::Task<> disconnect(RelaySource source);

    // "relay:<source>:<connection id>" for a connected source whose attribution
    // record belongs to the current inbox; none otherwise.
    std::optional<QString> sourceID(RelaySource source) const;
    void ensureBusinessSourceID(RelaySource source, bool replacing);
    // Marks ready the records whose connection the poll's boundary names.
    void completeAttributionBoundary(const std::map<QString, QString>& boundary);
    // Reads a reply's "sources" block into lastEvent and warnings; one line per warning.
    QStringList noteWarnings(const nlohmann::json* sources);

    QStringList seen() const;

protected:
    QCoro::Task<> pollOnce() override;

private:
    struct Scope;
    enum class Next { stop, fetchAgain, finish };
    static RelayWatcher* accepted(const Scope& scope);
    Next receive(const nlohmann::json& reply, bool quiet, const Scope& scope, int& fetches,
                 std::optional<nlohmann::json>& sources, const std::map<QString, QString>& boundary);
    QCoro::Task<Relay::Inbox> ensureInbox(quint64 epoch);
    void finishConnectionChange(quint64 epoch);
    bool stillCurrent(quint64 epoch) const { return pollEpoch_ == epoch; }
    Defaults& defaults() const;
    void saveSources();
    void setSeen(QStringList ids);
    nlohmann::json attributionRecords() const;
    void removeAttribution(RelaySource source);

    Deliver deliver_;
    Defaults* defaults_;
    Credentials credentials_;
    std::function<QUuid()> makeID_;
    std::function<void()> onConnected_;
    bool autostart_;
    quint64 pollEpoch_ = 0;
    bool connectionOperationInFlight_ = false;
    std::optional<Relay::Inbox> inbox_;
    std::set<RelaySource> connected_;
    std::map<RelaySource, Instant> lastEvent_;
    std::map<RelaySource, QString> warnings_;
};
