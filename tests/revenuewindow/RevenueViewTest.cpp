/*
 * Tests the Revenue window's figures without putting them on a screen. It checks the
 * RevenueFigures helpers (captions, status words, amount lines, missing reasons) through tables of
 * cases, the connection rows RevenueFigureBlocks builds from the fixture feed, and a RevenueView
 * wired to a FakeFeed, a BusinessDirectory and a FixedClock. Every check reads label texts and
 * object names ("row", "periods", "tile_today", "statusLine"), so those names are what ties these
 * tests to the view. ViewHarness builds the view once. Tests then change the feed and call
 * publish() to have it rebuilt, or flip `visible` to stand for a hidden window.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "base/ShownText.h"
#include "businessdirectory/BusinessDirectory.h"
#include "revenuewindow/RevenueFigureBlocks.h"
#include "revenuewindow/RevenueFigures.h"
#include "revenuewindow/RevenueView.h"
#include "settings/Settings.h"
#include "support/LongTexts.h"
#include "support/TestSupport.h"

#include "revenuewindow/RevenueWindowFixtures.h"

using namespace revenuewindow_test;
using testing_support::TempDefaults;

namespace {

// The label's own text comes first when `w` is a label, then every label beneath it at any depth.
// Only the MRR tile test relies on the order, through indexOf.
QStringList texts(const QWidget* w) {
    QStringList out;
    if (const auto* l = qobject_cast<const QLabel*>(w)) out << l->text();
    for (const QLabel* l : w->findChildren<QLabel*>()) out << l->text();
    return out;
}

// A missing label and an empty one both give an empty string here. Tests that must tell them apart
// check findChild against nullptr instead.
QString textOf(const QWidget* parent, const QString& name) {
    const auto* l = parent->findChild<QLabel*>(name);
    return l ? l->text() : QString();
}

TEST(RevenueFigures, ScopeCaptions) {
    BusinessProfile none = BusinessProfile::make(QUuid::createUuid(), QStringLiteral("Empty Co"), std::nullopt, {});
    BusinessProfile one =
        BusinessProfile::make(QUuid::createUuid(), QStringLiteral("Acme"), BusinessSource::stripe(kStripeA), {});
    BusinessProfile two = one;
    two.sources.append(BusinessSource::paddle());
    struct Case {
        const BusinessProfile* business;
        bool unassigned;
        const char* caption;
    };
    // A business with no sources gets the Connect Sales prompt rather than a count of zero. With
    // no business, the caption depends on the unassigned flag alone.
    const Case cases[] = {
        {&none, false, "Choose connections in Connect Sales for this business."},
        {&one, false, "Acme · 1 assigned connection"},
        {&two, true, "Acme · 2 assigned connections"}, // a business wins over the switch
        {nullptr, true, "Sources without a verified business assignment."},
        {nullptr, false, "All connected sources · includes unassigned sources"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RevenueFigures::scopeCaption(c.business, c.unassigned), QString::fromUtf8(c.caption));
}

// The connection row by coverage: its status word, whether it lists the
// period totals (with the whole history complete or not) and the label of
// its subscription line.
TEST(RevenueFigures, ConnectionRowsByCoverage) {
    struct Case {
        RevenueCoverage coverage;
        const char* word;
        bool linesWhenComplete;
        bool linesWhenIncomplete;
        const char* mrrWithAmounts;
        const char* mrrWithout;
    };
    // Complete coverage lists period lines only while the whole history is incomplete. Stale,
    // unsupported and unavailable always list them, and excluded never does. Only complete keeps
    // "MRR / month" without amounts; the other three switch to "MRR unavailable".
    const Case cases[] = {
        {RevenueCoverage::complete, "Up to date", false, true, "MRR / month", "MRR / month"},
        {RevenueCoverage::stale, "Saved totals", true, true, "Saved MRR / month", "MRR unavailable"},
        {RevenueCoverage::unsupported, "History unavailable", true, true, "Saved MRR / month", "MRR unavailable"},
        {RevenueCoverage::unavailable, "History unavailable", true, true, "Saved MRR / month", "MRR unavailable"},
        {RevenueCoverage::excluded, "Excluded", false, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.coverage.rawValue().toStdString());
        EXPECT_EQ(RevenueFigures::statusWord(c.coverage), QString::fromUtf8(c.word));
        EXPECT_EQ(RevenueFigures::showsPeriodLines(c.coverage, true), c.linesWhenComplete);
        EXPECT_EQ(RevenueFigures::showsPeriodLines(c.coverage, false), c.linesWhenIncomplete);

        // Two entries share the case's coverage: "x" with USD 9 and "y" with no amounts. This lets
        // both forms of the MRR label be read for each coverage.
        RecurringSnapshot recurring{{recurringSource(QStringLiteral("x"), c.coverage,
                                                     CurrencyAmounts{{QStringLiteral("USD"), amount("9")}}),
                                     recurringSource(QStringLiteral("y"), c.coverage, std::nullopt)}};
        const auto with = RevenueFigures::subscriptionEntry(recurring, QStringLiteral("x"));
        const auto without = RevenueFigures::subscriptionEntry(recurring, QStringLiteral("y"));
        // An excluded entry yields no subscription block, so the label checks are skipped for it.
        if (c.coverage == RevenueCoverage::excluded) {
            EXPECT_FALSE(with) << "an excluded entry has no subscription block";
            continue;
        }
        ASSERT_TRUE(with && without);
        EXPECT_EQ(RevenueFigures::mrrLabel(*with), QString::fromUtf8(c.mrrWithAmounts));
        EXPECT_EQ(RevenueFigures::mrrLabel(*without), QString::fromUtf8(c.mrrWithout));
    }
    EXPECT_FALSE(RevenueFigures::subscriptionEntry(RecurringSnapshot{}, QStringLiteral("x")))
        << "no entry of the same id: no block";
}

TEST(RevenueFigures, AmountsAreDashZeroOrOneLinePerCurrencyInCodeOrder) {
    // No amounts at all gives a dash, while an empty map gives "0.00" (known, nothing sold).
    // Otherwise lines are sorted by code rather than insertion: EUR, JPY, USD. USD 1200.5 is
    // padded to "1200.50" and JPY 1500 shows no decimals.
    EXPECT_EQ(RevenueFigures::amountLines(std::nullopt), QStringList{QStringLiteral("—")});
    EXPECT_EQ(RevenueFigures::amountLines(CurrencyAmounts{}), QStringList{QStringLiteral("0.00")});
    EXPECT_EQ(RevenueFigures::amountLines(CurrencyAmounts{{QStringLiteral("USD"), amount("1200.5")},
                                                          {QStringLiteral("JPY"), amount("1500")},
                                                          {QStringLiteral("EUR"), amount("3")}}),
              (QStringList{"EUR 3.00", "JPY 1500", "USD 1200.50"}));
}

// Why tiles read "—": the sentences of the connections whose figures are not
// complete, each named and each once; nothing while every tile has a figure.
TEST(RevenueFigures, MissingReasonsNameEachIncompleteConnectionOnceWhileATileReadsADash) {
    const QString id = QStringLiteral("stripe:") + kStripeA;
    const CurrencyAmounts usd{{QStringLiteral("USD"), amount("5")}};
    RevenuePeriodTotals totals;
    // Every period carries USD 5, so the history side lacks a figure only where coverage makes it.
    for (RevenuePeriod period : RevenuePeriod::allCases()) totals[period] = usd;
    const auto history = [&](RevenueCoverage coverage, std::optional<QString> message) {
        RevenueSourceSnapshot s = source(id, QStringLiteral("Acme"), coverage);
        // Only unavailable coverage drops the totals; stale and complete keep them.
        s.totals = coverage == RevenueCoverage::unavailable ? std::nullopt : std::optional(totals);
        s.message = std::move(message);
        return s;
    };
    const auto mrr = [&](RevenueCoverage coverage, std::optional<QString> message) {
        RecurringSourceSnapshot s = recurringSource(id, coverage, coverage == RevenueCoverage::unavailable
                                                                      ? std::nullopt
                                                                      : std::optional(usd));
        s.message = std::move(message);
        return s;
    };
    const QString down = QStringLiteral("Could not reach the provider.");
    const QString saved = QStringLiteral("Saved history; refresh to update.");
    struct Case {
        const char* name;
        QList<RevenueSourceSnapshot> history;
        QList<RecurringSourceSnapshot> recurring;
        QStringList reasons;
    };
    // Worked cases: when history and MRR give the same sentence, it appears once. Stale history
    // with known MRR gives only the history sentence, even though the MRR entry has a message too.
    // A failure with no message adds no line. Every line is prefixed with the connection's name,
    // "Acme: ".
    const Case cases[] = {
        {"every figure known", {history(RevenueCoverage::complete, std::nullopt)},
         {mrr(RevenueCoverage::complete, std::nullopt)}, {}},
        {"both reads failed", {history(RevenueCoverage::unavailable, down)},
         {mrr(RevenueCoverage::unavailable, QStringLiteral("Could not load recurring revenue."))},
         {"Acme: " + down, QStringLiteral("Acme: Could not load recurring revenue.")}},
        {"one sentence for both", {history(RevenueCoverage::unavailable, down)},
         {mrr(RevenueCoverage::unavailable, down)}, {"Acme: " + down}},
        {"saved totals, MRR known", {history(RevenueCoverage::stale, saved)},
         {mrr(RevenueCoverage::stale, QStringLiteral("Saved recurring snapshot; refresh to update."))},
         {"Acme: " + saved}},
        {"a failure that says nothing", {history(RevenueCoverage::unavailable, std::nullopt)},
         {mrr(RevenueCoverage::complete, std::nullopt)}, {}},
        {"no connection", {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RevenueFigures::Scope scope{RevenueSnapshot(c.history, RevenueWindow(Instant::fromUnix(1765886400))),
                                    RecurringSnapshot{c.recurring}};
        EXPECT_EQ(RevenueFigures::missingReasons(scope), c.reasons);
    }
}

// The row of the fixture's source at `index`, in the fixture's scope.
std::unique_ptr<QWidget> fixtureRow(int index) {
    // In the fixture, source 0 is Acme (up to date), 1 holds saved totals and 2 is excluded. The
    // tests below use these indices.
    FakeFeed feed;
    fillFixture(feed);
    return std::unique_ptr<QWidget>(
        RevenueFigureBlocks::connectionRow(feed.history.sources[index], feed.history, feed.recurringSnapshot));
}

TEST(RevenueFigureBlocks, ARowShowsPeriodLinesOnceAnySourceIsStale) {
    FakeFeed feed;
    fillFixture(feed);
    const RevenueSourceSnapshot& acme = feed.history.sources[0];
    std::unique_ptr<QWidget> row(RevenueFigureBlocks::connectionRow(acme, feed.history, feed.recurringSnapshot));
    // The name holds markup, yet the label is plain text, so the "<b>" tags show as written
    // instead of making bold.
    EXPECT_EQ(textOf(row.get(), "name"), QStringLiteral("Acme <b>Tools</b>"));
    EXPECT_EQ(row->findChild<QLabel*>("name")->textFormat(), Qt::PlainText);
    EXPECT_EQ(textOf(row.get(), "status"), QStringLiteral("Up to date"));
    // Acme itself is up to date. Its period lines show only because another source in the same
    // history is stale.
    ASSERT_NE(row->findChild<QWidget*>("periods"), nullptr) << "the stale source makes the history incomplete";
    EXPECT_TRUE(texts(row->findChild<QWidget*>("periods")).contains(QStringLiteral("EUR 40.00")));
    EXPECT_EQ(textOf(row.get(), "mrrLabel"), QStringLiteral("MRR / month"));
    // Only the prefix is compared, since a time follows the date.
    EXPECT_TRUE(textOf(row.get(), "checked").startsWith(QStringLiteral("Checked Dec 16, 2025")));

    // Narrowing the history to Acme alone makes it complete, and then the row drops its period
    // lines.
    RevenueSnapshot complete = feed.history;
    complete.sources = {acme};
    row.reset(RevenueFigureBlocks::connectionRow(acme, complete, feed.recurringSnapshot));
    EXPECT_EQ(row->findChild<QWidget*>("periods"), nullptr);
}

TEST(RevenueFigureBlocks, AnExcludedRowShowsItsNameWordMessageAndTimeOnly) {
    const std::unique_ptr<QWidget> row = fixtureRow(2);
    EXPECT_EQ(textOf(row.get(), "status"), QStringLiteral("Excluded"));
    EXPECT_EQ(textOf(row.get(), "message"), QStringLiteral("Paddle revenue history is not read yet."));
    EXPECT_EQ(row->findChild<QWidget*>("periods"), nullptr);
    EXPECT_EQ(row->findChild<QWidget*>("mrrLabel"), nullptr);
    EXPECT_FALSE(textOf(row.get(), "checked").isEmpty());
}

TEST(RevenueFigureBlocks, ASavedSnapshotRowShowsSavedMRRAndItsPeriods) {
    const std::unique_ptr<QWidget> row = fixtureRow(1);
    EXPECT_EQ(textOf(row.get(), "status"), QStringLiteral("Saved totals"));
    EXPECT_EQ(textOf(row.get(), "mrrLabel"), QStringLiteral("Saved MRR / month"));
    EXPECT_TRUE(texts(row->findChild<QWidget*>("mrrAmounts")).contains(QStringLiteral("USD 80.00")));
    EXPECT_EQ(textOf(row.get(), "subscriptionMessage"), QStringLiteral("Showing the saved subscription snapshot."));
    const QStringList periods = texts(row->findChild<QWidget*>("periods"));
    EXPECT_TRUE(periods.contains(QStringLiteral("0.00"))) << "today: known, nothing sold";
    EXPECT_TRUE(periods.contains(QStringLiteral("USD 1999.99")));
}

// Members are declared in the order they are needed: `view` comes last, so it is built after and
// destroyed before the feed and directory it refers to. The clock starts one hour after the
// fixture instant. `acme` is filled in by fixtureDirectory.
struct ViewHarness {
    TempDefaults defaults;
    FakeFeed feed;
    FixedClock clock{Instant::fromUnix(1765886400 + 3600)};
    bool visible = true;
    std::optional<QUuid> acme;
    std::unique_ptr<BusinessDirectory> directory = fixtureDirectory(&acme);
    std::unique_ptr<RevenueView> view;

    ViewHarness() { make(); }
    void make() {
        RevenueView::Options options;
        options.defaults = &defaults.get();
        options.clock = &clock;
        // The callback reads `visible` each time the view asks, so a test can hide or show the
        // window without rebuilding the view.
        options.isVisible = [this] { return visible; };
        view = std::make_unique<RevenueView>(feed, *directory, std::move(options));
    }
    // Empty when the view has removed the status line.
    QString status() const { return textOf(view->figures(), "statusLine"); }
};

TEST(RevenueView, EmptyStatesFollowTheUnassignedSwitch) {
    ViewHarness h;
    // With no sources, the empty-state text depends on the unassigned switch, and so does the
    // scope caption.
    EXPECT_EQ(h.status(), QStringLiteral("Connect a sales provider in Connect Sales to load your revenue."));
    h.view->unassignedSwitch()->setChecked(true);
    EXPECT_EQ(h.status(), QStringLiteral("No unassigned provider snapshots are currently available."));
    EXPECT_EQ(h.view->scopeCaption()->text(), QStringLiteral("Sources without a verified business assignment."));
}

TEST(RevenueView, TheStoreMessageShowsOnlyWhenThereAreSources) {
    ViewHarness h;
    fillFixture(h.feed);
    h.feed.publish();
    EXPECT_EQ(h.status(), QStringLiteral("Some totals are saved figures. Refresh to update."));
    // Without a store message, the status label is removed rather than left blank, and all three
    // fixture rows remain.
    h.feed.statusMessage.reset();
    h.feed.publish();
    EXPECT_EQ(h.view->figures()->findChild<QLabel*>("statusLine"), nullptr);
    EXPECT_EQ(h.view->figures()->findChildren<QWidget*>("row").size(), 3);
}

TEST(RevenueView, SelectingABusinessTurnsTheUnassignedSwitchOffAndDisablesIt) {
    ViewHarness h;
    fillFixture(h.feed);
    h.feed.publish();
    h.view->unassignedSwitch()->setChecked(true);
    ASSERT_TRUE(h.view->showUnassigned());
    EXPECT_EQ(h.view->figures()->findChildren<QWidget*>("row").size(), 2) << "the Acme account is assigned";

    QComboBox* picker = h.view->businessPicker();
    EXPECT_EQ(picker->itemText(0), QStringLiteral("All businesses"));
    EXPECT_EQ(picker->itemText(1), QStringLiteral("Acme"));
    picker->setCurrentIndex(1);
    // setCurrentIndex does not emit activated, which Qt sends only for user choices. Emitting it
    // by hand stands in for the user picking Acme.
    Q_EMIT picker->activated(1);
    EXPECT_EQ(h.directory->selectedBusinessID(), h.acme);
    EXPECT_FALSE(h.view->showUnassigned());
    EXPECT_FALSE(h.view->unassignedSwitch()->isChecked());
    EXPECT_FALSE(h.view->unassignedSwitch()->isEnabled());
    EXPECT_EQ(h.view->scopeCaption()->text(), QStringLiteral("Acme · 1 assigned connection"));
    EXPECT_EQ(h.view->figures()->findChildren<QWidget*>("row").size(), 1);

    picker->setCurrentIndex(0);
    Q_EMIT picker->activated(0);
    // Picking "All businesses" clears the selection and lets the switch be used again.
    EXPECT_EQ(h.directory->selectedBusinessID(), std::nullopt);
    EXPECT_TRUE(h.view->unassignedSwitch()->isEnabled());
}

TEST(RevenueView, ASelectionMadeElsewhereAlsoEndsTheUnassignedView) {
    ViewHarness h;
    h.view->unassignedSwitch()->setChecked(true);
    // Selecting through the directory is enough: the view turns off the unassigned view and moves
    // its picker to Acme on its own.
    ASSERT_TRUE(h.directory->select(h.acme));
    EXPECT_FALSE(h.view->showUnassigned());
    EXPECT_EQ(h.view->businessPicker()->currentIndex(), 1);
}

TEST(RevenueView, ADirectoryThatCannotEditDisablesThePickerButNotTheSwitch) {
    ViewHarness h;
    // The picker is disabled, but the unassigned switch still works. The directory's error text is
    // shown exactly as the directory gives it.
    h.directory->pauseEditingAfterUncertainImport();
    EXPECT_FALSE(h.view->businessPicker()->isEnabled());
    EXPECT_TRUE(h.view->unassignedSwitch()->isEnabled());
    ASSERT_TRUE(h.directory->error());
    EXPECT_EQ(h.view->directoryError()->text(), *h.directory->error());
}

TEST(RevenueView, TheRefreshButtonBecomesCancelWhileTheStoreRefreshes) {
    ViewHarness h;
    EXPECT_EQ(h.view->refreshButton()->text(), QStringLiteral("Refresh"));
    h.view->refreshButton()->click();
    EXPECT_EQ(h.feed.refreshes, 1);
    EXPECT_EQ(h.view->refreshButton()->text(), QStringLiteral("Cancel"));
    EXPECT_FALSE(h.view->activity()->isHidden());
    h.view->refreshButton()->click();
    EXPECT_EQ(h.feed.cancels, 1);
    // The cancelled end arrives after the click returns, so the button text and activity indicator
    // are checked only once it has.
    EXPECT_TRUE(testing_support::spinUntil([&] { return h.feed.endedCancelled == 1; }));
    EXPECT_EQ(h.view->refreshButton()->text(), QStringLiteral("Refresh"));
    EXPECT_TRUE(h.view->activity()->isHidden());
}

TEST(RevenueView, TheMetricPickerWritesTheSetting) {
    ViewHarness h;
    QComboBox* picker = h.view->metricPicker();
    QStringList titles;
    for (int i = 0; i < picker->count(); ++i) titles << picker->itemText(i);
    // The picker's item order matches these titles, so index 3 is MRR and index 1 is "Today's
    // sales".
    EXPECT_EQ(titles, (QStringList{"Nothing", "Today's sales", "All-time sales", "MRR", "ARR"}));
    picker->setCurrentIndex(3);
    Q_EMIT picker->activated(3);
    EXPECT_EQ(Settings(h.defaults.get()).menuBarMetric(), MenuBarMetric::mrr);
    // And it follows a change made elsewhere.
    Settings(h.defaults.get()).setMenuBarMetric(MenuBarMetric::today);
    // The picker follows a settings change made elsewhere, though not within the same call, hence
    // the wait.
    ASSERT_TRUE(testing_support::spinUntil([&] { return picker->currentIndex() == 1; }));
}

TEST(RevenueView, AHiddenWindowRebuildsItsFiguresOnlyWhenShownAgain) {
    ViewHarness h;
    h.visible = false;
    fillFixture(h.feed);
    // While hidden, the refresh state still reaches the header, but no rows are built until
    // show().
    h.feed.setRefreshing(true);
    EXPECT_EQ(h.view->refreshButton()->text(), QStringLiteral("Cancel")) << "the header still follows";
    EXPECT_TRUE(h.view->figures()->findChildren<QWidget*>("row").isEmpty());
    h.visible = true;
    h.view->show();
    EXPECT_EQ(h.view->figures()->findChildren<QWidget*>("row").size(), 3);
}

// The figures were read yesterday (UTC): a visible window reads again, a
// hidden one does nothing.
TEST(RevenueView, TheDayChangeRefreshesOnlyWhileVisible) {
    ViewHarness h;
    // The clock is still on the day the figures were read, so no read starts.
    h.view->checkDayChange();
    EXPECT_EQ(h.feed.refreshes, 0) << "same UTC day";

    h.clock.set(Instant::fromUnix(1765886400 + 13 * 3600)); // 01:00 UTC the next day
    h.visible = false;
    // Hidden on the new day: nothing is cancelled or read.
    h.view->checkDayChange();
    EXPECT_EQ(h.feed.refreshes, 0);
    EXPECT_EQ(h.feed.cancels, 0);

    h.visible = true;
    // Visible on the new day: one cancel, one sync and one refresh. Only the counts are checked,
    // not their order.
    h.view->checkDayChange();
    EXPECT_EQ(h.feed.cancels, 1);
    EXPECT_EQ(h.feed.syncs, 1);
    EXPECT_EQ(h.feed.refreshes, 1);
}

TEST(RevenueView, TilesShowKnownTotalsOrADash) {
    ViewHarness h;
    fillFixture(h.feed);
    h.feed.publish();
    QWidget* today = h.view->figures()->findChild<QWidget*>("tile_today");
    ASSERT_NE(today, nullptr);
    // Tiles are summed over every source. The saved source leaves today's total unknown, while MRR
    // is known across sources, with EUR listed before USD.
    EXPECT_TRUE(texts(today).contains(QStringLiteral("—"))) << "a saved source hides the period totals";
    QWidget* mrr = h.view->figures()->findChild<QWidget*>("tile_mrr");
    ASSERT_NE(mrr, nullptr);
    const QStringList lines = texts(mrr);
    EXPECT_LT(lines.indexOf(QStringLiteral("EUR 49.50")), lines.indexOf(QStringLiteral("USD 380.00")));
    EXPECT_TRUE(lines.contains(QStringLiteral("per month")));
    EXPECT_TRUE(texts(h.view->figures()).contains(RevenueFigures::incompleteNote));

    // With only the complete source the tiles carry its totals.
    h.feed.history.sources = {h.feed.history.sources[0]};
    h.feed.recurringSnapshot.sources = {h.feed.recurringSnapshot.sources[0]};
    h.feed.publish();
    EXPECT_TRUE(texts(h.view->figures()->findChild<QWidget*>("tile_today")).contains(QStringLiteral("EUR 40.00")));
    EXPECT_FALSE(texts(h.view->figures()).contains(RevenueFigures::incompleteNote));
}

// Names, messages and codes come from the providers and the user, and a label
// lays out all it holds: a long one is cut before any widget sees it.
TEST(RevenueView, LongOutsideTextsAreCutBeforeAnyWidgetHoldsThem) {
    ViewHarness h;
    fillFixture(h.feed);
    // The text is 900,000 characters long. It goes into feed texts and into a business name, so
    // both routes are cut.
    const QString text = testing_support::wordsOfLength(900'000);
    replaceOutsideTexts(h.feed, text);
    const auto named = h.directory->create(text, std::nullopt);
    ASSERT_TRUE(named);
    h.feed.publish();
    const QStringList shown = testing_support::widgetTexts(*h.view);
    // Every shown text stays within the limit, and the cut form of the text appears among them.
    EXPECT_LE(testing_support::longest(shown), ShownText::maxCharacters);
    EXPECT_TRUE(shown.contains(ShownText::cut(text)));
    // A fixed size gives the screenshot left for a person to look at the same shape on every run.
    h.view->resize(720, 900);
    h.view->grab().save(testing_support::artefactDir() + QStringLiteral("/revenue-long-texts.png"));

    ASSERT_TRUE(h.directory->select(named));
    h.feed.publish();
    // With the long-named business selected, the bound is the cut length plus 100 characters,
    // leaving room for words shown around the cut name.
    EXPECT_LE(testing_support::longest(testing_support::widgetTexts(*h.view)), ShownText::maxCharacters + 100);
}

} // namespace

