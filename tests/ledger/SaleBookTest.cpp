/*
 * Exercises the sale book, which keeps the ledger document in a settings store under one key and
 * records incoming events into it. Each test takes a throwaway store and usually calls prepare
 * first, so a fresh or existing install gets its starting state. It then records events and reads
 * the document back, often through a reopened store over the same file to see what reached disk.
 * Tests also cover documents that cannot be read, batches that defer writes, writes from a second
 * store, an older storage layout, and milestones scoped to one business.
 */
#include <functional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "platform/Keychain.h"
#include "base/Paths.h"
#include "ledger/LedgerTestSupport.h"
#include "ledger/SaleBook.h"
#include "ledger/SaleLedger.h"
#include "ledger/SalesWall.h"
#include "platform/Defaults.h"
#include "support/TestSupport.h"

using namespace ledger_test;
using testing_support::TempDefaults;

namespace {

// Keychain items of these tests live under a service of their own, in the
// private Secret Service that tools/headless starts.
void isolateKeychain() {
    // The variable is set only when absent, so a service chosen by the environment stands; the
    // random UUID suffix keeps each run's items apart from any other run's.
    if (!qEnvironmentVariableIsSet("BONK_BELL_KEYCHAIN_SERVICE"))
        qputenv("BONK_BELL_KEYCHAIN_SERVICE",
                ("com.bonkbell.test.ledger." + QUuid::createUuid().toString(QUuid::WithoutBraces)).toUtf8());
}

// Returns what the log gained after the given byte offset, or an empty string when the log cannot
// be opened, so a caller sees only the lines written since it took the offset.
QString logSince(qint64 offset) {
    QFile f(Paths::log());
    if (!f.open(QIODevice::ReadOnly)) return {};
    f.seek(offset);
    return QString::fromUtf8(f.readAll());
}

// Dereferences the parsed optional without a check: each JSON text given here must form a valid
// event.
MonkeyEvent event(const char* json) {
    return *MonkeyEvent::fromJson(nlohmann::json::parse(json));
}

// Gives the raw bytes under the ledger key, or empty bytes when nothing is stored, so two reads
// can be compared to show an unchanged document.
QByteArray storedLedger(Defaults& d) {
    return d.dataValue(SaleBook::key()).value_or(QByteArray());
}

// A well-formed UUID: a keychain account named after it matches a listed account, unlike the
// listed "junk" id further down.
const QString kAccountUuid = QStringLiteral("5b1c7f0e-9a3d-4c2b-8e6f-1d2c3b4a5f60");

} // namespace

