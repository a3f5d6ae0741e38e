// Refund and failed-payment notes of one Stripe watcher against a fake Stripe.
#include <gtest/gtest.h>

#include "platform/Keychain.h"
#include "providers/refunds/RefundWatch.h"
#include "providers/stripe/StripeWatcher.h"
#include "settings/RefundPrefs.h"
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

namespace {

// Baseline in Unix seconds that every fixture stores as the account's sales start; charges created
// before it are never announced as sales, charges created at or after it can be.
constexpr qint64 kSince = 1718000000;
// The fixture saves this key to the keychain; its rk_test_ prefix makes the placeholder account a
// test-mode one, which matches the fixture charges' livemode false.
const QString kKey = QStringLiteral("rk_test_51RefundNotesKey");

// A fixture charge made a day (86400 s) before the baseline, so only its refunds can ever be
// noted. refunded turns true only once amount reaches the charge's whole amount; with the 1999
// cents shown below as $19.99, 500 and 800 both leave it false.
json refunded(const std::string& id, qint64 amount) {
    json c = charge(id, kSince - 86400);
    c["amount_refunded"] = amount;
    c["refunded"] = amount >= c["amount"].get<qint64>();
    return c;
}

// An open, unpaid renewal invoice. attempts sets attempt_count and gives each attempt a charge id
// of its own, and the expected note id ends in the attempt count, so a second attempt is a new
// note rather than a repeat.
json failingInvoice(const std::string& id, int attempts) {
    json i = invoice(id, "subscription_cycle");
    i["status"] = "open";
    i["paid"] = false;
    i["amount_paid"] = 0;
    i["attempt_count"] = attempts;
    i["charge"] = "ch_failed_" + std::to_string(attempts);
    return i;
}

// One watcher, polled by hand, over a fake Stripe whose charges and invoices
// the test sets before each poll.
struct Fixture {
    FakeHttpServer server;
    TempDefaults defaults;
    // Held 60 s after the baseline. The sleeper records each pause of the poll loop against this
    // clock, which lets poll() run exactly one cycle at a time.
    FixedClock clock{Instant::fromUnix(kSince + 60)};
    ManualSleeper sleeper{&clock};
    // The fake server's handlers read these on every request, so a test changes what Stripe lists
    // by reassigning them between polls.
    json charges = json::array();
    json invoices = json::array();
    // When set, every invoices request gets this reply instead of the list; this is how the tests
    // make invoices unreadable.
    std::optional<Reply> invoiceFailure;
    // Every event the watcher hands back, in the order produced, across all polls of one fixture.
    QList<MonkeyEvent> delivered;
    std::unique_ptr<StripeWatcher> watcher;

    // notes is stored under RefundPrefs::key() before the watcher exists. The baseline is stored
    // under the account's own preference prefix, so the watcher reads sales from kSince from its
    // first poll on.
    explicit Fixture(StripeAccount account = StripeAccount::placeholder(kKey), bool notes = true) {
        defaults->setInteger(account.preferencesPrefix() + QStringLiteral(".since"), kSince);
        defaults->setBool(RefundPrefs::key(), notes);
        // As Stripe answers: a charge's refunds come only when asked for.
        server.on("GET", "/v1/charges", [this](const FakeHttpServer::Request& r) {
            json data = charges;
            // The target is matched in URL-encoded form, %5B%5D being []. Unless the watcher asks
            // for data.refunds, the embedded refunds are dropped from the reply, so refund notes
            // depend on that parameter.
            if (!r.target.contains("expand%5B%5D=data.refunds"))
                for (json& c : data) c.erase("refunds");
            return Reply::json(200, list(data));
        });
        server.on("GET", "/v1/invoices", [this](const FakeHttpServer::Request&) {
            return invoiceFailure ? *invoiceFailure : Reply::json(200, list(invoices, "/v1/invoices"));
        });
        // The key has to be in the keychain under the account's keychain account before the
        // watcher is built; the destructor removes it under the same name.
        Keychain::save(kKey, account.keychainAccount());
        StripeWatcher::Options o;
        o.defaults = &defaults.get();
        o.request = StripeWatcher::httpRequest(server.url(), 2000);
        o.clock = &clock;
        o.sleeper = &sleeper;
        // The callback only appends, so delivered keeps the watcher's own order.
        watcher = std::make_unique<StripeWatcher>(account, [this](const MonkeyEvent& e) { delivered.append(e); }, o);
    }
    ~Fixture() {
        watcher->stopLoop();
        Keychain::remove(watcher->account().keychainAccount());
    }
    // Runs the next poll to its pause and answers what it delivered.
    QList<MonkeyEvent> poll() {
        // Both counts are taken before waking the loop, so only this cycle is measured. On the
        // first call there is no pause yet, so nothing is woken and it waits for pause 1. On the
        // second call it wakes pause 1 and waits for pause 2, failing the expectation if none
        // comes within 10000.
        const qsizetype before = delivered.size();
        const int pauses = sleeper.pauses().size();
        if (pauses > 0) sleeper.wake();
        EXPECT_TRUE(sleeper.waitForPause(pauses + 1, 10000));
        return delivered.mid(before);
    }
};

// One string per event, kind|headline|detail|externalID, with empty text for a missing optional,
// so whole notes compare in one EXPECT_EQ.
QStringList texts(const QList<MonkeyEvent>& events) {
    QStringList list;
    for (const auto& e : events)
        list << e.kind + QLatin1Char('|') + e.headline + QLatin1Char('|') + e.detail.value_or(QString()) +
                    QLatin1Char('|') + e.externalID.value_or(QString());
    return list;
}

} // namespace

