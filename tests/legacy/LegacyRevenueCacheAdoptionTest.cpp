/*
 * Tests adopt(), which takes valid entries from the older history and recurring caches, records
 * them in an archive of contexts keyed by evidence, and returns the entries the store should use.
 * Each test seeds a MemoryStorage directly, so its writes counter sees only what adopt writes. It
 * then calls adopt with a list of evidence and a fixed clock, and checks the Result's status
 * (unchanged, adopted or blocked), its maps and backup lists, and the bytes left in storage.
 * Reruns on the same storage show that a second run finds its own digests and writes nothing. Read
 * callbacks change values partway through a run, to show that any such change blocks it.
 */
#include <gtest/gtest.h>

#include <functional>

#include "base/Sha256.h"
#include "legacy/LegacyRevenueCacheAdoption.h"
#include "revenue/RevenueStore.h"
#include "revenue/RevenueTestSupport.h"

using namespace revenue_test;
using namespace LegacyRevenueCacheAdoption;

namespace {

// Storage in memory that counts writes and can misbehave on cue: change a
// value under the adoption's feet, or hand back other bytes than it stored.
struct MemoryStorage : RevenueCacheStorage {
    // Raw bytes by key. Tests seed and inspect this map directly, so those edits bypass both
    // counters.
    QMap<QString, QByteArray> values;
    // Counts only calls to set, removals included; tests read it as the number of archive writes
    // adopt made.
    int writes = 0;
    // Running count of data() calls over this storage's whole life, handed to onRead as the
    // 1-based index of the current read.
    int reads = 0;
    // Called before each lookup with the new read count, so a test can change a value just before
    // a chosen read of a run.
    std::function<void(MemoryStorage&, int read)> onRead;
    // When true, the archive key answers its stored bytes plus one blank, so a read-back of a
    // freshly written archive no longer matches what was written.
    bool readBackAltered = false;

