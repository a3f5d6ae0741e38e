/*
 * Holds the usage ping's shared static state and its pure rules. A share goes through noteShare:
 * it must be armed and carry known tokens, then a snapshot is taken, the switch in Defaults is
 * checked, body builds the JSON, and the result goes to the caller's poster or else to capture.
 */
#include "cli/FunnelPing.h"

#include <QSysInfo>

#include <nlohmann/json.hpp>

#include "ledger/SaleLedger.h"
#include "platform/Defaults.h"

bool FunnelPing::armed = false;
std::function<FunnelPing::Snapshot()> FunnelPing::makeSnapshot = &FunnelPing::defaultSnapshot;
std::function<void(const QString&)> FunnelPing::record = [](const QString&) {};
// Empty until a test or caller installs one, so noteShare without a poster builds a body and drops
// it.
FunnelPing::Poster FunnelPing::capture;

FunnelPing::Snapshot FunnelPing::defaultSnapshot() { return Snapshot{QStringLiteral("dev"), currentMajor(), 0}; }

QString FunnelPing::wireName(Event e) {
    switch (e) {
    case Event::firstLaunch: return QStringLiteral("first_launch");
    case Event::providerConnected: return QStringLiteral("provider_connected");
    case Event::firstSaleSeen: return QStringLiteral("first_sale_seen");
    case Event::dailyActive: return QStringLiteral("daily_active");
    case Event::share: return QStringLiteral("share");
    }
    return {};
}

void FunnelPing::disarm() {
    armed = false;
    capture = nullptr;
}

bool FunnelPing::enabled(const Defaults& defaults) {
    // A missing switch counts as on; only a stored value can turn pings off.
    if (!defaults.object(enabledKey)) return true;
    return defaults.boolValue(enabledKey);
}

bool FunnelPing::isRealSaleAlert(const QString& kind, bool testMode, bool demo) {
    return !testMode && !demo && SaleLedger::isMoneyKind(kind);
}

const QStringList& FunnelPing::shareCards() {
    static const QStringList cards{"sale", "milestone", "saleswall", "today", "week",
                                   "month", "alltime", "mrr", "arr", "daily"};
    return cards;
}

const QStringList& FunnelPing::shareNetworks() {
    static const QStringList networks{"x", "threads", "bluesky", "linkedin", "reddit", "system"};
    return networks;
}

std::optional<QByteArray> FunnelPing::body(Event event, const Snapshot& snapshot,
                                           const std::optional<ShareFields>& share) {
    nlohmann::json o = nlohmann::json::object();
    o["app_version"] = snapshot.appVersion.toStdString();
    o["event"] = wireName(event).toStdString();
    o["macos_major"] = snapshot.macosMajor;
    // A negative count is sent as 0, e.g. -3 becomes 0.
    o["providers_connected"] = std::max(snapshot.providersConnected, 0);
    if (event == Event::share) {
        // A share event with no fields or with a token outside the two lists yields no body at
        // all.
        if (!share || !shareCards().contains(share->card) || !shareNetworks().contains(share->network))
            return std::nullopt;
        o["card"] = share->card.toStdString();
        o["network"] = share->network.toStdString();
    }
    try {
        return QByteArray::fromStdString(o.dump()); // keys come out sorted, nothing else added
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

void FunnelPing::noteShare(const QString& card, const QString& network, Defaults& defaults,
                           const Poster& poster) {
    if (!armed || !shareCards().contains(card) || !shareNetworks().contains(network)) return;
    // The snapshot is taken before the switch is read, so makeSnapshot runs even when pings are
    // off.
    const Snapshot snapshot = makeSnapshot();
    if (!enabled(defaults)) return;
    const auto b = body(Event::share, snapshot, ShareFields{card, network});
    if (!b) return;
    // A poster passed by the caller wins over capture.
    if (poster) poster(*b);
    else if (capture) capture(*b);
    // Otherwise the body would go to the network transport, which is not part of this build yet.
}

int FunnelPing::currentMajor() {
    // The distribution's release (Debian 12 → 12), else the kernel's major number.
    for (const QString& v : {QSysInfo::productVersion(), QSysInfo::kernelVersion()}) {
        bool ok = false;
        // Only the part before the first dot counts: "6.1.0-13-amd64" gives 6, while "rolling"
        // fails and falls through to the kernel version.
        const int major = v.section(QLatin1Char('.'), 0, 0).toInt(&ok);
        if (ok && major > 0) return major;
    }
    return 0;
}