// The first poll only primes the refund memory: the charge's 0 refunded and the empty invoice list
// become known and nothing is announced. Later polls note only what changed since then.
TEST(StripeRefundTest, PrimesThenNotesRefundsAndFailedAttempts) {
    Fixture f;
    f.charges = json::array({refunded("ch_r", 0)});
    f.invoices = json::array();
    EXPECT_TRUE(f.poll().isEmpty());
    EXPECT_TRUE(RefundMemory::load(*f.defaults).stripeReady);

    f.charges = json::array({refunded("ch_r", 500)});
    f.invoices = json::array({failingInvoice("in_f", 1)});
    // Created 30 s after the baseline, so it is announced as a sale in the same poll as the refund
    // and the failed attempt.
    f.charges.push_back(charge("ch_new", kSince + 30)); // a sale alongside
    const auto second = f.poll();
    // Raising amount_refunded from 500 to 800 gives one note for the 300 cents more ($3.00). Its
    // id carries the running total 800, so each new total is a note of its own.
    f.charges = json::array({refunded("ch_r", 800)});
    f.invoices = json::array({failingInvoice("in_f", 2)});
    const auto third = f.poll();

    // Detail tails after the amount. Charge notes name the product and the placeholder's display
    // name. The failed-payment note keeps the invoice line's full text, count and price included.
    const QString place = QStringLiteral(" \u00B7 Pixel Pack \u00B7 Stripe \u00B7 Stripe account");
    const QString billed = QStringLiteral(" \u00B7 1 \u00D7 Bonk Pro (at $19.99 / month) \u00B7 Stripe \u00B7 Stripe account");
    // Within one poll the sale comes first, then the refund, then the failed payment.
    EXPECT_EQ(texts(second),
              (QStringList{"sale|New sale!|$19.99" + place + "|ch_new",
                           "refund|Came back|$5.00" + place + "|ch_r#refund#500",
                           "missed|Didn't go through|$19.99" + billed + "|in_f#missed#1"}));
    EXPECT_EQ(texts(third), (QStringList{"refund|Came back|$3.00" + place + "|ch_r#refund#800",
                                         "missed|Didn't go through|$19.99" + billed + "|in_f#missed#2"}));
    // Only sales carry an amount and currency; refund and failed-payment notes have neither. The
    // legacy account's source is plain "stripe".
    for (const auto& e : second + third) {
        if (e.kind == QLatin1String("sale")) continue;
        EXPECT_FALSE(e.amount);
        EXPECT_FALSE(e.currency);
        EXPECT_EQ(e.source, QStringLiteral("stripe"));
    }
    // With nothing changed, a fourth poll repeats no note.
    EXPECT_TRUE(f.poll().isEmpty());
}