// Each case starts from an empty store and puts keychain items and settings in place. It prepares
// once, then checks on a reopened store that the fresh state, the stored ledger key and the
// refund-notes flag reached disk.
TEST(SaleBook, FirstPreparationTellsAFreshInstallFromAnExistingOne) {
    isolateKeychain();
    struct Case {
        const char* name;
        QStringList keychain;
        std::function<void(Defaults&)> setup;
        bool connected;
        bool refundNotes;
    };
    const auto none = [](Defaults&) {};
    // Builds a setup that writes a one-entry account list whose id is the given text, in the JSON
    // layout the store reads.
    const auto stripeList = [](const QString& id) {
        return [id](Defaults& d) {
            d.setData(QStringLiteral("stripe.accounts.v1"),
                      QByteArray::fromStdString(nlohmann::json::array({{{"id", id.toStdString()},
                                                                        {"displayName", "Shop"},
                                                                        {"testMode", false},
                                                                        {"keyFingerprint", "ab"}}})
                                                    .dump()));
        };
    };
    // Signs of an existing install count as connected and turn refund notes off. A key counts only
    // with a matching listed account, and empty relay sources or an empty day string are not signs
    // on their own.
    const Case cases[] = {
        {"nothing", {}, none, false, true},
        {"a Paddle key", {QStringLiteral("paddle")}, none, true, false},
        {"a shop key", {QStringLiteral("whop")}, none, true, false},
        {"a listed Stripe account's key",
         {QStringLiteral("stripe.") + kAccountUuid},
         stripeList(kAccountUuid),
         true,
         false},
        {"a Stripe key nobody lists", {QStringLiteral("stripe.") + kAccountUuid}, none, false, true},
        {"a listed account whose id is not a UUID",
         {QStringLiteral("stripe.junk")},
         stripeList(QStringLiteral("junk")),
         false,
         true},
        {"relay sources",
         {},
         [](Defaults& d) { d.setStringList(QStringLiteral("relay.sources"), {QStringLiteral("rc")}); },
         true,
         false},
        {"empty relay sources",
         {},
         [](Defaults& d) { d.setStringList(QStringLiteral("relay.sources"), {}); },
         false,
         true},
        {"empty rc.day",
         {},
         [](Defaults& d) { d.setString(QStringLiteral("rc.day"), QString()); },
         false,
         true},
        {"empty rc.day and an App Store day",
         {},
         [](Defaults& d) {
             // An integer of 0 still counts, as does the false flag in the next case: the key
             // being stored marks the install, whatever its value.
             d.setString(QStringLiteral("rc.day"), QString());
             d.setInteger(QStringLiteral("appstore.last"), 0);
         },
         true,
         false},
        {"a shop's start",
         {},
         [](Defaults& d) { d.setBool(QStringLiteral("lemon.since"), false); },
         true,
         false},
        // Setup shown before: quiet refund notes, but no provider means a first sale is still to come.
        {"setup shown", {}, [](Defaults& d) { d.setBool(QStringLiteral("shownSetup"), true); }, false, false},
    };
    // The store is made inside the loop, so each case starts without the previous case's settings.
    for (const auto& c : cases) {
        TempDefaults d;
        for (const QString& account : c.keychain)
            ASSERT_TRUE(Keychain::save(QStringLiteral("k"), account));
        c.setup(*d);
        SaleBook::prepare(*d);
        // The keychain items are removed again after prepare, so the next case sees none of them;
        // prepare therefore has to read them during its own call.
        for (const QString& account : c.keychain)
            Keychain::remove(account);

        // Reading through a reopened store checks what prepare wrote to the file, not what one
        // store holds in memory.
        const auto reopened = d.reopen();
        const LedgerState state = SaleBook::state(*reopened);
        EXPECT_EQ(state, SaleLedger::freshState(c.connected)) << c.name;
        // The ledger key is written even when the stored state is the fresh one.
        EXPECT_TRUE(reopened->hasStoredValue(SaleBook::key())) << c.name;
        EXPECT_EQ(reopened->boolValue(QStringLiteral("refundNotes")), c.refundNotes) << c.name;
    }
}

TEST(SaleBook, PreparingAgainLeavesTheLedgerButStillDecidesRefundNotes) {
    isolateKeychain();
    TempDefaults d;
    SaleBook::prepare(*d);
    ASSERT_TRUE(SaleBook::record(
        event(R"({"kind":"sale","headline":"h","amount":5,"currency":"USD","id":"a"})"), *d, utcCalendar()));
    const QByteArray before = storedLedger(*d);
    // Removing the flag forces prepare to decide it again; since setup was already shown, the
    // decision must be false.
    d->remove(QStringLiteral("refundNotes"));
    d->setBool(QStringLiteral("shownSetup"), true);
    // A second prepare on a store that already holds a ledger leaves its bytes as they are.
    SaleBook::prepare(*d);
    EXPECT_EQ(storedLedger(*d), before);
    EXPECT_TRUE(d->hasStoredValue(QStringLiteral("refundNotes")));
    EXPECT_FALSE(d->boolValue(QStringLiteral("refundNotes")));
}

