#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "base/Instant.h"
#include "base/ProviderKinds.h"

class Calendar;
class Defaults;

// The optional anonymous usage count: parts of the application tell it that
// something happened, and it decides whether a small JSON body goes out. This
// decides (once per installation, once per day, every share), marks an event
// before it is sent, and hands the body to FunnelTransport.
class FunnelPing {
public:
    enum class Event { firstLaunch, providerConnected, firstSaleSeen, dailyActive, share };
    static QString wireName(Event e);

    struct Snapshot {
        QString appVersion;
        int macosMajor = 0; // the running system's major version (the wire keeps its name)
        int providersConnected = 0;
        bool operator==(const Snapshot&) const = default;
    };
    struct ShareFields {
        QString card;
        QString network;
    };
    using Poster = std::function<void(const QByteArray& body)>;

    // The kinds of sales connection set up; `count` is what a ping reports.
    struct ProviderFlags {
        bool stripe = false, paddle = false, revenueCat = false, shopify = false, revenueCatWebhooks = false,
             appStore = false, polar = false, lemon = false, dodo = false, whop = false;
        int count() const {
            return stripe + paddle + revenueCat + shopify + revenueCatWebhooks + appStore + polar + lemon + dodo + whop;
        }
        // The flag a provider kind's row names (its `usageFlag`); none for the
        // relay, whose two flags are its sources.
        bool* flag(ProviderKind kind);
        // Sets the kind's flag; a kind without one (the relay) is left alone.
        void set(ProviderKind kind, bool on) {
            if (bool* f = flag(kind)) *f = on;
        }
        bool operator==(const ProviderFlags&) const = default;
    };

    static inline const QString enabledKey = QStringLiteral("sendUsageCounts");
    static inline const QString dayStoreKey = QStringLiteral("funnel.day");
    static QString sentKey(Event e) { return QStringLiteral("funnel.sent.") + wireName(e); }
    // A request ends after this long, whatever the server does.
    static constexpr int timeoutMs = 5000;
    // Where pings go: BONK_BELL_PING_ENDPOINT when present (https, or http to
    // this computer; anything else sends nothing), else the build's address.
    static std::optional<QUrl> endpoint();

    // Pings are made only once armed (the application and the command line arm it).
    static bool armed;
    // What a ping reports; installed by the application and the command line.
    // Until then: version "dev", this system's major version, no connections.
    static std::function<Snapshot()> makeSnapshot;
    static Snapshot defaultSnapshot();
    // Where the "usage ping: …" line goes (log() once installed).
    static std::function<void(const QString&)> record;
    // When set, bodies go here instead of the network.
    static Poster capture;
    // The command line holds every ping it starts until drain().
    static bool finishBeforeReturn;

    static void arm() { armed = true; }
    static void disarm();

    // True when the switch is missing, else its value.
    static bool enabled(const Defaults& defaults);
    // A live event (neither a test nor a demo) of a money kind.
    static bool isRealSaleAlert(const QString& kind, bool testMode, bool demo);

    // The tokens a share count may carry.
    static const QStringList& shareCards();
    static const QStringList& shareNetworks();

    // The body: one JSON object with sorted keys; for a share only with known
    // tokens; none when it cannot be built.
    static std::optional<QByteArray> body(Event event, const Snapshot& snapshot,
                                          const std::optional<ShareFields>& share = std::nullopt);

    // Counts one share of `card` to `network` when armed, both tokens are known
    // and the switch in `defaults` is on. Every share counts; nothing is marked.
    static void noteShare(const QString& card, const QString& network, Defaults& defaults,
                          const Poster& poster = {});

    // Makes `event` when armed, switched on and due (once per installation;
    // daily_active once per day key). The event is marked before it is sent.
    static void note(Event event, Defaults& defaults, const std::optional<QString>& day = std::nullopt,
                     const Poster& poster = {});
    // Decides and marks: the body to send, or none.
    static std::optional<QByteArray> claim(Event event, const Snapshot& snapshot, Defaults& defaults,
                                           const QString& day, const std::optional<ShareFields>& share = std::nullopt);
    static void deliver(const std::optional<QByteArray>& body, const Defaults& defaults, const Poster& poster);
    // The launch's events: first_launch for a new installation (an existing one
    // is only marked), then daily_active.
    static void onLaunch(bool existingInstall, Defaults& defaults, const std::optional<QString>& day = std::nullopt,
                         const Poster& poster = {});
    // Whether the preferences show use from before usage counts existed.
    static bool installAlreadyUsed(const Defaults& defaults);
    // The connection kinds as the preferences show them.
    static ProviderFlags flags(const Defaults& defaults);
    static QString today(Instant at, const Calendar& calendar);

    // Cancels the requests under way when the switch is stored off.
    static void stopIfDisabled(const Defaults& defaults);
    // Cancels the requests under way.
    static void cancelOutgoing();
    // Waits for the pings held since the last drain, in the order they were made.
    static QCoro::Task<> drain();

    // The running system's major version from os-release; 0 when unknown.
    static int currentMajor();
    // The major version in an os-release text (VERSION_ID); 0 when there is none.
    static int majorFromOsRelease(const QByteArray& text);
};
