/*
 * Exercises RevenueStore over a temporary defaults file, a settable fixed clock and a connection
 * list the tests edit between calls. The store builds its history and recurring snapshots from the
 * current connections and the two cached documents, keyed by a scope digest of each connection's
 * settings. It prunes entries whose scope or id no longer matches and marks saved figures stale,
 * dropping periods that a new UTC day, week or month has made out of date. Further tests cover
 * exact decimal round trips through storage, discarding a whole document that fails to decode,
 * adopting older caches through an injected function and the held state it can cause, and keeping
 * API keys out of debug output, logs and stored text.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>

#include "base/AppVersion.h"
#include "revenue/RevenueJson.h"
#include "revenue/RevenueStore.h"
#include "revenue/RevenueTestSupport.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

using namespace revenue_test;
using namespace LegacyRevenueCacheAdoption;

namespace {

// These key values are searched for in debug prints, log lines and stored documents to prove none
// of them contains a key.
const QString kStripeKey = QStringLiteral("rk_live_stripe_secret_1");
const QString kRevenueCatKey = QStringLiteral("sk_rc_secret_2");

// Defaults give the standard Stripe connection. Passing another key or id changes its scope, which
// the pruning tests rely on.
RevenueConnection stripe(const QString& key = kStripeKey, const QString& id = QStringLiteral("stripe:acct1")) {
    return RevenueConnection(id, QStringLiteral("Acme"), QStringLiteral("acct_1"),
                             RevenueConnection::Stripe{key, QUrl(QStringLiteral("https://api.stripe.com/"))});
}

// The allowed stores, display currency and recurring stores all feed the scope digest, so varying
// any of them yields a connection whose saved entries no longer match.
RevenueConnection revenueCat(const QStringList& stores = {QStringLiteral("app_store"), QStringLiteral("play_store")},
                             const QString& currency = QStringLiteral("USD"),
                             std::optional<QStringList> recurringStores = std::nullopt) {
    return RevenueConnection(QStringLiteral("revenuecat"), QStringLiteral("RevenueCat"), QStringLiteral("proj1"),
                             RevenueConnection::RevenueCat{kRevenueCatKey, QUrl(QStringLiteral("https://api.revenuecat.com/")),
                                                           QStringLiteral("proj1"), stores},
                             currency, std::move(recurringStores));
}

RevenueConnection unsupported() {
    return RevenueConnection(QStringLiteral("paddle"), QStringLiteral("Paddle"), QStringLiteral("paddle"),
                             RevenueConnection::Unsupported{QStringLiteral("Paddle history is not read.")});
}

RevenueConnection excluded() {
    return RevenueConnection(QStringLiteral("stripe:test"), QStringLiteral("Test"), QStringLiteral("acct_t"),
                             RevenueConnection::Excluded{QStringLiteral("Test-mode account.")});
}

// The totals carry USD amounts with trailing zeros and a 25-digit fraction, so any rounding or
// float conversion through the cache would show up. The scope is taken from the connection given,
// so the entry matches only that exact configuration.
HistoryEntry historyEntry(const RevenueConnection& c, Instant readAt, const char* allTime = "12.345") {
    RevenueSourceSnapshot s;
    s.id = c.id;
    s.name = c.name;
    s.coverage = RevenueCoverage::complete;
    s.totals = RevenuePeriodTotals{amounts({{"USD", "1.10"}}), amounts({{"USD", "10.30"}}), amounts({{"USD", "20"}}),
                                   amounts({{"KWD", allTime}, {"USD", "0.1234567890123456789012345"}})};
    s.fetchedAt = readAt;
    return {RevenueStore::scope(c), RevenueWindow(readAt), s};
}

// A complete USD 3.50 MRR entry read at readAt, with no message and no project id, under the
// connection's current scope.
RecurringEntry recurringEntry(const RevenueConnection& c, Instant readAt) {
    return {RevenueStore::scope(c), RecurringSourceSnapshot{c.id, c.name, amounts({{"USD", "3.50"}}),
                                                            RevenueCoverage::complete, std::nullopt, readAt, std::nullopt}};
}

// "id coverage message project" per source entry.
template <typename Source> QStringList lines(const QList<Source>& sources) {
    QStringList result;
    for (const auto& s : sources)
        result << QStringLiteral("%1 %2 %3 %4").arg(s.id, s.coverage.rawValue(), s.message.value_or("-"),
                                                    s.sourceProjectID.value_or("-"));
    return result;
}

// A store over a real defaults file, a fixed clock and a changeable connection list.
class RevenueStoreTest : public ::testing::Test {
protected:
    // The provider lambda returns the fixture's connections each time it is called, so later edits
    // to `connections` are picked up by synchronizeConnections. A willChange signal sets
    // `published`.
    std::unique_ptr<RevenueStore> make(RevenueStore::Mappings mappings = {}, RevenueStore::Adoption adoption = {}) {
        auto store = std::make_unique<RevenueStore>([this] { return connections; }, storage, RevenueHTTP::Request(),
                                                    clock, std::move(mappings), std::move(adoption));
        QObject::connect(store.get(), &RevenueStore::willChange, [this] { published = true; });
        return store;
    }
    // Writes both cache documents in their encoded form before a store is made, as if saved by an
    // earlier run.
    void seed(const QMap<QString, HistoryEntry>& history, const QMap<QString, RecurringEntry>& recurring) {
        storage.set(encodeHistoryCache(history), RevenueStore::historyKey);
        storage.set(encodeRecurringCache(recurring), RevenueStore::recurringKey);
    }
    // Returns an empty array when the key was never written, so a missing document and an empty
    // one compare the same here.
    QByteArray stored(const QString& key) const { return storage.data(key).value_or(QByteArray()); }

    testing_support::TempDefaults defaults;
    DefaultsCacheStorage storage{*defaults};
    FixedClock clock{utc("2026-04-01T12:34:56.789")};
    QList<RevenueConnection> connections;
    bool published = false;
};

} // namespace

// The scope must be the hex SHA-256 of a compact JSON array. The name is not included, "/" is
// escaped, a cache id replaces the connection id, allowed stores are sorted, and a USD display
// currency or recurring stores equal to the allowed set add no elements.
TEST_F(RevenueStoreTest, ScopeIsTheDigestOfTheCompactSettingsList) {
    struct Case {
        RevenueConnection connection;
        std::optional<QString> cacheID;
        const char* text;
    } cases[] = {
        {RevenueConnection(QStringLiteral("stripe:acct/1"), QStringLiteral("ignored name"), QStringLiteral("Acme Café ☃\t"),
                           RevenueConnection::Stripe{QStringLiteral("rk_live_\"x\\/"),
                                                     QUrl(QStringLiteral("https://api.stripe.com/v1/"))}),
         std::nullopt,
         R"(["stripe:acct\/1","Acme Café ☃\t","stripe","rk_live_\"x\\\/","https:\/\/api.stripe.com\/v1\/"])"},
        {revenueCat({QStringLiteral("play_store"), QStringLiteral("app_store")}, QStringLiteral("EUR"),
                    QStringList{QStringLiteral("app_store")}),
         std::nullopt,
         R"(["revenuecat","proj1","revenuecat","sk_rc_secret_2","https:\/\/api.revenuecat.com\/","proj1",)"
         R"("app_store","play_store","display-currency","EUR","recurring-stores","app_store"])"},
        // Recurring stores equal to the allowed ones in another order add nothing.
        {revenueCat({QStringLiteral("play_store"), QStringLiteral("app_store")}, QStringLiteral("USD"),
                    QStringList{QStringLiteral("app_store"), QStringLiteral("play_store")}),
         QStringLiteral("revenuecat:proj1"),
         R"(["revenuecat:proj1","proj1","revenuecat","sk_rc_secret_2","https:\/\/api.revenuecat.com\/","proj1",)"
         R"("app_store","play_store"])"},
        {excluded(), QStringLiteral("stripe:legacy"), R"(["stripe:legacy","acct_t","excluded","Test-mode account."])"},
        {unsupported(), std::nullopt, R"(["paddle","paddle","unsupported","Paddle history is not read."])"},
    };
    for (const auto& c : cases) {
        // Each expected digest is recomputed from the literal text, so the case fails if even one
        // byte of the serialised settings differs.
        const QByteArray digest = QCryptographicHash::hash(QByteArray(c.text), QCryptographicHash::Sha256).toHex();
        EXPECT_EQ(RevenueStore::scope(c.connection, c.cacheID), QString::fromLatin1(digest)) << c.text;
    }
    // The order of stores does not change the scope.
    EXPECT_EQ(RevenueStore::scope(revenueCat()),
              RevenueStore::scope(revenueCat({QStringLiteral("play_store"), QStringLiteral("app_store")}, QStringLiteral("USD"),
                                             QStringList{QStringLiteral("play_store"), QStringLiteral("app_store")})));
    // Having no allowed stores, or switching the display currency to EUR, does change it.
    EXPECT_NE(RevenueStore::scope(revenueCat()), RevenueStore::scope(revenueCat({}, QStringLiteral("USD"))));
    EXPECT_NE(RevenueStore::scope(revenueCat()),
              RevenueStore::scope(revenueCat({QStringLiteral("app_store"), QStringLiteral("play_store")},
                                             QStringLiteral("EUR"))));
}

// A connection with no cached figures shows as unavailable. An unsupported or excluded connection
// shows its own reason in the history snapshot, and the excluded reason is also used for recurring
// revenue.
TEST_F(RevenueStoreTest, FirstLaunchAndNoConnections) {
    connections = {stripe(), revenueCat(), unsupported(), excluded()};
    auto store = make();
    EXPECT_EQ(lines(store->snapshot().sources), QStringList({"stripe:acct1 unavailable History has not been loaded. -",
                                    "revenuecat unavailable History has not been loaded. proj1",
                                    "paddle unsupported Paddle history is not read. -",
                                    "stripe:test excluded Test-mode account. -"}));
    EXPECT_EQ(lines(store->recurring().sources), QStringList({"stripe:acct1 unavailable Recurring revenue has not been loaded. -",
                                      "revenuecat unavailable Recurring revenue has not been loaded. proj1",
                                      "paddle unsupported Recurring revenue is not supported for this provider yet. -",
                                      "stripe:test excluded Test-mode account. -"}));
    EXPECT_FALSE(store->message());
    // The window is built from the clock at creation time.
    EXPECT_EQ(store->snapshot().window, RevenueWindow(clock.now()));
    // Nothing was pruned, so nothing was written.
    EXPECT_FALSE(storage.data(RevenueStore::historyKey));

    connections.clear();
    // Returns true because the source list changed. With nothing connected, the store then shows
    // the connect-a-provider message.
    EXPECT_TRUE(store->synchronizeConnections());
    EXPECT_TRUE(store->snapshot().sources.isEmpty());
    EXPECT_TRUE(store->recurring().sources.isEmpty());
    EXPECT_EQ(store->message(), QStringLiteral("Connect a sales provider to load revenue history."));
}

TEST_F(RevenueStoreTest, SavedFiguresAcrossUTCPeriods) {
    connections = {stripe(), revenueCat()};
    // This is 08:00 UTC on a Wednesday, the same UTC day as the clock's 12:34:56.789, so every
    // saved period is still current at startup.
    const Instant morning = utc("2026-04-01T08:00:00");
    seed({{QStringLiteral("stripe:acct1"), historyEntry(stripe(), morning)}},
         {{QStringLiteral("revenuecat"), recurringEntry(revenueCat(), morning)}});
    auto store = make();

    const auto& saved = store->snapshot().sources[0];
    EXPECT_EQ(saved.coverage, RevenueCoverage::stale);
    EXPECT_EQ(saved.message, QStringLiteral("Saved history; refresh to update."));
    EXPECT_EQ(saved.fetchedAt, morning);
    EXPECT_EQ(show(saved.totals->today), QStringLiteral("{USD 1.1}")); // same UTC day: kept
    EXPECT_EQ(store->recurring().sources[1].coverage, RevenueCoverage::stale);
    EXPECT_EQ(store->recurring().sources[1].message, QStringLiteral("Saved recurring snapshot; refresh to update."));
    EXPECT_EQ(store->recurring().sources[1].sourceProjectID, QStringLiteral("proj1"));
    EXPECT_EQ(show(store->snapshot().lastKnownAllTime()), QStringLiteral("{KWD 12.345, USD 0.1234567890123456789012345}"));

    // The same UTC day with the same connections: nothing to do, nothing published.
    clock.set(utc("2026-04-01T23:59:59"));
    // Reset so that only a willChange raised by this sync call would count.
    published = false;
    EXPECT_FALSE(store->synchronizeConnections());
    EXPECT_FALSE(published);

    // Each step moves the clock past one more boundary, and the checks run in order on the same
    // store. The Apr 2 step drops today only. Apr 6, a Monday, also drops the week, since the
    // entry's week began Mon Mar 30. May 1 drops the month as well. Dropped periods stay dropped
    // in later steps.
    struct Step {
        const char* at;
        const char* today;
        const char* week;
        const char* month;
    } steps[] = {
        {"2026-04-02T00:00:01", "absent", "{USD 10.3}", "{USD 20}"}, // Thursday: a new day only
        {"2026-04-06T00:00:05", "absent", "absent", "{USD 20}"},     // Monday: a new week too
        {"2026-05-01T00:00:00", "absent", "absent", "absent"},       // the 1st: a new month too
    };
    for (const auto& step : steps) {
        clock.set(utc(step.at));
        EXPECT_TRUE(store->synchronizeConnections()) << step.at;
        const auto& s = store->snapshot().sources[0];
        EXPECT_EQ(s.coverage, RevenueCoverage::stale) << step.at;
        EXPECT_EQ(s.message, QStringLiteral("A new UTC period has started. Refresh to update.")) << step.at;
        EXPECT_EQ(show(s.totals->today), QString::fromLatin1(step.today)) << step.at;
        EXPECT_EQ(show(s.totals->week), QString::fromLatin1(step.week)) << step.at;
        EXPECT_EQ(show(s.totals->month), QString::fromLatin1(step.month)) << step.at;
        // All-time figures are never dropped by a new period.
        EXPECT_TRUE(s.totals->allTime) << step.at;
        // A source without figures is kept as it was.
        EXPECT_EQ(store->snapshot().sources[1].message, QStringLiteral("History has not been loaded.")) << step.at;
        EXPECT_EQ(store->recurring().sources[1].message, QStringLiteral("Saved recurring snapshot; refresh to update."));
    }

    // A store started later from the same cache drops what moved on since the entry was read.
    clock.set(utc("2026-04-03T10:00:00"));
    // At Apr 3 10:00 the entry from Apr 1 has lost its day but not its week or month. Such a store
    // shows the plain saved-history message, not the new-period one.
    const auto later = make();
    const auto& s = later->snapshot().sources[0];
    EXPECT_EQ(s.message, QStringLiteral("Saved history; refresh to update."));
    EXPECT_EQ(show(s.totals->today), QStringLiteral("absent"));
    EXPECT_EQ(show(s.totals->week), QStringLiteral("{USD 10.3}"));
    EXPECT_EQ(show(s.totals->month), QStringLiteral("{USD 20}"));
}

TEST_F(RevenueStoreTest, ChangedSettingsPruneTheirEntries) {
    const Instant readAt = utc("2026-04-01T08:00:00");
    const RevenueConnection gone = stripe(kStripeKey, QStringLiteral("stripe:gone"));
    seed({{QStringLiteral("stripe:acct1"), historyEntry(stripe(), readAt)},
          {QStringLiteral("stripe:gone"), historyEntry(gone, readAt)},
          {QStringLiteral("revenuecat"), historyEntry(revenueCat(), readAt)}},
         {{QStringLiteral("stripe:acct1"), recurringEntry(stripe(), readAt)},
          {QStringLiteral("revenuecat"), recurringEntry(revenueCat(), readAt)}});

    // Another key for the Stripe account, another display currency for RevenueCat.
    connections = {stripe(QStringLiteral("rk_live_replaced")), revenueCat({QStringLiteral("app_store"), QStringLiteral("play_store")}, QStringLiteral("EUR"))};
    // The replaced key and the EUR currency give new scopes, so both seeded entries are discarded.
    // "stripe:gone" has no connection and is discarded too.
    auto store = make();
    for (const auto& s : store->snapshot().sources) {
        EXPECT_EQ(s.coverage, RevenueCoverage::unavailable) << s.id;
        EXPECT_EQ(s.message, QStringLiteral("History has not been loaded.")) << s.id;
    }
    for (const auto& s : store->recurring().sources)
        EXPECT_EQ(s.message, QStringLiteral("Recurring revenue has not been loaded.")) << s.id;
    // Both documents were rewritten without the entries.
    EXPECT_TRUE(decodeHistoryCache(stored(RevenueStore::historyKey)).isEmpty());
    // Pruning rewrites both stored documents, leaving each one an empty map.
    EXPECT_TRUE(decodeRecurringCache(stored(RevenueStore::recurringKey)).isEmpty());
    // The in-memory history cache is emptied as well.
    EXPECT_TRUE(store->historyCache().isEmpty());
}

TEST_F(RevenueStoreTest, AmountsStayExactThroughTheCacheAndBack) {
    connections = {stripe()};
    const Instant readAt = utc("2026-04-01T08:00:00");
    const HistoryEntry entry = historyEntry(stripe(), readAt, "12.345");
    seed({{QStringLiteral("stripe:acct1"), entry}, {QStringLiteral("stripe:gone"), entry}}, {});
    // Here the rewrite comes from pruning alone, which means the bytes checked below are the
    // store's own encoding.
    auto store = make(); // prunes "stripe:gone" and so writes the document again

    const QByteArray text = stored(RevenueStore::historyKey);
    // "1.10" and "10.30" are written without trailing zeros. The 25-digit USD fraction is written
    // in full, with no float rounding.
    EXPECT_TRUE(text.contains(R"("today":{"USD":1.1})")) << text.toStdString();
    EXPECT_TRUE(text.contains(R"("week":{"USD":10.3})")) << text.toStdString();
    EXPECT_TRUE(text.contains(R"("allTime":{"KWD":12.345,"USD":0.1234567890123456789012345})")) << text.toStdString();
    EXPECT_FALSE(text.contains("stripe:gone"));

    // Read again from the file by another store, as after a restart.
    const auto reopened = defaults.reopen();
    // Reading through a reopened defaults file shows the bytes really reached storage, not just an
    // in-memory copy.
    const auto back = decodeHistoryCache(*reopened->dataValue(RevenueStore::historyKey));
    ASSERT_TRUE(back.contains(QStringLiteral("stripe:acct1")));
    EXPECT_EQ(back[QStringLiteral("stripe:acct1")], entry);
    // The decoded week equals dec("10.30") even though it was stored as 10.3, so equality here
    // ignores trailing zeros.
    EXPECT_EQ(back[QStringLiteral("stripe:acct1")].source.totals->week->value(QStringLiteral("USD")), dec("10.30"));
    EXPECT_FALSE(text.contains(kStripeKey.toUtf8()));

    // A NaN amount has no stored form: the document already stored stays.
    HistoryEntry broken = entry;
    (*broken.source.totals->allTime)[QStringLiteral("USD")] = Decimal::nan();
    // NaN goes into the in-memory cache. It has no stored form, so the persist that follows cannot
    // encode the document.
    store->storeHistory(QStringLiteral("stripe:acct1"), broken);
    testing_support::LogCapture logs;
    // The capture starts after storeHistory, so the single warning it sees comes from this
    // persist.
    store->persist();
    // The earlier bytes stay in place rather than being replaced by a partial or empty document.
    EXPECT_EQ(stored(RevenueStore::historyKey), text);
    EXPECT_EQ(logs.matching(QStringLiteral("WARN revenue cache \"revenueHistory.v1\" was not saved")).size(), 1);
}

// A history document with a valid first entry but a bad later part must be dropped whole, with one
// warning, while the recurring document still loads.
TEST_F(RevenueStoreTest, ADocumentThatFailsToDecodeAnywhereIsDroppedWhole) {
    connections = {stripe()};
    const HistoryEntry good = historyEntry(stripe(), utc("2026-04-01T08:00:00"));
    const std::string goodText = RevenueJson::write(good.toJSON())->toStdString();
    // The broken documents, in order: an entry missing its window, an unknown coverage, an amount
    // given as a string, truncated JSON, and an array instead of an object.
    const std::string broken[] = {
        R"({"stripe:acct1":)" + goodText + R"(,"other":{"scope":"x","source":{"id":"o","name":"O","coverage":"stale"}}})",
        R"({"stripe:acct1":)" + goodText + R"(,"other":{"scope":"x","window":{"asOf":1,"dayStart":1,"weekStart":1},)"
                                           R"("source":{"id":"o","name":"O","coverage":"fresh"}}})",
        R"({"stripe:acct1":)" + goodText + R"(,"other":{"scope":"x","window":{"asOf":1,"dayStart":1,"weekStart":1},)"
                                           R"("source":{"id":"o","name":"O","coverage":"stale","totals":{"today":{"USD":"1"}}}}})",
        R"({"stripe:acct1":)" + goodText,
        R"([])",
    };
    for (const std::string& text : broken) {
        storage.set(QByteArray::fromStdString(text), RevenueStore::historyKey);
        // The recurring document is reseeded each round, so every iteration starts from the same
        // stored state.
        storage.set(encodeRecurringCache({{QStringLiteral("stripe:acct1"), recurringEntry(stripe(), utc("2026-04-01T08:00:00"))}}),
                    RevenueStore::recurringKey);
        testing_support::LogCapture logs;
        auto store = make();
        EXPECT_EQ(store->snapshot().sources[0].message, QStringLiteral("History has not been loaded.")) << text;
        EXPECT_TRUE(store->historyCache().isEmpty());
        // The other document is read on its own.
        EXPECT_EQ(store->recurring().sources[0].coverage, RevenueCoverage::stale);
        const QStringList lines = logs.matching(QStringLiteral("WARN revenue cache \"revenueHistory.v1\" could not be read"));
        // Exactly one warning per broken document, naming the history key.
        EXPECT_EQ(lines.size(), 1) << text;
    }
}

TEST_F(RevenueStoreTest, AdoptedOlderCachesAndTheHeldState) {
    connections = {stripe(), revenueCat()};
    const Instant readAt = utc("2026-04-01T08:00:00");
    // The fingerprint is the same filler for every mapping, so the mappings differ only in their
    // ids and projects.
    const QString fingerprint(64, QLatin1Char('a'));
    QList<SourceMapping> mappings = {
        {QStringLiteral("revenuecat:proj1"), QStringLiteral("revenuecat"), QStringLiteral("proj1"), fingerprint},
        {QStringLiteral("revenuecat:proj2"), QStringLiteral("revenuecat"), QStringLiteral("proj2"), fingerprint},
        {QStringLiteral("stripe:acct1"), QStringLiteral("stripe:acct1"), QStringLiteral("proj1"), fingerprint},
        {QStringLiteral("stripe:other"), QStringLiteral("stripe:other"), std::nullopt, fingerprint},
    };
    // Records every evidence list the store passes to adoption. The count shows when adoption is
    // asked for and when it is skipped.
    QList<QList<Evidence>> asked;
    Status answer = Status::adopted;
    // Unless the answer is blocked, adoption returns a RevenueCat history entry and recurring
    // entry under the current scope, standing for migrated older data.
    auto adoption = [&](RevenueCacheStorage&, const QList<Evidence>& evidence) {
        asked.append(evidence);
        Result result;
        result.status = answer;
        if (answer != Status::blocked) {
            result.history.insert(QStringLiteral("revenuecat"), historyEntry(revenueCat(), readAt));
            result.recurring.insert(QStringLiteral("revenuecat"), recurringEntry(revenueCat(), readAt));
        }
        return result;
    };
    seed({{QStringLiteral("stripe:acct1"), historyEntry(stripe(), readAt)}}, {});
    // Both the mappings and the adoption function are read through references, so later edits to
    // `mappings` and `answer` reach stores made afterwards.
    auto store = make([&] { return mappings; }, adoption);

    // Only the mapping that proves itself becomes evidence, with both scopes.
    ASSERT_EQ(asked.size(), 1);
    // Of the four mappings, only the one from "revenuecat:proj1" to the connection "revenuecat"
    // with project proj1 is passed on.
    ASSERT_EQ(asked[0].size(), 1);
    EXPECT_EQ(asked[0][0].mapping, mappings[0]);
    // The legacy scope is the current connection's digest with the old cache id in place of its
    // id.
    EXPECT_EQ(asked[0][0].legacyScope, RevenueStore::scope(revenueCat(), QStringLiteral("revenuecat:proj1")));
    EXPECT_EQ(asked[0][0].currentScope, RevenueStore::scope(revenueCat()));
    // The adopted entries appear as saved figures for RevenueCat, in both history and recurring
    // revenue.
    EXPECT_EQ(store->snapshot().sources[1].message, QStringLiteral("Saved history; refresh to update."));
    EXPECT_EQ(store->recurring().sources[1].coverage, RevenueCoverage::stale);

    // An unchanged adoption on the same day changes nothing.
    EXPECT_FALSE(store->synchronizeConnections());

    // Blocked: the adopted entries stay, the store is held and writes nothing more.
    answer = Status::blocked;
    // Captured before blocking, to show that nothing written afterwards reaches storage.
    const QByteArray before = stored(RevenueStore::historyKey);
    // This sync is the third adoption call. It returns blocked, which holds the store but leaves
    // the visible snapshot unchanged, so the call returns false.
    EXPECT_FALSE(store->synchronizeConnections()); // nothing changed yet beside the hold
    EXPECT_TRUE(store->legacyAdoptionHeld());
    connections = {revenueCat()};
    EXPECT_TRUE(store->synchronizeConnections()); // the Stripe account went away: its entry is pruned
    // Three calls: one at creation, one in the unchanged sync, one in the blocking sync. The sync
    // after Stripe was removed asked nothing.
    EXPECT_EQ(asked.size(), 3);                   // no adoption asked for while held
    EXPECT_EQ(store->snapshot().sources[0].message, QStringLiteral("Saved history; refresh to update."));
    EXPECT_EQ(store->message(), QStringLiteral("Saved private history needs local review. Existing caches were kept; "
                                               "reopen %1 before saving further history updates.")
                                    .arg(appName()));
    EXPECT_FALSE(store->historyCache().contains(QStringLiteral("stripe:acct1")));
    store->storeHistory(QStringLiteral("revenuecat"), historyEntry(revenueCat(), clock.now()));
    store->persist();
    // While held, persist leaves the stored history bytes exactly as they were, even after a new
    // entry was stored.
    EXPECT_EQ(stored(RevenueStore::historyKey), before);
    EXPECT_TRUE(decodeHistoryCache(before).contains(QStringLiteral("stripe:acct1")));

    // Without mappings the adopted entries are let go.
    mappings.clear();
    // This new store has no mappings, and the adoption function now answers blocked, so
    // RevenueCat, the only connection, has no saved figures.
    auto fresh = make([&] { return mappings; }, adoption);
    EXPECT_EQ(fresh->snapshot().sources[0].message, QStringLiteral("History has not been loaded."));
}

// Checks that no key appears in QDebug output or gtest printing of a connection, nor in any log
// line or stored document produced while loading.
TEST_F(RevenueStoreTest, KeysNeverShowInPrintsLogsOrDocuments) {
    const RevenueConnection connections2[] = {stripe(), revenueCat()};
    for (const auto& c : connections2) {
        QString debug;
        QDebug(&debug) << c;
        // The debug form writes "<redacted>" where the key would be.
        EXPECT_TRUE(debug.contains(QStringLiteral("<redacted>"))) << debug.toStdString();
        EXPECT_FALSE(debug.contains(kStripeKey) || debug.contains(kRevenueCatKey)) << debug.toStdString();
        const std::string printed = ::testing::PrintToString(c);
        EXPECT_EQ(printed.find(kStripeKey.toStdString()), std::string::npos) << printed;
        EXPECT_EQ(printed.find(kRevenueCatKey.toStdString()), std::string::npos) << printed;
    }

    testing_support::LogCapture logs;
    // Two identical Stripe connections share an id. Together with the unreadable history text and
    // the stray "gone" recurring entry, they produce warnings and a rewrite whose text is then
    // searched.
    connections = {stripe(), stripe(), revenueCat()};
    seed({}, {{QStringLiteral("revenuecat"), recurringEntry(revenueCat(), clock.now())},
              {QStringLiteral("gone"), recurringEntry(revenueCat(), clock.now())}});
    // Unparsable history text makes the store log a read warning, and that line must not contain a
    // key either.
    storage.set(QByteArray("{not json"), RevenueStore::historyKey);
    auto store = make();
    // Three connections give two sources: RevenueCat and a single Stripe entry. The shared id is
    // logged once.
    EXPECT_EQ(store->snapshot().sources.size(), 2); // the repeated id is left out, and logged
    EXPECT_EQ(logs.matching(QStringLiteral("WARN revenue: two connections share the id \"stripe:acct1\"")).size(), 1);
    for (const QString& line : logs.messages()) {
        EXPECT_FALSE(line.contains(kStripeKey)) << line.toStdString();
        EXPECT_FALSE(line.contains(kRevenueCatKey)) << line.toStdString();
    }
    // The rewritten recurring document, without "gone", and whatever history text is stored must
    // both be free of the keys.
    for (const QString& key : {RevenueStore::historyKey, RevenueStore::recurringKey}) {
        EXPECT_FALSE(stored(key).contains(kStripeKey.toUtf8()));
        EXPECT_FALSE(stored(key).contains(kRevenueCatKey.toUtf8()));
    }
}