TEST(SaleBook, AnUnreadableLedgerIsKeptAsideAndAnExistingInstallGetsNoFirstSaleAgain) {
    isolateKeychain();
    TempDefaults d;
    d->setBool(QStringLiteral("shownSetup"), true);
    // JSON cut off in the middle of a value, so it cannot be parsed.
    const QByteArray garbage("{\"seen\": [\"a\"], \"hadLiveSale\": tru");
    d->setData(SaleBook::key(), garbage);

    // The log's size before prepare is the offset from which logSince reads.
    const qint64 logStart = QFileInfo(Paths::log()).size();
    SaleBook::prepare(*d);
    // Other tests log beside this one: look at the lines about this store only.
    const QStringList logged = logSince(logStart).split(u'\n').filter(d->filePath());
    // Exactly one line names this store's file: one warning for one unreadable document.
    ASSERT_EQ(logged.size(), 1) << logged.join(u'\n').toStdString();
    EXPECT_TRUE(logged[0].contains(QStringLiteral("  WARN "))) << logged[0].toStdString();
    EXPECT_TRUE(logged[0].contains(QStringLiteral("\"saleLedger.unreadable\""))) << logged[0].toStdString();
    // The unreadable bytes are kept aside, unchanged, under their own key.
    EXPECT_EQ(d->dataValue(SaleBook::unreadableKey()), garbage);
    // With setup shown, the install is taken as existing, so the state it starts from is the
    // connected fresh one.
    EXPECT_EQ(SaleBook::state(*d), SaleLedger::freshState(true));

    // A 1500 USD sale into that state yields no milestone at all, yet its id is still recorded as
    // seen.
    const auto hit =
        SaleBook::record(event(R"({"kind":"sale","headline":"h","amount":1500,"currency":"USD","id":"a"})"),
                         *d, utcCalendar());
    EXPECT_FALSE(hit) << hit->title.toStdString(); // neither "First sale!" nor a club
    EXPECT_TRUE(SaleBook::state(*d).seen.contains(QStringLiteral("a")));

    // A second unreadable document, met by a recording: kept beside the first,
    // which is never overwritten; something that is not data is unreadable too.
    d->setString(SaleBook::key(), QStringLiteral("not a ledger"));
    // The recording meets the second unreadable value itself, with no prepare in between, and the
    // sale is not announced.
    EXPECT_FALSE(SaleBook::record(
        event(R"({"kind":"sale","headline":"h","amount":5,"currency":"USD","id":"b"})"), *d, utcCalendar()));
    EXPECT_EQ(d->dataValue(SaleBook::unreadableKey()), garbage);
    // The second kept copy goes under the key with ".2" appended, while the first keeps the first
    // document's bytes.
    EXPECT_EQ(d->stringValue(SaleBook::unreadableKey() + QStringLiteral(".2")),
              QStringLiteral("not a ledger"));
    // The ledger restarts from the fresh state, so "b" is the only seen id.
    EXPECT_EQ(SaleBook::state(*d).seen, QStringList{QStringLiteral("b")});
}

TEST(SaleBook, AnUnreadableLedgerOnAFreshInstallStartsAsAFreshInstall) {
    isolateKeychain();
    TempDefaults d;
    // Bytes that do not parse, on a store with no setup shown and no call to prepare.
    d->setData(SaleBook::key(), QByteArray("\xff\xfe"));
    const auto hit = SaleBook::record(
        event(R"({"kind":"sale","headline":"h","amount":5,"currency":"USD","id":"a"})"), *d, utcCalendar());
    // With no sign of an existing install, the first recording after the unreadable document still
    // announces a first sale.
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->title, QStringLiteral("First sale!"));
    EXPECT_EQ(d->dataValue(SaleBook::unreadableKey()), QByteArray("\xff\xfe"));
}

TEST(SaleBook, RecordingScopedToABusiness) {
    isolateKeychain();
    const QUuid shop = QUuid::fromString(QStringLiteral("{0f0e0d0c-0b0a-4908-8706-050403020100}"));
    const QStringList sources{QStringLiteral("stripe")};
    TempDefaults d;
    SaleBook::prepare(*d);

    // A demo is never recorded, and the document is not even read.
    d->setData(SaleBook::key(), QByteArray("garbage"));
    // Counts every change signal of the store, to show that a demo causes no write.
    QSignalSpy writes(&d.get(), &Defaults::changed);
    EXPECT_EQ(SaleBook::recordScoped(
                  event(R"({"kind":"sale","headline":"h","amount":5,"currency":"USD","demo":true})"), shop,
                  sources, 1, *d, utcCalendar()),
              SaleBook::ScopedRecording{});
    // No change signal at all, so the demo wrote nothing.
    EXPECT_EQ(writes.count(), 0);
    // No copy under the unreadable key: the garbage bytes were never read, or they would have been
    // kept aside.
    EXPECT_FALSE(d->hasStoredValue(SaleBook::unreadableKey()));
    // Clears the garbage and prepares again, so the scoped recordings below start from a fresh
    // document.
    d->remove(SaleBook::key());
    SaleBook::prepare(*d);

    // No baseline for the business: the combined award only, and the status says why.
    const MonkeyEvent first =
        event(R"({"kind":"sale","headline":"h","amount":5,"currency":"USD","id":"a","source":"stripe"})");
    // The business is passed with its source list and revision 1; until a baseline is installed,
    // only the combined scope gets awards.
    const auto r = SaleBook::recordScoped(first, shop, sources, 1, *d, utcCalendar());
    EXPECT_TRUE(r.accepted);
    ASSERT_EQ(r.awards.size(), 1);
    EXPECT_TRUE(r.awards[0].scope.isCombined());
    EXPECT_EQ(r.businessStatus, BusinessMilestoneStatus::requiresBaseline);

    // Ready after a baseline: the business's own first sale follows the combined best day.
    LedgerState state = SaleBook::state(*d);
    // Installs an empty ledger as the business's verified baseline for revision 1 into the read
    // state, then writes that state back as the stored document.
    ScopedMilestones::installVerifiedBaseline(shop, sources, LedgerState{}, QStringLiteral("proof"), 1,
                                              state);
    d->setData(SaleBook::key(), QByteArray::fromStdString(state.toJson().dump()));
    // A new id from the same source, recorded after the baseline has been written into the stored
    // document.
    const auto second = SaleBook::recordScoped(
        event(
            R"({"kind":"sale","headline":"h","amount":9,"currency":"USD","id":"b","source":"stripe","at":"2024-03-06T10:00:00Z"})"),
        shop, sources, 1, *d, utcCalendar());
    ASSERT_EQ(second.awards.size(), 2);
    EXPECT_TRUE(second.awards[0].scope.isCombined());
    EXPECT_EQ(second.awards[1].scope, MilestoneScope::business(shop));
    EXPECT_EQ(second.awards[1].hit.title, QStringLiteral("First sale!"));
    EXPECT_EQ(second.businessStatus, BusinessMilestoneStatus::ready);

    // A duplicate writes nothing but still reports the status.
    const QByteArray before = storedLedger(*d);
    // Replays the first event: its id is already seen, so nothing is accepted or awarded and the
    // stored bytes stay the same.
    const auto again = SaleBook::recordScoped(first, shop, sources, 1, *d, utcCalendar());
    EXPECT_EQ(again, (SaleBook::ScopedRecording{false, {}, BusinessMilestoneStatus::ready}));
    EXPECT_EQ(storedLedger(*d), before);
}

