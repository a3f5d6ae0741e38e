#pragma once

#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QUuid>

#include <qcoro/qcorosignal.h>

#include "base/CancelToken.h"
#include "base/Decimal.h"
#include "businessdirectory/BusinessDirectory.h"
#include "revenuewindow/RevenueFeed.h"

namespace revenuewindow_test {

inline Decimal amount(const char* text) { return *Decimal::parse(std::string_view(text)); }

// A revenue store whose refresh runs until the test finishes it, or until
// the caller's token or the store's cancel() ends it. Like the real store, a
// new refresh ends the one before and cancel() clears the flag at once.
class FakeFeed final : public RevenueFeed {
public:
    RevenueSnapshot history{{}, RevenueWindow(Instant::fromUnix(1765886400))}; // 2025-12-16 12:00 UTC
    RecurringSnapshot recurringSnapshot;
    std::optional<QString> statusMessage;
    bool refreshingNow = false;
    bool syncAnswer = false;
    int syncs = 0;
    int cancels = 0;
    int refreshes = 0;
    int finished = 0;       // runs that ended because the test finished them
    int endedCancelled = 0; // runs that ended through a token or cancel()

    // Every refresh still waiting ends now, its coroutine and the ones that
    // awaited it run to their end: none outlives the test.
    ~FakeFeed() override {
        *alive_ = false;
        // By index: a caller resumed here may start another refresh.
        for (std::size_t i = 0; i < runs_.size(); ++i)
            if (const std::shared_ptr<Run> run = runs_[i].lock()) {
                run->end();
                QCoreApplication::sendPostedEvents(run.get(), QEvent::MetaCall);
            }
    }

    const RevenueSnapshot& snapshot() const override { return history; }
    const RecurringSnapshot& recurring() const override { return recurringSnapshot; }
    bool isRefreshing() const override { return refreshingNow; }
    std::optional<QString> message() const override { return statusMessage; }
    bool synchronizeConnections() override {
        ++syncs;
        return syncAnswer;
    }
    void cancel() override {
        ++cancels;
        endRun();
        setRefreshing(false);
    }
    QCoro::Task<> refresh(CancelToken caller) override {
        endRun();
        ++refreshes;
        setRefreshing(true);
        auto run = std::make_shared<Run>();
        run_ = run;
        runs_.push_back(run);
        caller.onCancel(run.get(), [run = run.get()] { run->end(); });
        const std::shared_ptr<bool> alive = alive_;
        co_await qCoro(static_cast<Wakeup*>(run.get()), &Wakeup::woken);
        if (!*alive) co_return;
        if (run->byTest) {
            ++finished;
        } else {
            ++endedCancelled;
        }
        if (run_ == run) {
            run_.reset();
            setRefreshing(false);
        }
    }