// A sale is money taken, counted once: an authorisation is announced when it
// is captured, at what was captured; released or expired it is neither a sale
// nor a refund; a note of money that came back counts only refunds that
// succeeded, never an uncaptured rest.
TEST(StripeRefundTest, AnAuthorisationIsASaleOnceCapturedAndItsReleaseIsNoRefund) {
    // Authorised after the baseline; refunded later.
    const auto auth = [](const char* id, qint64 amount, qint64 captured, json refunds = json::array()) {
        // Each authorisation is created 10 s after the baseline, so it counts as new once
        // captured.
        return authorised(id, kSince + 10, amount, captured, std::move(refunds));
    };
    // Refunds default to succeeded and have no reason. Status and reason are what the watcher has
    // to tell apart.
    const auto back = [](const char* id, const char* charge, qint64 amount, const char* status = "succeeded",
                         const char* reason = nullptr) { return refund(id, charge, amount, kSince + 40, status, reason); };
    // A succeeded refund of all 4000 cents on an uncaptured charge: the release of a hold, which
    // gives no refund note.
    const json released = json::array({back("re_held", "ch_held", 4000)});
    // Stripe's expired_uncaptured_charge reason marks a hold that lapsed; this also gives no
    // refund note.
    const json expired = json::array({back("re_old", "ch_old", 3000, "succeeded", "expired_uncaptured_charge")});
    // The 2000 cents left uncaptured when ch_part takes 3000 of its 5000, returned as a refund. It
    // is never part of ch_part's refund total.
    const json rest = back("re_rest", "ch_part", 2000);
    // The polls run in order against one fixture. In the second, only ch_full (5000) and ch_part
    // (3000 taken) become sales, oldest first. In the third, only the succeeded 2000 of ch_full
    // counts. In the fourth, the pending 2000 has succeeded, so ch_full's total reaches 4000 and
    // is noted as 2000 more; ch_part counts its 3000 refund but not the 2000 rest.
    const struct Poll {
        const char* what;
        json charges; // newest first
        QStringList notes;
    } polls[] = {
        {"four authorisations",
         json::array({auth("ch_old", 3000, 0), auth("ch_held", 4000, 0), auth("ch_part", 5000, 0),
                      auth("ch_full", 5000, 0)}),
         {}},
        {"one captured in full, one 30 of 50, one released, one expired",
         json::array({auth("ch_old", 3000, 0, expired), auth("ch_held", 4000, 0, released),
                      auth("ch_part", 5000, 3000, json::array({rest})), auth("ch_full", 5000, 5000)}),
         {"sale|New sale!|$50.00|ch_full", "sale|New sale!|$30.00|ch_part"}},
        {"a refund of 20 succeeded and one of 20 pending",
         json::array({auth("ch_part", 5000, 3000, json::array({rest})),
                      auth("ch_full", 5000, 5000,
                           json::array({back("re_wait", "ch_full", 2000, "pending"), back("re_back", "ch_full", 2000)}))}),
         {"refund|Came back|$20.00|ch_full#refund#2000"}},
        {"the pending one succeeded; the partial capture refunded in full",
         json::array({auth("ch_part", 5000, 3000, json::array({back("re_part", "ch_part", 3000), rest})),
                      auth("ch_full", 5000, 5000,
                           json::array({back("re_wait", "ch_full", 2000), back("re_back", "ch_full", 2000)}))}),
         {"refund|Came back|$30.00|ch_part#refund#3000", "refund|Came back|$20.00|ch_full#refund#4000"}},
    };
    Fixture f;
    EXPECT_TRUE(f.poll().isEmpty()); // primes the refund memory on nothing
    for (const Poll& p : polls) {
        SCOPED_TRACE(p.what);
        f.charges = p.charges;
        QStringList notes;
        // Only the first word of the detail, the amount, is compared, so the place text need not
        // be spelled out per note.
        for (const MonkeyEvent& e : f.poll())
            notes << e.kind + u'|' + e.headline + u'|' + e.detail.value_or(QString()).section(u' ', 0, 0) + u'|' +
                         e.externalID.value_or(QString());
        EXPECT_EQ(notes, p.notes);
    }
    // The sales as the ledger takes them: at what was captured.
    const auto sales = f.delivered.mid(0, 2);
    ASSERT_EQ(sales.size(), 2);
    // Sale amounts are major units of what was captured: 5000 and 3000 cents give 50 and 30.
    EXPECT_EQ(sales[0].amount, 50.0);
    EXPECT_EQ(sales[1].amount, 30.0);
    // Only charges announced as sales are seen; the released and expired holds never are.
    EXPECT_EQ(f.watcher->seen(), (QStringList{"ch_full", "ch_part"}));
}