TEST(SaleBook, AppStoreReportsAndTheirScope) {
    isolateKeychain();
    const QUuid app = QUuid::fromString(QStringLiteral("{0f0e0d0c-0b0a-4908-8706-050403020100}"));
    const QUuid revision = QUuid::fromString(QStringLiteral("{ABCDEFAB-1234-4321-8888-ABCDEFABCDEF}"));
    BusinessProfile business{app, QStringLiteral("Apps"), {BusinessSource::appStore(), BusinessSource::stripe(QStringLiteral("legacy"))},
                             BusinessBrandReference::empty(), 4, std::nullopt};
    // The scope sources list the business's source kinds, then a report source built from the
    // revision in lower case and without braces.
    EXPECT_EQ(SaleBook::appStoreScopeSources(business, revision),
              (QStringList{QStringLiteral("appstore"), QStringLiteral("stripe"),
                           QStringLiteral("appstore-report:abcdefab-1234-4321-8888-abcdefabcdef")}));
    business.sources = {BusinessSource::stripe(QStringLiteral("legacy"))};
    // Even without an app-store source in the business, "appstore" still appears in second place.
    EXPECT_EQ(SaleBook::appStoreScopeSources(business, revision).mid(1, 1),
              QStringList{QStringLiteral("appstore")});

    TempDefaults d;
    SaleBook::prepare(*d);
    LedgerState state = SaleBook::state(*d);
    ScopedMilestones::installVerifiedBaseline(app, SaleBook::appStoreScopeSources(business, revision),
                                              LedgerState{}, QStringLiteral("proof"), 4, state);
    d->setData(SaleBook::key(), QByteArray::fromStdString(state.toJson().dump()));

    const MonkeyEvent report =
        event(R"({"kind":"mobile_sale","headline":"App Store yesterday!","source":"appstore",
        "ledgerDay":"2024-03-05","id":"asc-2024-03-05","amount":120,"currency":"USD"})");
    const MonkeyEvent group = event(R"({"kind":"mobile_sale","headline":"App","source":"appstore",
        "ledgerDay":"2024-03-05","id":"asc-2024-03-05-app","amount":120,"currency":"USD"})");
    const QList<SaleBook::AppStoreReportGroup> groups{{group, business}};

    {
        // A separate store holding a copy of the same document, so this recording does not change
        // the one used below.
        TempDefaults other;
        other->setData(SaleBook::key(), storedLedger(*d));
        const auto awards =
            SaleBook::recordAppStoreReport(report, groups, std::nullopt, *other, utcCalendar());
        ASSERT_EQ(awards.size(), 1); // no revision: no business is evaluated
        EXPECT_TRUE(awards[0].scope.isCombined());
        // 120 crosses the 100 step, so the combined award is the $100 club.
        EXPECT_EQ(awards[0].hit.title, QStringLiteral("$100 club"));
    }
    // With the revision, the grouped business is evaluated too and gets its own $100 club after
    // the combined award.
    const auto awards = SaleBook::recordAppStoreReport(report, groups, revision, *d, utcCalendar());
    ASSERT_EQ(awards.size(), 2);
    EXPECT_EQ(awards[1].scope, MilestoneScope::business(app));
    EXPECT_EQ(awards[1].hit.title, QStringLiteral("$100 club"));
    // The same report again is already known, so it yields no award at all.
    EXPECT_TRUE(SaleBook::recordAppStoreReport(report, groups, revision, *d, utcCalendar()).isEmpty());
}

