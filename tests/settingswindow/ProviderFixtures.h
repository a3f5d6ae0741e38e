/*
 * Builds one harness that points each watcher and the relay at a single FakeHttpServer, through
 * watcher options, environment variables and a defaults entry. It registers quiet replies for the
 * requests that follow a connect, then shows one ConnectionSection per watcher and a RelaySection.
 * Keyring entries of all the accounts are cleared both before and after, so a test never starts
 * with a stored key. The sections hold references to their watchers and to the shared ticker, so
 * teardown removes the sections before the watchers. providerConnectedPings wraps the harness with
 * a ping endpoint and counts the provider_connected reports it receives.
 */
#pragma once

// Every single-key watcher and the webhook relay over one fake provider on
// 127.0.0.1 and the real Secret Service, each with its Settings section.
#include <functional>
#include <memory>
#include <vector>

#include <QCheckBox>

#include "app/SettingsWiring.h"
#include "base/Clock.h"
#include "platform/Defaults.h"
#include "providers/paddle/PaddleWatcher.h"
#include "providers/relay/RelayWatcher.h"
#include "providers/revenuecat/RevenueCatWatcher.h"
#include "providers/shops/ShopWatcher.h"
#include "settingswindow/PaddleSection.h"
#include "settingswindow/RelaySection.h"
#include "settingswindow/ShopSection.h"
#include "usage/FunnelPing.h"

#include "settingswindow/SettingsFixtures.h"

namespace settingswindow_test {

using nlohmann::json;
using Reply = FakeHttpServer::Reply;

// Fixed keys, project id and hook URLs that tests type and then expect to see again; the project
// id also names the metrics routes registered below.
inline const QString kPaddleKey = QStringLiteral("pdl_sdbx_apikey_01hv8providersections000000");
inline const QString kRevenueCatKey = QStringLiteral("sk_recognisableSectionKey0001");
inline const QString kProject = QStringLiteral("proj1a2b3c");
inline const QString kShopifyKey = QStringLiteral("shpss_recognisableSectionSigningKey01");
// The relay's inbox and the webhook URLs it hands out.
inline const QString kRelayInbox = QStringLiteral("/v1/inboxes/ibx_w1");
inline const QString kRevenueCatHook = QStringLiteral("https://relay.example/h/rc_w1");
inline const QString kShopifyHook = QStringLiteral("https://relay.example/h/sh_w1");

// A leading slash is added to the watcher's list path to form the route the server matches.
inline QString probePath(ShopKind kind) { return QLatin1Char('/') + ShopWatcher::listPath(kind); }
// The inbox path, then /sources/, then Relay::rawValue of the source.
inline QString relaySourcePath(RelaySource source) {
    return kRelayInbox + QStringLiteral("/sources/") + Relay::rawValue(source);
}

// server, defaults and inbox come first so the watchers' options and environment can refer to
// them, and clock comes before the ticker that reads it.
struct Providers {
    FakeHttpServer server;
    testing_support::TempDefaults defaults;
    testing_support::TempDir inbox;
    // Kept in the vector so that each variable stays overridden for the harness's whole lifetime.
    std::vector<std::unique_ptr<EnvOverride>> env;
    std::unique_ptr<PaddleWatcher> paddle;
    std::unique_ptr<RevenueCatWatcher> revenueCat;
    std::vector<std::unique_ptr<ShopWatcher>> shops;
    std::unique_ptr<RelayWatcher> relay;
    // The clock of every relative time the sections show.
    FixedClock clock{Instant::fromUnix(1718013900)}; // 2024-06-10 10:05:00 UTC
    RelativeTimeTicker ticker{clock};
    std::vector<std::unique_ptr<ConnectionSection>> sections;
    std::unique_ptr<RelaySection> relaySection;
    // The "sources" block of the relay's events replies.
    json relaySources = json::object();