// With refund notes switched off, the watcher never asks for invoices and never stores a refund
// memory, and a grown refund announces nothing.
TEST(StripeRefundTest, SwitchedOffMakesNoRequestAndKeepsNoMemory) {
    Fixture f(StripeAccount::placeholder(kKey), false);
    f.charges = json::array({refunded("ch_r", 500)});
    // Its result is not checked; it only sets a first state for the next poll to differ from.
    f.poll();
    f.charges = json::array({refunded("ch_r", 800)});
    EXPECT_TRUE(f.poll().isEmpty());
    EXPECT_TRUE(f.server.requestsTo(QStringLiteral("/v1/invoices")).isEmpty());
    EXPECT_FALSE(f.defaults->hasStoredValue(RefundMemory::key()));
}

// A 403 on invoices costs only failed-payment notes. Sales go on, the state stays watching, and
// one log line is written across both failing polls.
TEST(StripeRefundTest, FailingInvoicesAreLoggedOnceAndSalesGoOn) {
    Fixture f;
    f.invoiceFailure = Reply::json(403, {{"error", {{"message", "This key does not have invoice read access"}}}});
    LogCapture logged;
    f.charges = json::array({refunded("ch_r", 500)});
    // With invoices failing, the memory is never primed, so the refunded 500 gives no note.
    EXPECT_TRUE(f.poll().isEmpty());
    // Never primed: a failed invoices request primes nothing.
    EXPECT_FALSE(f.defaults->hasStoredValue(RefundMemory::key()));
    f.charges.push_back(charge("ch_new", kSince + 30));
    // ch_new gives the one note; the unchanged refund gives none.
    EXPECT_EQ(texts(f.poll()).size(), 1);
    EXPECT_EQ(f.watcher->state(), WatchState::watching());
    // Two polls failed on invoices, yet the message appears once.
    EXPECT_EQ(logged.messages(),
              QStringList{"Stripe: invoices could not be read for failed payments. Sales are unaffected."});

    // Once primed, refunds of charges still come through without invoices.
    f.invoiceFailure.reset();
    // With invoices readable again, this poll primes the memory at ch_r's 500.
    f.poll();
    f.invoiceFailure = Reply::json(500, {});
    f.charges = json::array({refunded("ch_r", 900)});
    // Invoices now fail with a 500, but the memory is primed, so the 400 cents more on ch_r still
    // give one refund note.
    EXPECT_EQ(texts(f.poll()).size(), 1);
}

// For a non-legacy account every id and key carries its own id. The note's externalID is prefixed
// "stripe:<id>:", the detail ends with its display name, and the memory lives under refundKey()
// while the legacy key stays unset.
TEST(StripeRefundTest, OtherAccountsKeepTheirOwnRecordAndIds) {
    StripeAccount account{QStringLiteral("0b6c38f4-8f2a-4d59-9a0e-1f6f7a0c2b11"), QStringLiteral("acct_1Shop"),
                          QStringLiteral("Bonk Shop"), true, StripeAccount::fingerprint(kKey)};
    Fixture f(account);
    f.charges = json::array({refunded("ch_r", 0)});
    f.poll();
    f.charges = json::array({refunded("ch_r", 500)});
    const auto notes = f.poll();
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes[0].externalID, "stripe:" + account.id + ":ch_r#refund#500");
    EXPECT_TRUE(notes[0].detail->endsWith(QStringLiteral("Stripe \u00B7 Bonk Shop")));
    EXPECT_TRUE(RefundMemory::load(*f.defaults, account.refundKey()).stripeReady);
    EXPECT_FALSE(f.defaults->hasStoredValue(RefundMemory::key()));

    // A rebaseline primes again, whatever the switch says.
    f.watcher->rebaseline();
    EXPECT_FALSE(RefundMemory::load(*f.defaults, account.refundKey()).stripeReady);
}

// event() builds a note straight from a fact. The headline follows the fact's kind, a missing
// detail and amount stay missing, the fact's id becomes externalID unchanged, and the given source
// is used as is.
TEST(StripeRefundTest, EventOfAFactWithoutDetail) {
    const RefundFact fact{"ch_z#missed", "missed", std::nullopt, std::nullopt, "A customer", std::nullopt, false};
    const MonkeyEvent e = StripeWatcher::event(fact, QStringLiteral("paddle"));
    EXPECT_EQ(e.headline, QStringLiteral("Didn't go through"));
    EXPECT_FALSE(e.detail);
    EXPECT_FALSE(e.amount);
    EXPECT_EQ(e.externalID, QStringLiteral("ch_z#missed"));
    EXPECT_EQ(e.source, QStringLiteral("paddle"));
}