TEST(SaleBook, RepointingWritesOnlyWhenSomethingMoves) {
    isolateKeychain();
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    TempDefaults d;
    QSignalSpy writes(&d.get(), &Defaults::changed);
    // With no ledger stored, repointing does not create one.
    SaleBook::repointBusinesses({{a, b}}, *d);
    EXPECT_FALSE(d->hasStoredValue(SaleBook::key()));

    LedgerState state;
    state.businessMilestones = QMap<QString, BusinessMilestoneProgress>{
        {SaleLedger::businessKey(a), BusinessMilestoneProgress{QStringLiteral("f"), QStringLiteral("p")}}};
    d->setData(SaleBook::key(), QByteArray::fromStdString(state.toJson().dump()));
    writes.clear();
    // An empty map, and a move from b, which has no progress, both leave the document untouched.
    SaleBook::repointBusinesses({}, *d);
    SaleBook::repointBusinesses({{b, a}}, *d);
    EXPECT_EQ(writes.count(), 0);
    // Moving a to b changes the document and writes it exactly once.
    SaleBook::repointBusinesses({{a, b}}, *d);
    EXPECT_EQ(writes.count(), 1);
    EXPECT_TRUE(SaleBook::state(*d).businessMilestones->contains(SaleLedger::businessKey(b)));
}