    // Ends the running refresh as a completed read.
    void finish() {
        if (auto run = run_; run && !run->ended) {
            run->byTest = true;
            run->end();
        }
    }
    bool running() const { return run_ != nullptr; }
    void setRefreshing(bool on) {
        if (on == refreshingNow) return;
        refreshingNow = on;
        Q_EMIT changed();
    }
    void publish() { Q_EMIT changed(); }

private:
    // One refresh's wait. It is woken once: a second wake would queue a second
    // resume of a coroutine that may have ended by then.
    struct Run : Wakeup {
        bool byTest = false;
        bool ended = false;
        void end() {
            if (ended) return;
            ended = true;
            wake();
        }
    };
    void endRun() {
        if (auto run = std::exchange(run_, nullptr)) run->end();
    }
    std::shared_ptr<Run> run_;
    std::vector<std::weak_ptr<Run>> runs_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

inline const QString kStripeA = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
inline const QString kStripeB = QStringLiteral("7C9E6679-7425-40DE-944B-E07FC1F90AE7");

inline RevenueSourceSnapshot source(const QString& id, const QString& name, RevenueCoverage coverage) {
    RevenueSourceSnapshot s;
    s.id = id;
    s.name = name;
    s.coverage = coverage;
    return s;
}

inline RecurringSourceSnapshot recurringSource(const QString& id, RevenueCoverage coverage,
                                               std::optional<CurrencyAmounts> mrr) {
    RecurringSourceSnapshot s;
    s.id = id;
    s.name = id;
    s.coverage = coverage;
    s.mrr = std::move(mrr);
    return s;
}

// Two currencies, one saved (stale) source and one excluded source: the
// Stripe account "Acme" read in full in USD and EUR, the account "Side
// Project" standing on saved totals, and Paddle left out.
inline void fillFixture(FakeFeed& feed) {
    const Instant read = feed.history.asOf();
    RevenueSourceSnapshot acme = source(QStringLiteral("stripe:") + kStripeA, QStringLiteral("Acme <b>Tools</b>"),
                                        RevenueCoverage::complete);
    RevenuePeriodTotals totals;
    totals.today = CurrencyAmounts{{QStringLiteral("USD"), amount("120.5")}, {QStringLiteral("EUR"), amount("40")}};
    totals.week = CurrencyAmounts{{QStringLiteral("USD"), amount("810.25")}, {QStringLiteral("EUR"), amount("95")}};
    totals.month = CurrencyAmounts{{QStringLiteral("USD"), amount("2410")}, {QStringLiteral("EUR"), amount("380")}};
    totals.allTime = CurrencyAmounts{{QStringLiteral("USD"), amount("48200.75")}, {QStringLiteral("EUR"), amount("5120")}};
    acme.totals = totals;
    acme.fetchedAt = read;
    acme.currencyNote = QStringLiteral("Amounts in the currency each customer paid.");

    RevenueSourceSnapshot side = source(QStringLiteral("stripe:") + kStripeB, QStringLiteral("Side Project"),
                                        RevenueCoverage::stale);
    RevenuePeriodTotals saved;
    saved.today = CurrencyAmounts{};
    saved.week = CurrencyAmounts{{QStringLiteral("USD"), amount("12")}};
    saved.month = CurrencyAmounts{{QStringLiteral("USD"), amount("64")}};
    saved.allTime = CurrencyAmounts{{QStringLiteral("USD"), amount("1999.99")}};
    side.totals = saved;
    side.message = QStringLiteral("Showing saved totals. History could not be read (HTTP 502). Try refreshing later.");
    side.fetchedAt = read - 86400 * 2;

    RevenueSourceSnapshot paddle = source(QStringLiteral("paddle"), QStringLiteral("Paddle"), RevenueCoverage::excluded);
    paddle.message = QStringLiteral("Paddle revenue history is not read yet.");
    paddle.fetchedAt = read;

    feed.history.sources = {acme, side, paddle};
    RecurringSourceSnapshot acmeMRR =
        recurringSource(acme.id, RevenueCoverage::complete,
                        CurrencyAmounts{{QStringLiteral("USD"), amount("300")}, {QStringLiteral("EUR"), amount("49.5")}});
    acmeMRR.fetchedAt = read;
    RecurringSourceSnapshot sideMRR =
        recurringSource(side.id, RevenueCoverage::stale, CurrencyAmounts{{QStringLiteral("USD"), amount("80")}});
    sideMRR.message = QStringLiteral("Showing the saved subscription snapshot.");
    RecurringSourceSnapshot paddleMRR = recurringSource(paddle.id, RevenueCoverage::excluded, std::nullopt);
    feed.recurringSnapshot.sources = {acmeMRR, sideMRR, paddleMRR};
    feed.statusMessage = QStringLiteral("Some totals are saved figures. Refresh to update.");
}

// Every outside text of a filled fixture made `text`: the connections' names and
// messages, the store's message, and a currency code the first connection
// reports beside its own.
inline void replaceOutsideTexts(FakeFeed& feed, const QString& text) {
    for (RevenueSourceSnapshot& s : feed.history.sources) {
        s.name = text;
        if (s.message) s.message = text;
    }
    for (RecurringSourceSnapshot& s : feed.recurringSnapshot.sources) {
        s.name = text;
        if (s.message) s.message = text;
    }
    feed.statusMessage = text;
    RevenuePeriodTotals& totals = *feed.history.sources[0].totals;
    for (RevenuePeriod period : RevenuePeriod::allCases()) totals[period]->insert(text, amount("7"));
    feed.recurringSnapshot.sources[0].mrr->insert(text, amount("3"));
}

// A directory that knows the fixture's connections and one business, "Acme",
// owning the first Stripe account.
inline std::unique_ptr<BusinessDirectory> fixtureDirectory(std::optional<QUuid>* acmeID = nullptr) {
    auto directory = BusinessDirectory::ephemeral();
    const BusinessSource a = BusinessSource::stripe(kStripeA);
    const BusinessSource b = BusinessSource::stripe(kStripeB);
    directory->refreshInventory({{a, QStringLiteral("Acme")}, {b, QStringLiteral("Side Project")},
                                 {BusinessSource::paddle(), QStringLiteral("Paddle")}},
                                false);
    const auto acme = directory->create(QStringLiteral("Acme"), a);
    if (acmeID) *acmeID = acme;
    return directory;
}

} // namespace revenuewindow_test