    std::optional<QByteArray> data(const QString& key) const override {
        // data() is const in the interface, but the counters and callback must change this object;
        // the cast lets a const read still be counted.
        auto* self = const_cast<MemoryStorage*>(this);
        ++self->reads;
        // The callback runs before the key is looked up, so a value it inserts is already what
        // this same read returns.
        if (self->onRead) self->onRead(*self, reads);
        if (!values.contains(key)) return std::nullopt;
        // Only the archive key is altered; every other key still answers its stored bytes.
        if (readBackAltered && key == archiveKey) return values.value(key) + ' ';
        return values.value(key);
    }
    // A missing value removes the key rather than storing an empty one, and still counts as a
    // write.
    void set(const std::optional<QByteArray>& value, const QString& key) override {
        ++writes;
        if (value)
            values.insert(key, *value);
        else
            values.remove(key);
    }
};

// A lower-case UUID. The evidence cases accept "stripe:" plus a UUID in either case, and refuse
// other account texts.
const QString kAccount = QStringLiteral("9f1c2e4a-0b3d-4c5e-8f6a-7b8c9d0e1f2a");
const QString kStripe = QStringLiteral("stripe:") + kAccount;
// Sixty-four lower-case characters. The evidence cases refuse 63 characters and upper case, so
// this is the shape a scope must have.
const QString kScope = QString(64, QLatin1Char('a'));
// A second valid scope, used for live cache entries or RevenueCat's current scope so that it
// differs from kScope.
const QString kOtherScope = QString(64, QLatin1Char('c'));
const QString kOwner = QString(64, QLatin1Char('f'));
// kClock is a fixed time after kAsOf, so entries as of kAsOf are not in its future; the validation
// case that moves the as-of past kClock is refused.
const Instant kAsOf = utc("2026-03-10T08:00:00");
const FixedClock kClock(utc("2026-03-12T09:30:00"));

// Stripe evidence: the mapping points the id at itself with no project, and the older and current
// scopes are the same.
Evidence stripeEvidence(const QString& id = kStripe, const QString& scope = kScope) {
    return {{id, id, std::nullopt, kOwner}, scope, scope};
}

// RevenueCat evidence: the source id is "revenuecat:" plus the project, by default under the
// shared "revenuecat" target, with kScope as its older scope and by default kOtherScope as its
// current one.
Evidence revenueCatEvidence(const QString& project, const QString& target = QStringLiteral("revenuecat"),
                            const QString& currentScope = kOtherScope) {
    return {{QStringLiteral("revenuecat:") + project, target, project, kOwner}, kScope, currentScope};
}

// Builds an older history entry that passes validation. The validation cases show that complete
// coverage, fetchedAt equal to the window's as-of, and week totals are each required.
HistoryEntry oldHistory(const QString& id, Instant asOf = kAsOf, const QString& scope = kScope) {
    RevenueSourceSnapshot s;
    s.id = id;
    s.name = QStringLiteral("Main shop");
    s.totals = RevenuePeriodTotals{amounts({{"USD", "12.50"}}), amounts({{"USD", "40"}}),
                                   amounts({{"USD", "90"}}), amounts({{"USD", "1234.56"}, {"EUR", "7"}})};
    s.coverage = RevenueCoverage::complete;
    s.fetchedAt = asOf;
    s.currencyNote = QStringLiteral("note");
    s.sourceProjectID = std::nullopt;
    // A daily series is set so the adoption test can show that it is dropped from the adopted
    // entry.
    s.dailySeries = DailySeries{{QStringLiteral("2026-03-10"), amounts({{"USD", "12.50"}})}};
    return {scope, RevenueWindow(asOf), s};
}

// A recurring entry with the given MRR, always under kScope.
RecurringEntry oldRecurring(const QString& id, CurrencyAmounts mrr, Instant fetchedAt = kAsOf) {
    RecurringSourceSnapshot s;
    s.id = id;
    s.name = QStringLiteral("Main shop");
    s.mrr = std::move(mrr);
    s.coverage = RevenueCoverage::complete;
    s.fetchedAt = fetchedAt;
    return {kScope, s};
}

// Writes the encoded cache straight into values, not through set, so writes stays zero.
void seedHistory(MemoryStorage& storage, const QString& key, const QMap<QString, HistoryEntry>& cache) {
    storage.values.insert(key, encodeHistoryCache(cache));
}

// Decodes whatever sits at archiveKey.
Archive storedArchive(const MemoryStorage& storage) {
    return decodeArchive(storage.values.value(archiveKey));
}

// Tests compare the whole Result against this, so a blocked run must return no entries and no
// backups.
Result blocked() {
    Result r;
    r.status = Status::blocked;
    return r;
}

TEST(LegacyRevenueCacheAdoption, EmptyStorageAdoptsNothingAndWritesNothing) {
    MemoryStorage storage;
    // With no older caches there is nothing to adopt: the default Result, whose status is
    // unchanged, comes back and no archive is written.
    const Result result = adopt(storage, {stripeEvidence()}, kClock);
    EXPECT_EQ(result, Result());
    EXPECT_EQ(result.status, Status::unchanged);
    EXPECT_EQ(storage.writes, 0);
}

TEST(LegacyRevenueCacheAdoption, AStripeEntryIsAdoptedOnceAndThenUnchangedWithIdenticalArchiveBytes) {
    MemoryStorage storage;
    seedHistory(storage, legacyHistoryKey, {{kStripe, oldHistory(kStripe)}});
    const QByteArray oldCache = storage.values.value(legacyHistoryKey);

    const Result first = adopt(storage, {stripeEvidence()}, kClock);
    ASSERT_EQ(first.status, Status::adopted);
    // The one write is the archive; the older cache is checked below to be byte for byte as
    // seeded.
    ASSERT_EQ(storage.writes, 1);
    const Archive archive = storedArchive(storage);
    ASSERT_EQ(archive.contexts.size(), 1);
    const Context& c = archive.contexts[0];
    EXPECT_EQ(c.evidence, stripeEvidence());
    ASSERT_TRUE(c.history);
    EXPECT_EQ(c.historyDigest, digest(*c.history));
    // Besides the digest of the adopted entry, the context keeps a SHA-256 of the raw older cache
    // bytes.
    EXPECT_EQ(c.historyCacheDigest, sha256Hex(oldCache));
    // No older recurring cache was seeded, so every recurring field is empty; with no live caches
    // there is nothing to copy.
    EXPECT_FALSE(c.recurring || c.recurringDigest || c.recurringCacheDigest);
    EXPECT_FALSE(c.publicHistoryBackup || c.publicRecurringBackup);
    // The older caches are read, never written.
    EXPECT_EQ(storage.values.value(legacyHistoryKey), oldCache);

    ASSERT_EQ(first.history.keys(), QStringList{kStripe});
    const HistoryEntry& adopted = first.history[kStripe];
    EXPECT_EQ(adopted.scope, kScope);
    EXPECT_EQ(adopted.window, RevenueWindow(kAsOf));
    EXPECT_EQ(adopted.source.id, kStripe);
    EXPECT_EQ(show(adopted.source.totals->allTime), QStringLiteral("{EUR 7, USD 1234.56}"));
    EXPECT_EQ(adopted.source.currencyNote, QStringLiteral("note"));
    EXPECT_FALSE(adopted.source.sourceProjectID);
    // The daily series from oldHistory is not carried into the adopted entry.
    EXPECT_FALSE(adopted.source.dailySeries || adopted.source.localDailySeries);
    EXPECT_TRUE(first.recurring.isEmpty());
    EXPECT_TRUE(first.publicHistoryBackups.isEmpty());

    const QByteArray archiveBytes = storage.values.value(archiveKey);
    // Same storage and evidence: the run finds a context matching its digests, writes nothing, and
    // still returns the archived entry.
    const Result second = adopt(storage, {stripeEvidence()}, kClock);
    EXPECT_EQ(second.status, Status::unchanged);
    EXPECT_EQ(second.history, first.history);
    EXPECT_EQ(storage.writes, 1);
    EXPECT_EQ(storage.values.value(archiveKey), archiveBytes);

    // Once the store has cached the target under its current scope, the archived entry steps back.
    seedHistory(storage, RevenueStore::historyKey, {{kStripe, oldHistory(kStripe)}});
    // The live history now holds kStripe under kScope, the evidence's current scope, so adopt
    // returns nothing for it while the archive bytes stay as they were.
    const Result cached = adopt(storage, {stripeEvidence()}, kClock);
    EXPECT_EQ(cached.status, Status::unchanged);
    EXPECT_TRUE(cached.history.isEmpty());
    EXPECT_EQ(storage.values.value(archiveKey), archiveBytes);
}

TEST(LegacyRevenueCacheAdoption, ACurrentEntryUnderTheCurrentScopeIsNeverDisplaced) {
    MemoryStorage storage;
    seedHistory(storage, legacyHistoryKey, {{kStripe, oldHistory(kStripe)}});
    // The live entry is under the current scope with a later as-of, so adopt returns the default
    // Result and writes nothing.
    seedHistory(storage, RevenueStore::historyKey,
                {{kStripe, oldHistory(kStripe, utc("2026-03-11T08:00:00"))}});
    EXPECT_EQ(adopt(storage, {stripeEvidence()}, kClock), Result());
    EXPECT_EQ(storage.writes, 0);
}

TEST(LegacyRevenueCacheAdoption, AStepThatCouldDisplaceACurrentEntryKeepsCopiesOfBothCaches) {
    MemoryStorage storage;
    seedHistory(storage, legacyHistoryKey, {{kStripe, oldHistory(kStripe)}});
    // Here the live entry's scope differs from the evidence's current scope. Unlike the previous
    // test the run adopts, and it keeps byte copies of both live caches in the context and in the
    // Result.
    seedHistory(storage, RevenueStore::historyKey, {{kStripe, oldHistory(kStripe, kAsOf, kOtherScope)}});
    // An empty live recurring cache, which encodes as "{}" as the backup checks show.
    storage.values.insert(RevenueStore::recurringKey, encodeRecurringCache({}));
    const QByteArray current = storage.values.value(RevenueStore::historyKey);

    const Result result = adopt(storage, {stripeEvidence()}, kClock);
    ASSERT_EQ(result.status, Status::adopted);
    const Archive archive = storedArchive(storage);
    ASSERT_EQ(archive.contexts.size(), 1);
    EXPECT_TRUE(archive.contexts[0].history);
    EXPECT_EQ(archive.contexts[0].publicHistoryBackup, current);
    EXPECT_EQ(archive.contexts[0].publicRecurringBackup, QByteArray("{}"));
    EXPECT_EQ(result.publicHistoryBackups, QList<QByteArray>{current});
    EXPECT_EQ(result.publicRecurringBackups, QList<QByteArray>{"{}"});
    EXPECT_EQ(result.history.value(kStripe).scope, kScope);
    // The live caches are left as they were.
    EXPECT_EQ(storage.values.value(RevenueStore::historyKey), current);

    // The rerun matches the stored context, copies included, and writes nothing more.
    EXPECT_EQ(adopt(storage, {stripeEvidence()}, kClock).status, Status::unchanged);
    EXPECT_EQ(storage.writes, 1);
}

TEST(LegacyRevenueCacheAdoption, EvidenceThatProvesNothingIsIgnoredNotBlocked) {
    const QString upper = QStringLiteral("stripe:") + kAccount.toUpper();
    struct Case {
        const char* what;
        Evidence evidence;
        QString oldID; // the older cache's source id
        bool adopted;
    } cases[] = {
        {"Stripe account", stripeEvidence(), kStripe, true},
        {"the single older Stripe key", stripeEvidence(QStringLiteral("stripe")), QStringLiteral("stripe"),
         true},
        {"an upper-case UUID, kept as written", stripeEvidence(upper), upper, true},
        {"RevenueCat project under the shared target, scopes differ",
         revenueCatEvidence(QStringLiteral("proj_1")), QStringLiteral("revenuecat:proj_1"), true},
        {"RevenueCat target equal to its source, scopes differ",
         revenueCatEvidence(QStringLiteral("proj_1"), QStringLiteral("revenuecat:proj_1")),
         QStringLiteral("revenuecat:proj_1"), false},
        {"not a UUID", stripeEvidence(QStringLiteral("stripe:acct_123")), QStringLiteral("stripe:acct_123"),
         false},
        {"a UUID in braces", stripeEvidence(QStringLiteral("stripe:{") + kAccount + QLatin1Char('}')),
         QStringLiteral("stripe:{") + kAccount + QLatin1Char('}'), false},
        {"a scope of 63 digits", stripeEvidence(kStripe, QString(63, QLatin1Char('a'))), kStripe, false},
        {"a scope in upper case", stripeEvidence(kStripe, QString(64, QLatin1Char('A'))), kStripe, false},
        {"a project with a slash", revenueCatEvidence(QStringLiteral("a/b")),
         QStringLiteral("revenuecat:a/b"), false},
    };
    for (const auto& c : cases) {
        MemoryStorage storage;
        // The older entry is seeded under the case's id and the evidence's older scope, so only
        // the evidence itself decides adoption.
        HistoryEntry entry = oldHistory(c.oldID, kAsOf, c.evidence.legacyScope);
        // The project id must match the evidence as well; for Stripe it stays empty.
        entry.source.sourceProjectID = c.evidence.mapping.projectID;
        seedHistory(storage, legacyHistoryKey, {{c.oldID, entry}});
        const Result result = adopt(storage, {c.evidence}, kClock);
        EXPECT_EQ(result.status, c.adopted ? Status::adopted : Status::unchanged) << c.what;
        // An adopted entry is keyed by the mapping's target, so the RevenueCat case comes back
        // under "revenuecat", not under its source id.
        EXPECT_EQ(result.history.keys(), c.adopted ? QStringList{c.evidence.mapping.targetID} : QStringList())
            << c.what;
        // Refused evidence leaves status unchanged, not blocked, and there is nothing further to
        // check.
        if (!c.adopted) continue;
        EXPECT_EQ(result.history.first().source.sourceProjectID, c.evidence.mapping.projectID) << c.what;
        // The texts are kept as written, so the next run finds its own digests and leaves the archive alone.
        const QByteArray archive = storage.values.value(archiveKey);
        // Rerun with the same evidence: it must match the context just written and leave its bytes
        // alone.
        EXPECT_EQ(adopt(storage, {c.evidence}, kClock).status, Status::unchanged) << c.what;
        EXPECT_EQ(storage.values.value(archiveKey), archive) << c.what;
    }
}

TEST(LegacyRevenueCacheAdoption, TwoDifferentPiecesOfEvidenceForOneTargetBlock) {
    MemoryStorage storage;
    seedHistory(storage, legacyHistoryKey, {{kStripe, oldHistory(kStripe)}});
    // The same piece twice is one piece.
    EXPECT_EQ(adopt(storage, {stripeEvidence(), stripeEvidence()}, kClock).status, Status::adopted);
    const auto before = storage.values;
    // Both RevenueCat projects map to the shared "revenuecat" target. Two different pieces for one
    // target block the whole run, the Stripe evidence included, and storage stays as it was.
    EXPECT_EQ(adopt(storage,
                    {revenueCatEvidence(QStringLiteral("p1")), revenueCatEvidence(QStringLiteral("p2")),
                     stripeEvidence()},
                    kClock),
              blocked());
    EXPECT_EQ(storage.values, before);
}

TEST(LegacyRevenueCacheAdoption, OlderEntriesThatFailValidationAreLeftOut) {
    using Edit = std::function<void(HistoryEntry&)>;
    struct Case {
        const char* what;
        Edit edit;
        bool adopted;
    } cases[] = {
        {"as it is", [](HistoryEntry&) {}, true},
        {"no month totals", [](HistoryEntry& e) { e.source.totals->month.reset(); }, true},
        {"as-of in the future",
         [](HistoryEntry& e) {
             // Moves the as-of past kClock and keeps fetchedAt equal to it, so only the future
             // time makes it fail.
             e.window = RevenueWindow(utc("2026-03-13T00:00:00"));
             e.source.fetchedAt = e.window.asOf;
         },
         false},
        {"as-of with a fraction of a second",
         [](HistoryEntry& e) {
             // Half a second on both as-of and fetchedAt: a fraction is refused even when the two
             // agree.
             e.window = RevenueWindow::fromParts(kAsOf + 0.5, e.window.dayStart, e.window.weekStart,
                                                 e.window.monthStart);
             // Kept equal to the window's as-of so the fraction is the only fault.
             e.source.fetchedAt = kAsOf + 0.5;
         },
         false},
        {"a window of another week",
         [](HistoryEntry& e) {
             // Only the week start changes, to the day start; the as-of and the other starts are
             // kept.
             e.window =
                 RevenueWindow::fromParts(kAsOf, e.window.dayStart, e.window.dayStart, e.window.monthStart);
         },
         false},
        {"fetched at another time", [](HistoryEntry& e) { e.source.fetchedAt = kAsOf - 1; }, false},
        {"stale", [](HistoryEntry& e) { e.source.coverage = RevenueCoverage::stale; }, false},
        {"no week totals", [](HistoryEntry& e) { e.source.totals->week.reset(); }, false},
        {"a lower-case currency",
         [](HistoryEntry& e) {
             // A lower-case code is refused even with a valid amount.
             e.source.totals->allTime = amounts({{"usd", "1"}});
         },
         false},
        {"a code no currency has",
         [](HistoryEntry& e) {
             // Upper case, but refused as well.
             e.source.totals->today = amounts({{"ABC", "1"}});
         },
         false},
        {"another scope", [](HistoryEntry& e) { e.scope = kOtherScope; }, false},
        {"another source id", [](HistoryEntry& e) { e.source.id = QStringLiteral("stripe"); }, false},
        {"a project on a Stripe entry",
         [](HistoryEntry& e) { e.source.sourceProjectID = QStringLiteral("p"); }, false},
    };
    // Each case starts from a valid entry and changes one thing. Month totals may be absent; any
    // other change listed leaves the entry out, and the status stays unchanged rather than
    // blocked.
    for (const auto& c : cases) {
        MemoryStorage storage;
        HistoryEntry entry = oldHistory(kStripe);
        c.edit(entry);
        seedHistory(storage, legacyHistoryKey, {{kStripe, entry}});
        const Result result = adopt(storage, {stripeEvidence()}, kClock);
        EXPECT_EQ(result.status, c.adopted ? Status::adopted : Status::unchanged) << c.what;
        EXPECT_EQ(result.history.size(), c.adopted ? 1 : 0) << c.what;
    }

    // Zero MRR is accepted, a negative amount is not, and neither are a lower-case code or the
    // very large amount in the last case.
    struct RecurringCase {
        const char* what;
        CurrencyAmounts mrr;
        bool adopted;
    } recurringCases[] = {
        {"positive and zero", amounts({{"USD", "99.5"}, {"EUR", "0"}}), true},
        {"a negative amount", amounts({{"USD", "-1"}}), false},
        {"a lower-case code", amounts({{"usd", "1"}}), false},
        {"twelve times overflows", amounts({{"USD", "99999999999999999999999999999999999999e127"}}), false},
    };
    for (const auto& c : recurringCases) {
        MemoryStorage storage;
        // Only the older recurring cache is seeded, so the outcome rests on the recurring entry
        // alone.
        storage.values.insert(legacyRecurringKey,
                              encodeRecurringCache({{kStripe, oldRecurring(kStripe, c.mrr)}}));
        const Result result = adopt(storage, {stripeEvidence()}, kClock);
        EXPECT_EQ(result.recurring.size(), c.adopted ? 1 : 0) << c.what;
    }
}

TEST(LegacyRevenueCacheAdoption, AFractionalFetchTimeKeepsItsDigestAndTheArchiveDoesNotGrow) {
    MemoryStorage storage;
    // Seconds since 2001 with a fraction, decades before it, travel through
    // the instant's double: the archived digest must still match the record.
    const Instant fetched = Instant::from2001(-800000000.123);
    // The fetched time passes through encoding, the archive and the digest. If the digest came out
    // different on a rerun, the run would no longer find its own context.
    storage.values.insert(
        legacyRecurringKey,
        encodeRecurringCache({{kStripe, oldRecurring(kStripe, amounts({{"USD", "5"}}), fetched)}}));
    ASSERT_EQ(adopt(storage, {stripeEvidence()}, kClock).status, Status::adopted);
    const QByteArray archive = storage.values.value(archiveKey);
    // Three reruns: each must match the archived digest and return the entry, and the archive
    // bytes must stay the same throughout.
    for (int run = 0; run < 3; ++run) {
        const Result again = adopt(storage, {stripeEvidence()}, kClock);
        EXPECT_EQ(again.status, Status::unchanged);
        EXPECT_EQ(again.recurring.size(), 1);
    }
    EXPECT_EQ(storage.values.value(archiveKey), archive);
}

TEST(LegacyRevenueCacheAdoption, AChangedOlderEntryAppendsAndTheLaterOneWins) {
    MemoryStorage storage;
    seedHistory(storage, legacyHistoryKey, {{kStripe, oldHistory(kStripe)}});
    ASSERT_EQ(adopt(storage, {stripeEvidence()}, kClock).status, Status::adopted);
    const Instant later = utc("2026-03-11T08:00:00");
    // Reseeding with a later as-of changes both the entry and the raw cache bytes, so a second
    // context is appended.
    seedHistory(storage, legacyHistoryKey, {{kStripe, oldHistory(kStripe, later)}});
    const Result result = adopt(storage, {stripeEvidence()}, kClock);
    EXPECT_EQ(result.status, Status::adopted);
    EXPECT_EQ(storedArchive(storage).contexts.size(), 2);
    EXPECT_EQ(result.history.value(kStripe).window.asOf, later);
    // Back to the first entry: already recorded, nothing appended, the later one still wins.
    seedHistory(storage, legacyHistoryKey, {{kStripe, oldHistory(kStripe)}});
    // The first entry's digests are already in the archive, so nothing is written, and the entry
    // returned is still the later one.
    const Result back = adopt(storage, {stripeEvidence()}, kClock);
    EXPECT_EQ(back.status, Status::unchanged);
    EXPECT_EQ(back.history.value(kStripe).window.asOf, later);
}

TEST(LegacyRevenueCacheAdoption, EntriesOfConnectionsThatNoLongerExistStayWhereTheyAre) {
    MemoryStorage storage;
    const QString gone = QStringLiteral("stripe:0e6a4b1c-2d3e-4f50-8a9b-0c1d2e3f4a5b");
    // gone is a second valid Stripe id for which no evidence is given.
    seedHistory(storage, legacyHistoryKey, {{kStripe, oldHistory(kStripe)}, {gone, oldHistory(gone)}});
    const auto before = storage.values;
    // With no evidence nothing is adopted and nothing written, although two valid entries exist.
    EXPECT_EQ(adopt(storage, {}, kClock), Result());
    EXPECT_EQ(storage.values, before);
    // Evidence for one of the two connections adopts only that entry; the older cache, gone's
    // entry included, stays byte for byte.
    const Result one = adopt(storage, {stripeEvidence()}, kClock);
    EXPECT_EQ(one.history.keys(), QStringList{kStripe});
    EXPECT_EQ(storage.values.value(legacyHistoryKey), before.value(legacyHistoryKey));
}

TEST(LegacyRevenueCacheAdoption, AnArchiveThatDoesNotValidateBlocksEveryRunAndLosesNothing) {
    MemoryStorage seeded;
    seedHistory(seeded, legacyHistoryKey, {{kStripe, oldHistory(kStripe)}});
    ASSERT_EQ(adopt(seeded, {stripeEvidence()}, kClock).status, Status::adopted);
    // A valid archive from a real run; each case below damages a copy of it.
    const Archive good = storedArchive(seeded);

    using Edit = std::function<void(Archive&)>;
    struct Case {
        const char* what;
        Edit edit;
    } cases[] = {
        {"version 2", [](Archive& a) { a.version = 2; }},
        {"a digest that does not match", [](Archive& a) { a.contexts[0].historyDigest = QString(64, '0'); }},
        {"two identical contexts", [](Archive& a) { a.contexts.append(a.contexts[0]); }},
        {"a context with nothing in it",
         [](Archive& a) {
             // Clears every history field. With no recurring fields either, the context holds only
             // evidence, which does not validate.
             a.contexts[0].history.reset();
             a.contexts[0].historyDigest.reset();
             a.contexts[0].historyCacheDigest.reset();
         }},
        {"a copy that is no cache",
         [](Archive& a) { a.contexts[0].publicHistoryBackup = QByteArray("[1]"); }},
        {"a digest without its entry", [](Archive& a) { a.contexts[0].recurringDigest = QString(64, '0'); }},
    };
    // Each damaged archive is encoded into a copy of the seeded storage; adopt blocks and leaves
    // every key unchanged, the damaged archive included.
    for (const auto& c : cases) {
        MemoryStorage storage;
        storage.values = seeded.values;
        Archive archive = good;
        c.edit(archive);
        storage.values.insert(archiveKey, encodeArchive(archive));
        const auto before = storage.values;
        EXPECT_EQ(adopt(storage, {stripeEvidence()}, kClock), blocked()) << c.what;
        EXPECT_EQ(storage.values, before) << c.what;
    }
    // Bytes that are no archive at all: truncated JSON, a missing contexts list, evidence with no
    // fields, and an unfinished value opened 300 arrays deep.
    for (const QByteArray& corrupt :
         {QByteArray("{"), QByteArray(R"({"version":1})"),
          QByteArray(R"({"version":1,"contexts":[{"evidence":{}}]})"),
          QByteArray(R"({"version":1,"contexts":[],"x":)") + QByteArray(300, '[')}) {
        MemoryStorage storage;
        storage.values = seeded.values;
        storage.values.insert(archiveKey, corrupt);
        // Only the first 60 bytes are printed, which keeps the failure message short for the
        // deeply nested case.
        EXPECT_EQ(adopt(storage, {stripeEvidence()}, kClock), blocked()) << corrupt.left(60).toStdString();
        EXPECT_EQ(storage.values.value(archiveKey), corrupt);
    }
    // A cache that does not decode blocks too.
    MemoryStorage storage;
    storage.values = seeded.values;
    // A live history entry with nothing but a scope does not decode as a cache entry.
    storage.values.insert(RevenueStore::historyKey, QByteArray(R"({"x":{"scope":"s"}})"));
    EXPECT_EQ(adopt(storage, {stripeEvidence()}, kClock), blocked());
}

TEST(LegacyRevenueCacheAdoption, AClockSetBackBlocksUntilItPassesTheArchivedTime) {
    MemoryStorage storage;
    seedHistory(storage, legacyHistoryKey, {{kStripe, oldHistory(kStripe)}});
    ASSERT_EQ(adopt(storage, {stripeEvidence()}, kClock).status, Status::adopted);
    const auto before = storage.values;
    // The archived entry is as of kAsOf. A clock one second before it blocks, and storage stays as
    // it was.
    EXPECT_EQ(adopt(storage, {stripeEvidence()}, FixedClock(kAsOf - 1)), blocked());
    EXPECT_EQ(storage.values, before);
    // A clock equal to the as-of is no longer behind it, so the archived entry is returned again
    // without a write.
    const Result later = adopt(storage, {stripeEvidence()}, FixedClock(kAsOf));
    EXPECT_EQ(later.status, Status::unchanged);
    EXPECT_EQ(later.history.size(), 1);
}

TEST(LegacyRevenueCacheAdoption, TheSizeBoundOnEveryValueRead) {
    // Sixteen MiB of JSON: an empty cache padded with blanks.
    const auto padded = [](qsizetype size) { return QByteArray("{}") + QByteArray(size - 2, ' '); };
    MemoryStorage storage;
    seedHistory(storage, legacyHistoryKey, {{kStripe, oldHistory(kStripe)}});
    // Exactly maxStoredBytes is accepted; one byte more blocks without changing storage.
    storage.values.insert(RevenueStore::recurringKey, padded(maxStoredBytes));
    EXPECT_EQ(adopt(storage, {stripeEvidence()}, kClock).status, Status::adopted);

    storage.values.insert(RevenueStore::recurringKey, padded(maxStoredBytes + 1));
    const auto before = storage.values;
    EXPECT_EQ(adopt(storage, {stripeEvidence()}, kClock), blocked());
    EXPECT_EQ(storage.values, before);

    // A step whose copies of the current caches would carry the archive past the bound writes nothing.
    MemoryStorage large;
    seedHistory(large, legacyHistoryKey, {{kStripe, oldHistory(kStripe)}});
    // The two live caches come to about 13,000,000 bytes. The archive stores its copies as base64
    // (see RecordsAndDigests), which grows them by a third to about 17,330,000 characters. That is
    // past sixteen MiB, 16,777,216 bytes.
    large.values.insert(RevenueStore::historyKey,
                        encodeHistoryCache({{kStripe, oldHistory(kStripe, kAsOf, kOtherScope)}}) +
                            QByteArray(9'000'000, ' '));
    large.values.insert(RevenueStore::recurringKey, padded(4'000'000));
    const auto live = large.values;
    // Each value read is within the bound, yet the archive that would be written is not, so the
    // run blocks before any write.
    EXPECT_EQ(adopt(large, {stripeEvidence()}, kClock), blocked());
    EXPECT_EQ(large.values, live);
    EXPECT_EQ(large.writes, 0);
}

TEST(LegacyRevenueCacheAdoption, ValuesThatChangeUnderTheRunBlock) {
    struct Case {
        const char* what;
        int changeAtRead; // 1-5 the first reads, 6-10 the check before writing, 11 the read-back
        const char* key;
        bool archiveWritten;
    } cases[] = {
        {"the current history cache before the write", 6, "revenueHistory.v1", false},
        {"the archive before the write", 9, "legacy.revenueCacheAdoption.v1", false},
        {"the current recurring cache after the write", 11, "recurringRevenue.v1", true},
    };
    // Each case overwrites one key with an empty cache at a single read, counted as in the comment
    // on changeAtRead.
    for (const auto& c : cases) {
        MemoryStorage storage;
        seedHistory(storage, legacyHistoryKey, {{kStripe, oldHistory(kStripe)}});
        // Captures the case by reference; only the read whose count equals changeAtRead triggers
        // the change.
        storage.onRead = [&](MemoryStorage& s, int read) {
            if (read == c.changeAtRead) s.values.insert(QString::fromLatin1(c.key), QByteArray("{}"));
        };
        EXPECT_EQ(adopt(storage, {stripeEvidence()}, kClock), blocked()) << c.what;
        // A change found in the checks before writing stops the write. A change found only at the
        // read-back still blocks, but the one archive write has already happened.
        EXPECT_EQ(storage.writes, c.archiveWritten ? 1 : 0) << c.what;
    }

    // A storage that answers other bytes than it stored: blocked, the new archive left in place.
    MemoryStorage storage;
    seedHistory(storage, legacyHistoryKey, {{kStripe, oldHistory(kStripe)}});
    // Reads after the tenth return altered archive bytes, so only the read-back sees the
    // difference.
    storage.onRead = [](MemoryStorage& s, int read) { s.readBackAltered = read > 10; };
    EXPECT_EQ(adopt(storage, {stripeEvidence()}, kClock), blocked());
    EXPECT_EQ(storage.writes, 1);
    // Switched off again, the storage answers the stored archive, which still decodes with its one
    // context: the blocked run did not remove it.
    storage.readBackAltered = false;
    storage.onRead = {};
    EXPECT_EQ(storedArchive(storage).contexts.size(), 1);
}

TEST(LegacyRevenueCacheAdoption, RecordsAndDigests) {
    Context c;
    c.evidence = stripeEvidence();
    // Seven bytes of JSON and one 0xff byte, which never occurs in UTF-8, so the copy must survive
    // as raw bytes.
    c.publicHistoryBackup = QByteArray("{\"a\":1}\xff", 8);
    const auto json = c.toJSON();
    QStringList keys;
    for (const auto& [key, value] : json.items())
        keys << QString::fromStdString(key);
    // Only the fields that are set appear in the JSON; the empty history and recurring fields are
    // left out.
    EXPECT_EQ(keys, (QStringList{"evidence", "publicHistoryBackup"}));
    // The copy is written as padded standard base64 of its bytes, and it decodes back to an equal
    // context.
    EXPECT_EQ(json["publicHistoryBackup"], "eyJhIjoxff8=");
    EXPECT_EQ(Context::fromJSON(json), c);
    // Base64 that is not padded standard text does not decode.
    auto unpadded = json;
    unpadded["publicHistoryBackup"] = "eyJhIjoxff8";
    // The same text without its padding must throw rather than decode.
    EXPECT_ANY_THROW(Context::fromJSON(unpadded));

    // Maps built in another order digest alike; the archive compares in order.
    HistoryEntry a = oldHistory(kStripe);
    // b holds the same amounts, inserted in the opposite order; the digests must agree.
    HistoryEntry b = a;
    b.source.totals->allTime = CurrencyAmounts();
    b.source.totals->allTime->insert(QStringLiteral("USD"), dec("1234.56"));
    b.source.totals->allTime->insert(QStringLiteral("EUR"), dec("7"));
    EXPECT_EQ(digest(a), digest(b));
    // A different as-of must change the digest.
    EXPECT_NE(digest(a), digest(oldHistory(kStripe, utc("2026-03-11T08:00:00"))));
    Context other = c;
    other.publicRecurringBackup = QByteArray("{}");
    EXPECT_EQ((Archive{1, {c, other}}), (Archive{1, {c, other}}));
    // Archives compare their contexts in order, so swapping two contexts makes them unequal.
    EXPECT_NE((Archive{1, {c, other}}), (Archive{1, {other, c}}));
    // The version takes part in equality as well.
    EXPECT_NE((Archive{1, {c}}), (Archive{2, {c}}));
    EXPECT_EQ(decodeArchive(encodeArchive(Archive{1, {c, other}})), (Archive{1, {c, other}}));
    // Pins the storage key's text, since archives already stored can be found only under it.
    EXPECT_EQ(archiveKey, QStringLiteral("legacy.revenueCacheAdoption.v1"));
}

} // namespace