TEST(SaleBook, ReplayingAWeekOfSales) {
    isolateKeychain();
    QFile fixture(QStringLiteral(BONKBELL_TEST_DATA "/ledger/fixtures/week-of-sales.jsonl"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    TempDefaults d;
    SaleBook::prepare(*d);

    QStringList milestones;
    // One event per line; blank lines, such as one after a trailing newline, are skipped.
    for (const QByteArray& line : fixture.readAll().split('\n')) {
        if (line.trimmed().isEmpty()) continue;
        const auto e = MonkeyEvent::fromJson(nlohmann::json::parse(line.toStdString()));
        ASSERT_TRUE(e) << line.toStdString();
        const auto hit = SaleBook::record(*e, *d, utcCalendar());
        // Keeps the title of each announced milestone, or "-" when the event announces none.
        milestones.append(hit ? hit->title : QStringLiteral("-"));
    }
    EXPECT_EQ(milestones, (QStringList{"First sale!", "New best day!", "-", "-", "-", "-", "$100 club",
                                       "New best day!", "-", "-", "-", "€1k club", "-"}));

    const LedgerState state = SaleBook::state(*d);
    // USD reached its 100 step first; EUR crossed 100 and 1000 in one sale, and a sale crossing
    // several steps stores the higher one first.
    EXPECT_EQ(state.achieved, (QStringList{"USD:100", "EUR:1000", "EUR:100"}));
    const auto money = [](double amount, const QString& code) {
        return code + u' ' + QString::number(amount, 'f', 2);
    };
    // Posting at 17:00 UTC on a Friday, with week 9 already posted, yields the note for week 10;
    // the money formatter here prints the code and two decimals.
    const auto wall = SalesWall::post(state, utc("2024-03-08T17:00:00Z"), WallSchedule::fridayEvening(),
                                      QStringLiteral("2024-W09"), utcCalendar(), money);
    ASSERT_TRUE(wall);
    EXPECT_EQ(wall->weekKey, QStringLiteral("2024-W10"));
    EXPECT_EQ(wall->note.who, QStringLiteral("11 sales this week"));
    EXPECT_EQ(wall->note.detail,
              QStringLiteral("Best this week: Wednesday · 4 sales · EUR and USD kept apart · "
                             "EUR 1000.00 · Maximilian Alexander Feathe… · USD 49.00 · Ann"));
    EXPECT_EQ(wall->note.linesFull,
              (QStringList{"11 sales", "Best this week: Wednesday", "EUR 1,009.99", "$152.00"}));
    EXPECT_EQ(wall->note.linesPlain, (QStringList{"11 sales", "Best this week: Wednesday", "Kept apart"}));
    // With currencies kept apart, the note carries no single amount.
    EXPECT_FALSE(wall->note.amount);

    // What was stored reads back the same through another store over the same file.
    EXPECT_EQ(SaleBook::state(*d.reopen()), state);
    // The JSON form round-trips on its own too, without any store.
    EXPECT_EQ(LedgerState::fromJson(state.toJson()), state);
}

TEST(SaleBook, ABatchWritesOnceAndOnlyWhenItCommits) {
    isolateKeychain();
    TempDefaults d;
    SaleBook::prepare(*d);
    const auto sale = [](const char* id, double amount) {
        MonkeyEvent e = event(R"({"kind":"sale","headline":"h","currency":"USD","source":"stripe"})");
        e.externalID = QString::fromLatin1(id);
        e.amount = amount;
        return e;
    };
    // The spy starts after prepare, so only the batch's writes are counted.
    QSignalSpy writes(&d.get(), &Defaults::changed);
    {
        // While the batch lives, records stay in memory and state reads see them; nothing is
        // written before commit or the batch's end.
        SaleBook::Batch batch(*d);
        EXPECT_TRUE(SaleBook::record(sale("a", 5), *d, utcCalendar()).has_value()) << "first sale";
        SaleBook::record(sale("b", 7), *d, utcCalendar());
        SaleBook::record(sale("a", 5), *d, utcCalendar()); // a replay counts once
        // A total that could not be written is refused at once, and does not
        // take the batch's other sales down with it.
        EXPECT_FALSE(SaleBook::recordScoped(sale("huge", 1e308 * 10), std::nullopt, {}, 0, *d, utcCalendar()).accepted);
        // 12 is 5 plus 7: neither the replay of "a" nor the refused sale adds anything; 1e308 * 10
        // overflows to infinity in double arithmetic.
        EXPECT_EQ(SaleBook::state(*d).totals.value("USD"), 12.0) << "the batch reads its own records";
        EXPECT_EQ(writes.count(), 0);
        // A reopened store reads the file, which has no USD total before commit.
        EXPECT_FALSE(SaleBook::state(*d.reopen()).totals.contains("USD")) << "nothing on disk yet";
        // Commit writes the sales recorded so far in a single write.
        batch.commit();
        EXPECT_EQ(writes.count(), 1);
        EXPECT_EQ(SaleBook::state(*d.reopen()).totals.value("USD"), 12.0);
        // Recorded after commit but still inside the batch, so it is held until the batch goes out
        // of scope.
        SaleBook::record(sale("c", 1), *d, utcCalendar());
    }
    EXPECT_EQ(writes.count(), 2) << "the end of the batch writes what came after the commit";
    EXPECT_EQ(SaleBook::state(*d.reopen()).totals.value("USD"), 13.0);
}

TEST(SaleBook, WhatAnotherProcessRecordedIsNeverLostToTheMemory) {
    isolateKeychain();
    TempDefaults d;
    SaleBook::prepare(*d);
    auto other = d.reopen();
    const MonkeyEvent a = event(R"({"kind":"sale","headline":"h","amount":5,"currency":"USD","id":"a"})");
    const MonkeyEvent b = event(R"({"kind":"sale","headline":"h","amount":7,"currency":"USD","id":"b"})");
    const MonkeyEvent c = event(R"({"kind":"sale","headline":"h","amount":1,"currency":"USD","id":"c"})");
    // Records alternate between two stores over one file, with a sync before each switch.
    SaleBook::record(a, *d, utcCalendar());
    other->sync();
    SaleBook::record(b, *other, utcCalendar());
    d->sync();
    SaleBook::record(c, *d, utcCalendar());
    const LedgerState state = SaleBook::state(*d.reopen());
    // 5 + 7 + 1 = 13 and three seen ids: none of the three recordings was lost.
    EXPECT_EQ(state.totals.value("USD"), 13.0);
    EXPECT_EQ(state.seen.size(), 3);
}

// A ledger large enough to be kept in a file of its own, as an earlier
// version stored it (base64 text inside JSON), still reads; recording into it
// writes the document's bytes as they are, which read back the same; and
// every later write holds exactly the document's own encoding.
TEST(SaleBook, ALedgerStoredByAnEarlierVersionReadsAndKeepsGrowing) {
    isolateKeychain();
    TempDefaults d;
    LedgerState ledger;
    // 300 sales of 4.5 EUR, a minute apart, make a document larger than the size at which the
    // store keeps a value in a file of its own.
    for (int i = 0; i < 300; ++i)
        SaleLedger::considerResult(sale(QStringLiteral("old_%1").arg(i), 4.5, QStringLiteral("EUR"),
                                        utc("2024-03-01T10:00:00Z") + i * 60.0),
                                   ledger, utcCalendar());
    const QByteArray document = QByteArray::fromStdString(ledger.toJson().dump());
    ASSERT_GT(document.size(), Defaults::kApartBytes);
    const QString folder = d->valuesFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    const auto put = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
    };
    // The older layout: the value file holds the document as base64 text inside a JSON object
    // under "$data".
    ASSERT_TRUE(put(folder + "/saleLedger.json", R"({"$data":")" + document.toBase64() + R"("})"));
    // The store's main file points the ledger key at that file and marks setup as shown.
    ASSERT_TRUE(put(d.path(), R"({"saleLedger":{"$file":"saleLedger.json"},"shownSetup":true})"));

    auto store = d.reopen();
    SaleBook::prepare(*store);
    // The old layout reads back as the same ledger.
    EXPECT_EQ(SaleBook::state(*store), ledger);
    const MonkeyEvent newer =
        event(R"({"kind":"sale","headline":"h","amount":5,"currency":"USD","id":"new_0","at":"2024-03-02T10:00:00Z"})");
    {
        // The batch writes when it goes out of scope.
        SaleBook::Batch batch(*store);
        ASSERT_TRUE(SaleBook::recordScoped(newer, std::nullopt, {}, 0, *store, utcCalendar()).accepted);
    }
    // Applies the same sale to the in-memory ledger, giving the document the store should now
    // hold.
    SaleLedger::considerResult(*SaleLedger::input(SaleBook::fields(newer), utcCalendar()), ledger, utcCalendar());
    // After the write, the old JSON file is gone and the value lives in a ".data" file holding the
    // document's compact JSON bytes.
    EXPECT_FALSE(QFileInfo::exists(folder + "/saleLedger.json"));
    QFile kept(folder + "/saleLedger.data");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray::fromStdString(ledger.toJson().dump()));
    EXPECT_EQ(SaleBook::state(*d.reopen()), ledger);

    // Each later record, outside any batch, leaves stored bytes equal to the compact dump of the
    // book's current state.
    for (int i = 1; i < 4; ++i) {
        MonkeyEvent e = newer;
        e.externalID = QStringLiteral("new_%1").arg(i);
        SaleBook::record(e, *store, utcCalendar());
        EXPECT_EQ(storedLedger(*store), QByteArray::fromStdString(SaleBook::state(*store).toJson().dump()));
    }
    // 300 old sales plus new_0 through new_3.
    EXPECT_EQ(SaleBook::state(*d.reopen()).sales.size(), 304);
}

