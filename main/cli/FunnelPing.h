#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>

class Defaults;

// The optional anonymous usage count: parts of the application tell it that
// something happened, and it decides whether a small JSON body goes out. This
// holds the pure rules (who counts as a real sale, when a share is counted and
// what its body says); the transport that posts bodies comes with the command line.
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

    static inline const QString enabledKey = QStringLiteral("sendUsageCounts");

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

    static int currentMajor();
};