    // The same onConnected, empty by default, goes to every watcher, so one callback hears each
    // successful connect.
    explicit Providers(std::function<void()> onConnected = {}) {
        // Every provider uses this one base, and all of it is set before any watcher is built.
        const QByteArray base = server.url().toString().toUtf8();
        env.push_back(std::make_unique<EnvOverride>("BONK_BELL_RC_BASE", base));
        env.push_back(std::make_unique<EnvOverride>("BONK_BELL_INBOX", inbox.path().toUtf8()));
        for (ShopKind kind : ShopKinds::all)
            env.push_back(std::make_unique<EnvOverride>(ShopKinds::baseVariable(kind), base));
        defaults.get().setString(QStringLiteral("relay.base"), server.url(QStringLiteral("/")).toString());
        // Clears every account first, so a key left by an earlier run cannot show a section as
        // connected.
        forget();
        // Quiet, empty listings for the polls that follow a connect.
        server.on("GET", QStringLiteral("/transactions"),
                  Reply::json(200, {{"data", json::array()}, {"meta", {{"pagination", {{"has_more", false}}}}}}));
        // One project in the listing, the one whose metrics routes follow.
        server.on("GET", QStringLiteral("/v2/projects"),
                  Reply::json(200, {{"items", json::array({{{"id", kProject.toStdString()}, {"object", "project"}}})}}));
        const QString project = QStringLiteral("/v2/projects/") + kProject;
        server.on("GET", project + QStringLiteral("/metrics/revenue"),
                  Reply::json(200, {{"value", 0}, {"currency", "USD"}}));
        server.on("GET", project + QStringLiteral("/metrics/overview"),
                  Reply::json(200, {{"metrics", json::array({{{"id", "active_subscriptions"}, {"value", 1}}})}}));
        // Each shop's probe gets an empty array under both items and data.
        for (ShopKind kind : ShopKinds::all)
            server.on("GET", probePath(kind),
                      Reply::json(200, {{"items", json::array()}, {"data", json::array()}}));
        // The maker's relay: one inbox, each source's secret taken and removed.
        server.on("POST", QStringLiteral("/v1/inboxes"),
                  Reply::json(200, {{"inbox", "ibx_w1"},
                                    {"key", "relay-inbox-key-window-0001"},
                                    {"hooks",
                                     {{"revenuecat", kRevenueCatHook.toStdString()},
                                      {"shopify", kShopifyHook.toStdString()}}}}));
        // Each of both sources accepts having its secret set and removed.
        for (RelaySource source : {RelaySource::revenuecat, RelaySource::shopify}) {
            server.on("PUT", relaySourcePath(source), Reply::json(200, {{"ok", true}}));
            server.on("DELETE", relaySourcePath(source), Reply::json(200, {{"ok", true}}));
        }
        server.on("DELETE", kRelayInbox, Reply::json(200, {{"ok", true}}));
        // A handler rather than a fixed reply, so each poll sends relaySources as it stands at
        // that moment.
        server.on("GET", kRelayInbox + QStringLiteral("/events"), [this](const FakeHttpServer::Request&) {
            return Reply::json(200, {{"events", json::array()}, {"ack", 1}, {"more", false}, {"sources", relaySources}});
        });

        PaddleWatcher::Options po;
        po.defaults = &defaults.get();
        po.base = server.url();
        po.timeoutMs = 5000;
        po.onConnected = onConnected;
        paddle = std::make_unique<PaddleWatcher>([](const MonkeyEvent&) {}, po);
        RevenueCatWatcher::Options ro;
        ro.defaults = &defaults.get();
        ro.timeoutMs = 5000;
        ro.onConnected = onConnected;
        revenueCat = std::make_unique<RevenueCatWatcher>([](const MonkeyEvent&) {}, ro);
        for (ShopKind kind : ShopKinds::all) {
            ShopWatcher::Options so;
            so.defaults = &defaults.get();
            so.timeoutMs = 5000;
            so.onConnected = onConnected;
            shops.push_back(std::make_unique<ShopWatcher>(kind, [](const MonkeyEvent&) {}, so));
        }
        RelayWatcher::Options lo;
        lo.defaults = &defaults.get();
        lo.onConnected = onConnected;
        relay = std::make_unique<RelayWatcher>([](const MonkeyEvent&) {}, lo);
        // Sections are pushed in a fixed order, first Paddle, then RevenueCat, then one per shop
        // in ShopKinds::all order; rc() and shop() index into this order.
        sections.push_back(std::make_unique<PaddleSection>(*paddle, ticker));
        sections.push_back(std::make_unique<RevenueCatSection>(*revenueCat, ticker));
        for (const auto& shop : shops) sections.push_back(std::make_unique<ShopSection>(*shop, ticker));
        for (const auto& s : sections) {
            s->resize(520, 300);
            s->show();
        }
        relaySection = std::make_unique<RelaySection>(*relay, ticker);
        relaySection->resize(516, 500);
        relaySection->show();
    }
    // Sections go before the watchers they reference; forget() runs last to drop any key that a
    // test stored.
    ~Providers() {
        relaySection.reset();
        sections.clear();
        paddle.reset();
        revenueCat.reset();
        shops.clear();
        relay.reset();
        forget();
    }
    // Static so that the constructor, the destructor and tests can all call it; it covers every
    // watcher's account and both relay accounts.
    static void forget() {
        Keychain::remove(PaddleWatcher::keychainAccount);
        Keychain::remove(RevenueCatWatcher::keychainAccount);
        for (ShopKind kind : ShopKinds::all) Keychain::remove(ShopKinds::keychainAccount(kind));
        Keychain::remove(RelayWatcher::keychainAccount);
        Keychain::remove(RelayWatcher::revenueCatAuthAccount);
    }
    ShopSection* shop(ShopKind kind) const {
        // The offset of 2 skips the Paddle and RevenueCat sections; the cast relies on the
        // constructor's push order.
        return static_cast<ShopSection*>(sections[2 + ProviderKinds::shopIndex(kind)].get());
    }
    RevenueCatSection* rc() const { return static_cast<RevenueCatSection*>(sections[1].get()); }
    static bool settled(const ConnectionSection* s) { return !s->redrawPending() && !s->form()->busy(); }
    // True once the relay section has no redraw queued and no setup running.
    bool relaySettled() const { return !relaySection->redrawPending() && !relaySection->busy(); }
    // The relay section shows the source's connected block and no setup runs.
    bool relayShows(RelaySource source) const {
        return relaySettled() && relaySection->block(source).connected->isVisible();
    }
    // Reads the defaults file as stored on disk; an unreadable file gives empty bytes.
    QByteArray settingsBytes() const {
        QFile f(defaults.path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

// The "provider_connected" counts a fake ping endpoint receives while
// `connect` makes connections in the sections, whose watchers count as the
// application's do.
inline int providerConnectedPings(const std::function<void(Providers&)>& connect) {
    // A separate server receives the pings and accepts every POST to /.
    FakeHttpServer ping;
    ping.on("POST", QStringLiteral("/"), Reply::json(200, json::object()));
    EnvOverride endpoint("BONK_BELL_PING_ENDPOINT", ping.url().toString().toUtf8());
    testing_support::TempDefaults usage;
    FunnelPing::arm();
    {
        // Inner scope: the harness and every watcher are destroyed after at least one ping has
        // come and before disarm runs.
        Providers p(SettingsWiring::providerConnected(usage.get()));
        connect(p);
        // Waits only for the first ping, so later pings may or may not have arrived when the
        // requests are counted.
        EXPECT_TRUE(spinUntil([&] { return ping.requests().size() >= 1; }));
    }
    FunnelPing::disarm();
    int counted = 0;
    // Counts requests, not occurrences: each body that contains provider_connected adds one, since
    // the bool adds as 0 or 1.
    for (const auto& r : ping.requests()) counted += r.body.contains("provider_connected");
    return counted;
}

} // namespace settingswindow_test