// The book records into the document it holds in place and keeps an index of
// its seen ids beside it: what is known stays known, and what was trimmed is
// new again, through records made through a copy and a document another
// process stored.
TEST(SaleBook, KnownIdsStayKnownThroughTrimmingCopiesAndAnotherProcess) {
    isolateKeychain();
    TempDefaults d;
    LedgerState full = SaleLedger::freshState(true);
    // Fills the seen list to its limit, so each newly accepted id pushes out the oldest one.
    for (int i = 0; i < SaleLedger::maxSeen; ++i) full.seen.append(QStringLiteral("old_%1").arg(i));
    d->setData(SaleBook::key(), QByteArray::fromStdString(full.toJson().dump()));
    // Reports whether a sale with the given id, amount and currency is accepted by a scoped
    // recording with no business.
    const auto accepted = [](Defaults& store, const char* id, double amount = 1, const char* currency = "USD") {
        MonkeyEvent e = event(R"({"kind":"sale","headline":"h","source":"stripe"})");
        e.externalID = QString::fromLatin1(id);
        e.amount = amount;
        e.currency = QString::fromLatin1(currency);
        return SaleBook::recordScoped(e, std::nullopt, {}, 0, store, utcCalendar()).accepted;
    };
    // old_0 is seen. new_1 pushes old_0 out, so old_0 is new again, and accepting it in turn
    // pushes out old_1.
    EXPECT_FALSE(accepted(*d, "old_0"));
    EXPECT_TRUE(accepted(*d, "new_1")) << "trims old_0";
    EXPECT_TRUE(accepted(*d, "old_0")) << "trimmed, so new again";
    EXPECT_FALSE(accepted(*d, "new_1"));
    EXPECT_TRUE(accepted(*d, "large", 5e300, "XXX")) << "too large to be sure of: recorded through a copy";
    EXPECT_FALSE(accepted(*d, "large"));
    EXPECT_TRUE(accepted(*d, "new_2"));
    EXPECT_FALSE(accepted(*d, "new_2"));

    // A second store rewrites the document with new_2 dropped and a new id added, as another
    // process would.
    auto other = d.reopen();
    LedgerState elsewhere = SaleBook::state(*other);
    elsewhere.seen.removeAll(QStringLiteral("new_2"));
    elsewhere.seen.append(QStringLiteral("elsewhere"));
    other->setData(SaleBook::key(), QByteArray::fromStdString(elsewhere.toJson().dump()));
    // After the sync, the book must answer from the newly stored document, not from its own index
    // of seen ids.
    d->sync();
    EXPECT_FALSE(accepted(*d, "elsewhere"));
    EXPECT_TRUE(accepted(*d, "new_2")) << "not in the document now stored";
    EXPECT_FALSE(accepted(*d, "large"));

    const LedgerState stored = SaleBook::state(*d.reopen());
    // The list stays at its limit, ends with the re-accepted new_2 and holds it only once.
    EXPECT_EQ(stored.seen.size(), SaleLedger::maxSeen);
    EXPECT_EQ(stored.seen.last(), QStringLiteral("new_2"));
    EXPECT_EQ(stored.seen.count(QStringLiteral("new_2")), 1);
    // The stored bytes are also the document's own compact encoding.
    EXPECT_EQ(storedLedger(*d), QByteArray::fromStdString(stored.toJson().dump()));
}

