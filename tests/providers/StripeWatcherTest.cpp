// One Stripe watcher against replies that are wrong in every way a server can
// get them wrong: each gets its handling or a clear log line, nothing is
// announced twice, and the next good poll still announces the new charge.
#include <gtest/gtest.h>

#include <utility>

#include "platform/Keychain.h"
#include "providers/stripe/StripeWatcher.h"
#include "support/FakeHttpServer.h"
#include "support/LogCapture.h"
#include "support/ManualSleeper.h"
#include "support/TestSupport.h"
#include "StripeTestSupport.h"

using namespace stripe_test;
using testing_support::FakeHttpServer;
using testing_support::LogCapture;
using testing_support::ManualSleeper;
using testing_support::TempDefaults;

TEST(StripeWatcherTest, BadRepliesAreHandledAndPollingGoesOn) {
    constexpr qint64 since = 1718000000;
    auto page = [](json data) { return Reply::json(200, list(std::move(data))); };
    auto one = [&](const char* key, json value) {
        json c = charge("ch_bad", since + 5);
        c[key] = std::move(value);
        return page(json::array({c}));
    };
    // Trimmed to the fields read: 10,000 full charges would be over the body cap.
    json many = json::array();
    for (int i = 0; i < 10000; ++i)
        many.push_back({{"id", "ch_m" + std::to_string(10000 - i)}, {"object", "charge"}, {"amount", 500},
                        {"amount_captured", 500}, {"captured", true}, {"currency", "usd"}, {"created", since + 1},
                        {"livemode", false}, {"paid", true},
                        {"status", "succeeded"}, {"invoice", nullptr}, {"billing_details", {{"name", nullptr}}}});
    Reply endless = Reply::text(200, QByteArray(9 * 1024 * 1024, ' '));
    endless.unframed = true;

    struct Case {
        const char* what;
        Reply reply;
        WatchState state;  // after the bad poll
        double pause;      // before the next poll
        QString logged;    // the start of the bad poll's log line, if any
        int announced = 0; // by the bad poll
    };
    const QString rejected = QStringLiteral("Stripe could not read payments (HTTP %1).");
    const QString noList = QStringLiteral("Stripe: the reply to v1/charges held no list of charges");
    Case cases[] = {
        {"not JSON", Reply::text(200, "{\"data\": [", "application/json"), WatchState::watching(), 30, noList},
        {"an HTML page", Reply::text(200, "<html><body>Sign in to the Wi-Fi</body></html>", "text/html"),
         WatchState::watching(), 30, noList},
        {"data missing", Reply::json(200, {{"object", "list"}}), WatchState::watching(), 30, noList},
        {"data of the wrong type", Reply::json(200, {{"data", {{"id", "ch_1"}}}}), WatchState::watching(), 30, noList},
        {"a charge without id", one("id", nullptr), WatchState::watching(), 30,
         QStringLiteral("Stripe: skipped an entry of the charges list without a Stripe charge id")},
        {"amount captured as text", one("amount_captured", "19.99 USD"), WatchState::watching(), 30,
         QStringLiteral("Stripe: skipped charge ch_bad: its amount or currency cannot be read")},
        {"created far away", one("created", 1e19), WatchState::watching(), 30,
         QStringLiteral("Stripe: skipped charge ch_bad: its creation time")},
        {"ten thousand charges", page(many), WatchState::watching(), 30,
         QStringLiteral("Stripe: the reply held 10000 charges, more than the 100 asked for"), 100},
        // Unreachable: back-off, shown and logged from the third in a row.
        {"a body over the cap", endless, WatchState::off(), 60, {}},
        {"a reply that never ends", Reply::json(200, list(json::array())).hold(), WatchState::off(), 60, {}},
        {"a redirect", Reply::redirect(QUrl(QStringLiteral("http://127.0.0.1:9/v1/charges"))),
         WatchState::problem(rejected.arg(302)), 300, QStringLiteral("Stripe: ") + rejected.arg(302)},
        {"a 404", Reply::json(404, {{"error", {{"message", "Unrecognized request URL"}}}}),
         WatchState::problem(rejected.arg(404)), 300, QStringLiteral("Stripe: ") + rejected.arg(404)},
        {"rate limited", Reply::json(429, {}), WatchState::problem(rejected.arg(429)), 300,
         QStringLiteral("Stripe: ") + rejected.arg(429)},
        {"no read permission", Reply::json(403, {}),
         WatchState::problem(QStringLiteral("This key can't read Charges. In Stripe, edit the key and set Charges to Read.")),
         300, QStringLiteral("Stripe: This key can't read Charges.")},
    };
    const QString key = QStringLiteral("rk_test_51BadInputKey");
    Keychain::save(key, QStringLiteral("stripe"));
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHttpServer server;
        TempDefaults defaults;
        defaults->setInteger(QStringLiteral("stripe.since"), since);
        FixedClock clock(Instant::fromUnix(since + 60));
        ManualSleeper sleeper(&clock);
        // The good page after the bad one holds the same charges again and one new.
        json good = json::array({charge("ch_good", since + 30)});
        if (c.announced) good.push_back(many.at(0));
        server.on("GET", "/v1/charges", QList<Reply>{c.reply, page(good)});
        QList<MonkeyEvent> delivered;
        StripeWatcher::Options o;
        o.defaults = &defaults.get();
        // Only the held reply is meant to time out: its request gets a short
        // time-out and every other one the usual, so that how fast this machine
        // reads a big reply never changes the outcome.
        const StripeWatcher::Request quick = StripeWatcher::httpRequest(server.url(), 300);
        const StripeWatcher::Request usual = StripeWatcher::httpRequest(server.url());
        bool heldAsked = false;
        o.request = [&, quick, usual](QString path, QueryItems query, QString key, CancelToken token) {
            const bool toHeld = c.reply.held && !std::exchange(heldAsked, true);
            return (toHeld ? quick : usual)(std::move(path), std::move(query), std::move(key), std::move(token));
        };
        o.clock = &clock;
        o.sleeper = &sleeper;
        LogCapture logged;
        StripeWatcher w(StripeAccount::placeholder(key), [&](const MonkeyEvent& e) { delivered.append(e); }, o);

        ASSERT_TRUE(sleeper.waitForPause(1, 60000));
        EXPECT_EQ(w.state(), c.state);
        EXPECT_EQ(sleeper.pauses().last(), c.pause);
        EXPECT_EQ(delivered.size(), c.announced);
        if (c.logged.isEmpty()) {
            EXPECT_TRUE(logged.messages().isEmpty()) << logged.messages().join(u'\n').toStdString();
        } else {
            ASSERT_EQ(logged.messages().size(), 1) << logged.messages().join(u'\n').toStdString();
            EXPECT_TRUE(logged.messages().at(0).startsWith(c.logged)) << logged.messages().at(0).toStdString();
        }
        server.releaseAll();

        sleeper.wake();
        ASSERT_TRUE(sleeper.waitForPause(2, 60000));
        ASSERT_EQ(delivered.size(), c.announced + 1);
        EXPECT_EQ(delivered.last().externalID, QStringLiteral("ch_good"));
        QSet<QString> ids;
        for (const MonkeyEvent& e : delivered) ids.insert(*e.externalID);
        EXPECT_EQ(ids.size(), delivered.size());
        EXPECT_EQ(w.seen().last(), QStringLiteral("ch_good"));
        w.stopLoop();
    }
    Keychain::remove(QStringLiteral("stripe"));
}