// A ledger stored in another form than the book writes (indented, a number
// written longer, a sale's keys in another order) reads as its document, and the first sale after reading it
// stores the document's own encoding, however much of the stored text the book
// could keep: the one sale changes nothing else.
TEST(SaleBook, TheFirstSaleAfterReadingStoresTheDocumentsOwnEncoding) {
    isolateKeychain();
    LedgerState ledger = SaleLedger::freshState(true);
    for (int i = 0; i < 50; ++i)
        SaleLedger::considerResult(sale(QStringLiteral("old_%1").arg(i), 4.5, QStringLiteral("EUR"),
                                        utc("2024-03-01T10:00:00Z") + i * 60.0),
                                   ledger, utcCalendar());
    const QByteArray own = QByteArray::fromStdString(ledger.toJson().dump());
    // The same document with one amount written as 4.50: equal in value, different in bytes.
    const QByteArray longer = QByteArray(own).replace(R"("amount":4.5,)", R"("amount":4.50,)");
    // nlohmann's default object keeps keys sorted, so moving "amount" before "aggregate" gives
    // text in an order the dump never writes.
    const QByteArray reordered =
        QByteArray(own).replace(R"({"aggregate":false,"amount":4.5,)", R"({"amount":4.5,"aggregate":false,)");
    ASSERT_NE(longer, own);
    ASSERT_NE(reordered, own);
    // The compact text itself, the two variants, and an indented dump with two spaces.
    for (const QByteArray& stored :
         {own, longer, reordered, QByteArray::fromStdString(ledger.toJson().dump(2))}) {
        TempDefaults d;
        d->setData(SaleBook::key(), stored);
        auto store = d.reopen();
        SaleBook::prepare(*store);
        // Every form parses to the same ledger.
        ASSERT_EQ(SaleBook::state(*store), ledger);
        LedgerState expected = ledger;
        const MonkeyEvent newer = event(
            R"({"kind":"sale","headline":"h","amount":5,"currency":"USD","id":"new_0","at":"2024-03-02T10:00:00Z"})");
        SaleLedger::considerResult(*SaleLedger::input(SaleBook::fields(newer), utcCalendar()), expected,
                                   utcCalendar());
        {
            SaleBook::Batch batch(*store);
            ASSERT_TRUE(SaleBook::recordScoped(newer, std::nullopt, {}, 0, *store, utcCalendar()).accepted);
        }
        // After one sale, the stored bytes are the compact dump of the expected ledger, whatever
        // form was stored before.
        EXPECT_EQ(storedLedger(*store), QByteArray::fromStdString(expected.toJson().dump()));
    }
}
