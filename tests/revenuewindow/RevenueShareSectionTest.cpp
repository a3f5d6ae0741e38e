// The Revenue window's share section over the fixture store: its controls and
// captions per scope and metric, the Share menu, copy, save, the share picker,
// the post sheet and the share refresh with its watchdog.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>

#include "settings/Settings.h"
#include "share/WinCardXShareView.h"
#include "support/OwnDisplay.h"

#include "revenuewindow/RevenueShareFixtures.h"

using namespace revenuewindow_test;
using testing_support::spinUntil;

namespace {

// Expected caption when a scope has sources but its totals are incomplete or lack an authoritative
// currency; the cases below expect it for the fixture feed at All Time, where a saved source hides
// the totals.
const QString kNeedsTotals =
    QStringLiteral("Sharing needs complete totals and an authoritative currency for this scope and metric.");
// Expected caption once the unassigned-sources switch is on; a period metric and ARR both show it,
// so the scope decides it, not the metric.
const QString kChooseScope = QStringLiteral("Choose All businesses or an assigned business to share a revenue card.");

// Collects every item text of a combo box in display order, so a whole list, order included,
// compares against one QStringList.
QStringList items(const QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
}

// Lists by name only regular files matching *.png, so folders are never counted; used to count
// share files and saved images left on disk.
QStringList pngFiles(const QString& dir) { return QDir(dir).entryList({QStringLiteral("*.png")}, QDir::Files); }

// A fresh view with no feed data: the metric order, All Time as the starting metric, the fixed
// picker widths and the privacy wording.
TEST(RevenueShareSection, ShowsItsHeadlineSwitchAndMetricsInOrder) {
    ShareHarness h;
    RevenueShareSection& s = h.section();
    EXPECT_EQ(items(s.metricPicker()), (QStringList{"Today", "This Week", "This Month", "All Time", "MRR", "ARR"}));
    EXPECT_EQ(s.metricPicker()->currentText(), QStringLiteral("All Time"));
    EXPECT_EQ(s.metricPicker()->width(), 220);
    EXPECT_EQ(s.currencyPicker()->width(), 160);
    EXPECT_EQ(s.amountSwitch()->text(), QStringLiteral("Show amount on shared cards"));
    EXPECT_EQ(s.preview()->accessibleName(), QStringLiteral("Revenue share card preview"));
    QStringList labels;
    // findChildren searches recursively, so labels nested anywhere under the section count; only
    // their presence is checked, not their order.
    for (const QLabel* l : s.findChildren<QLabel*>()) labels << l->text();
    EXPECT_TRUE(labels.contains(QStringLiteral("Share a revenue card")));
    EXPECT_TRUE(labels.contains(QStringLiteral("No customer names. Amounts stay hidden until you turn this on.")));
}

// The section per scope, metric and data: which caption explains a missing
// card, whether the Share button and the preview are there, and whether a
// currency choice is offered.
TEST(RevenueShareSection, ControlsAndCaptionsFollowTheScopeAndMetric) {
    // setUp prepares the feed and scope before publishing; caption is the expected blocked text or
    // nullopt for none; card says whether a card exists, which also drives the Share button and
    // the preview; currencyChoice says whether the currency picker shows.
    struct Case {
        const char* name;
        std::function<void(ShareHarness&)> setUp;
        RevenueShareMetric metric;
        std::optional<QString> caption;
        bool card;
        bool currencyChoice;
    };
    const auto fixture = [](ShareHarness& h) { fillFixture(h.feed); };
    const auto acme = [](ShareHarness& h) {
        fillFixture(h.feed);
        h.selectAcme();
    };
    // Leaves Acme with USD alone by removing EUR from every period total and from its MRR, so the
    // currency picker has a single entry and stays hidden.
    const auto acmeInUSD = [](ShareHarness& h) {
        fillFixture(h.feed);
        // The case relies on source 0 being the one Acme's selection covers; its totals must be
        // set by fillFixture for this dereference to hold.
        auto& totals = *h.feed.history.sources[0].totals;
        for (auto* period : {&totals.today, &totals.week, &totals.month, &totals.allTime}) (*period)->remove("EUR");
        h.feed.recurringSnapshot.sources[0].mrr->remove("EUR");
        h.selectAcme();
    };
    // With unassigned sources shown, the scope allows no card for any metric.
    const auto unassigned = [](ShareHarness& h) {
        fillFixture(h.feed);
        h.view->unassignedSwitch()->setChecked(true);
    };
    // For MRR the caption names the source still missing subscription data, built as the fixed
    // prefix followed by kStripeB.
    const QString staleMRR = QStringLiteral("Can't share this card yet. Still missing full subscription data: stripe:") +
                             kStripeB;
    // The first case prepares nothing: an empty feed blocks the card without any caption and
    // without a currency picker.
    const Case cases[] = {
        {"no connection at all", [](ShareHarness&) {}, RevenueShareMetric::allTime, std::nullopt, false, false},
        {"a saved source hides the totals", fixture, RevenueShareMetric::allTime, kNeedsTotals, false, false},
        {"a saved subscription snapshot names its source", fixture, RevenueShareMetric::mrr, staleMRR, false, false},
        {"a complete business in two currencies", acme, RevenueShareMetric::week, std::nullopt, true, true},
        {"its MRR too", acme, RevenueShareMetric::mrr, std::nullopt, true, true},
        {"one currency: no choice", acmeInUSD, RevenueShareMetric::allTime, std::nullopt, true, false},
        {"unassigned sources, a period", unassigned, RevenueShareMetric::today, kChooseScope, false, false},
        {"unassigned sources, ARR", unassigned, RevenueShareMetric::arr, kChooseScope, false, false},
    };
    // Each case gets its own harness, so settings, feed data and selection from one case cannot
    // leak into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShareHarness h;
        c.setUp(h);
        // Publishing follows setUp so the view sees the prepared data; the metric is picked
        // afterwards, emitting activated as a user choice would.
        h.feed.publish();
        h.pickMetric(c.metric);
        const RevenueShareSection& s = h.section();
        // isVisibleTo(view) judges visibility relative to the view, which is never shown in this
        // test.
        EXPECT_EQ(s.blockedCaption()->isVisibleTo(h.view.get()), c.caption.has_value());
        if (c.caption) {
            EXPECT_EQ(s.blockedCaption()->text(), *c.caption);
        }
        EXPECT_EQ(s.card().has_value(), c.card);
        EXPECT_EQ(s.shareButton()->isEnabled(), c.card);
        EXPECT_EQ(s.preview()->isVisibleTo(h.view.get()), c.card);
        EXPECT_EQ(s.currencyPicker()->isVisibleTo(h.view.get()), c.currencyChoice);
        if (c.currencyChoice) {
            // A two-currency business lists EUR before USD; the next test relies on index 0 being
            // EUR.
            EXPECT_EQ(items(s.currencyPicker()), (QStringList{"EUR", "USD"}));
        }
        if (c.card) {
            // Whenever a card exists the preview renders it at 1200 by 675.
            EXPECT_EQ(s.preview()->image().size(), QSize(1200, 675));
        }
        // No case acts on the card, so no notice may show in any of them.
        EXPECT_FALSE(s.noticeLabel()->isVisibleTo(h.view.get()));
    }
}

TEST(RevenueShareSection, TheCurrencyAndTheAmountSwitchChangeTheCard) {
    ShareHarness h;
    fillFixture(h.feed);
    h.selectAcme();
    RevenueShareSection& s = h.section();
    ASSERT_TRUE(s.card());
    // The amount switch starts off, so the card carries no amount text.
    EXPECT_EQ(s.card()->amountText, std::nullopt) << "amounts stay hidden until switched on";
    const QImage hidden = s.preview()->image();

    // Turning the switch on writes the shared setting into the temporary defaults; the card then
    // shows Acme's USD all-time amount.
    s.amountSwitch()->setChecked(true);
    EXPECT_TRUE(Settings(h.defaults.get()).showWinAmounts());
    EXPECT_EQ(s.card()->amountText, QStringLiteral("USD 48200.75"));
    EXPECT_NE(s.preview()->image(), hidden) << "the preview follows the card";

    // setCurrentIndex alone does not emit activated, so the signal is emitted by hand to act like
    // the user's choice.
    s.currencyPicker()->setCurrentIndex(0);
    Q_EMIT s.currencyPicker()->activated(0);
    EXPECT_EQ(s.currency(), QStringLiteral("EUR"));
    EXPECT_EQ(s.card()->amountText, QStringLiteral("EUR 5120.00"));

    // Written elsewhere, the setting moves the switch and the card.
    Settings(h.defaults.get()).setShowWinAmounts(false);
    // The setting reaches the switch asynchronously, hence the spin wait before checking the card.
    ASSERT_TRUE(spinUntil([&] { return !s.amountSwitch()->isChecked(); }));
    EXPECT_EQ(s.card()->amountText, std::nullopt);
}

TEST(RevenueShareSection, TheShareMenuListsItsItemsAndIsDisabledWithoutACardOrWhileRefreshing) {
    ShareHarness h;
    RevenueShareSection& s = h.section();
    QStringList titles;
    // Exactly these eight actions in this order; the harness's item() finds them by these titles,
    // ellipsis included.
    for (const QAction* a : s.shareMenu()->actions()) titles << a->text();
    EXPECT_EQ(titles, (QStringList{"Share…", "Copy image", "Save image…", "Post to X…", "Post to Threads…",
                                   "Post to Bluesky…", "Post to LinkedIn…", "Post to Reddit…"}));
    EXPECT_EQ(s.shareButton()->text(), QStringLiteral("Share"));
    EXPECT_FALSE(s.shareButton()->isEnabled()) << "no card";

    fillFixture(h.feed);
    h.selectAcme();
    EXPECT_TRUE(s.shareButton()->isEnabled());
    // While the store refreshes the button is disabled even though a card exists.
    h.feed.setRefreshing(true);
    EXPECT_FALSE(s.shareButton()->isEnabled()) << "the store refreshes";
    // Whatever reaches the actions meanwhile does nothing.
    for (QAction* a : s.shareMenu()->actions()) a->trigger();
    // Every action is triggered during the refresh; the short wait lets queued work run, and then
    // no notice, draft, save dialog, picker call or count may have appeared.
    testing_support::wait(50);
    EXPECT_EQ(s.notice(), std::nullopt);
    EXPECT_EQ(s.pendingPost(), std::nullopt);
    EXPECT_EQ(s.saveDialog(), nullptr);
    EXPECT_TRUE(h.picker->chosen.empty());
    EXPECT_TRUE(h.sent.counts.isEmpty());
    // Ending the refresh enables the button again for the same card.
    h.feed.setRefreshing(false);
    EXPECT_TRUE(s.shareButton()->isEnabled());
}

TEST(RevenueShareSection, SaveImageWritesTheCardAndSaysSo) {
    ShareHarness h;
    fillFixture(h.feed);
    h.selectAcme();
    RevenueShareSection& s = h.section();
    h.item(QStringLiteral("Save image…"))->trigger();
    // Save leaves its dialog held by the section, so the test drives it directly instead of a
    // user.
    QFileDialog* dialog = s.saveDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_TRUE(dialog->selectedFiles().value(0).endsWith(QStringLiteral("/Bonk Bell Revenue.png")))
        << dialog->selectedFiles().value(0).toStdString();

    testing_support::TempDir dir;
    const QString target = dir.file(QStringLiteral("Bonk Bell Revenue.png"));
    // Pointing the dialog at a temporary folder keeps the write there; accept then saves under the
    // suggested name in that folder.
    dialog->setDirectory(dir.path());
    static_cast<QDialog*>(dialog)->accept();
    // The write and its notice arrive asynchronously, so the check waits up to 3 seconds.
    ASSERT_TRUE(spinUntil([&] { return s.notice().has_value(); }, 3000));
    EXPECT_EQ(s.notice(), QStringLiteral("Image saved."));
    EXPECT_EQ(s.noticeLabel()->text(), QStringLiteral("Image saved."));
    // The saved file reads back as an image of the card's 1200 by 675 size.
    EXPECT_EQ(QImage(target).size(), QSize(1200, 675));

    // Choosing a business clears the notice.
    h.directory->select(std::nullopt);
    // Clearing the selection changes the scope and so the card, which removes the notice at once.
    EXPECT_EQ(s.notice(), std::nullopt);
    EXPECT_FALSE(s.noticeLabel()->isVisibleTo(h.view.get()));
}

// "Image copied." speaks of the card it was made for: any change of the card
// takes it away; a choice that leaves the card as it was keeps it.
TEST(RevenueShareSection, TheNoticeGoesWhenTheCardChanges) {
    // Sets the index and emits activated as a user would; picking the current index again still
    // emits activated.
    const auto pick = [](QComboBox* box, int index) {
        box->setCurrentIndex(index);
        Q_EMIT box->activated(index);
    };
    struct Case {
        const char* name;
        std::function<void(RevenueShareSection&)> change;
        bool kept;
    };
    // Picking the same metric again is the only case that leaves the card as it was, so only it
    // keeps the notice.
    const QList<Case> cases = {
        {"the same metric", [&](RevenueShareSection& s) { pick(s.metricPicker(), s.metricPicker()->currentIndex()); }, true},
        {"another metric", [&](RevenueShareSection& s) { pick(s.metricPicker(), s.metricPicker()->findText("Today")); }, false},
        {"the amount switch", [](RevenueShareSection& s) { s.amountSwitch()->toggle(); }, false},
        {"another currency", [&](RevenueShareSection& s) {
             // Moves to the next currency, wrapping past the end: with two currencies, index 1
             // goes to 0.
             pick(s.currencyPicker(), (s.currencyPicker()->currentIndex() + 1) % s.currencyPicker()->count());
         }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShareHarness h;
        fillFixture(h.feed);
        h.selectAcme();
        RevenueShareSection& s = h.section();
        // Two currencies are needed, or the currency case would pick the same one and leave the
        // card unchanged.
        ASSERT_GE(s.currencyPicker()->count(), 2);
        h.item(QStringLiteral("Copy image"))->trigger();
        ASSERT_TRUE(spinUntil([&] { return s.notice().has_value(); }, 3000));
        ASSERT_EQ(s.notice(), QStringLiteral("Image copied."));
        // The change runs right after the notice appears and is checked synchronously, with no
        // wait.
        c.change(s);
        EXPECT_EQ(s.notice().has_value(), c.kept);
        EXPECT_EQ(s.noticeLabel()->isVisibleTo(h.view.get()), c.kept);
    }
}

TEST(RevenueShareSection, ASaveThatFailsShowsWhyAndACancelChangesNothing) {
    ShareHarness h;
    fillFixture(h.feed);
    h.selectAcme();
    RevenueShareSection& s = h.section();
    testing_support::TempDir dir;

    // Calls share directly with the save action, without going through the menu.
    s.share(RevenueShareAction::of(RevenueShareAction::Case::save));
    ASSERT_NE(s.saveDialog(), nullptr);
    // Rejecting the dialog is the user's cancel.
    static_cast<QDialog*>(s.saveDialog())->reject();
    // The panel's answer is handled in one queued call: a write would be made there.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(s.notice(), std::nullopt);
    EXPECT_TRUE(pngFiles(dir.path()).isEmpty());

    s.share(RevenueShareAction::of(RevenueShareAction::Case::save));
    QFileDialog* dialog = s.saveDialog();
    ASSERT_NE(dialog, nullptr);
    // A folder stands where the file should go.
    const QString target = dir.file(QStringLiteral("card.png"));
    // mkpath makes a directory at card.png, so opening that path as a file for writing fails.
    ASSERT_TRUE(QDir().mkpath(target));
    dialog->setDirectory(dir.path());
    dialog->selectFile(target);
    // done(Accepted) confirms the dialog with card.png selected; the write fails and the section
    // reports it.
    static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
    ASSERT_TRUE(spinUntil([&] { return s.notice().has_value(); }, 3000));
    // The failure notice is a fixed prefix followed by a non-empty reason.
    EXPECT_TRUE(s.notice()->startsWith(QStringLiteral("Could not save the image: "))) << s.notice()->toStdString();
    EXPECT_GT(s.notice()->size(), QStringLiteral("Could not save the image: ").size()) << "with the reason";
}

// "Share…": one private file and one count per offer; each session stays
// until its own share ends.
TEST(RevenueShareSection, TheSharePickerKeepsEachSessionUntilItEnds) {
    ShareHarness h;
    fillFixture(h.feed);
    h.selectAcme();
    h.pickMetric(RevenueShareMetric::week);
    RevenueShareSection& s = h.section();
    // The picker is presented only after the menu has gone, so trigger does not call it
    // synchronously.
    h.item(QStringLiteral("Share…"))->trigger();
    EXPECT_TRUE(h.picker->chosen.empty()) << "the picker waits for the menu to go";
    ASSERT_TRUE(spinUntil([&] { return h.picker->chosen.size() == 1; }));
    // Each offer counts once as metric/network, here "week/system", before the user answers.
    EXPECT_EQ(h.sent.counts, QStringList{"week/system"});
    ASSERT_EQ(s.sharer().sessions().size(), 1u);
    // Each session writes one private PNG into the share folder and keeps it while the session
    // lasts.
    EXPECT_EQ(pngFiles(h.shareDir.path()).size(), 1);

    s.share(RevenueShareAction::of(RevenueShareAction::Case::systemPicker));
    ASSERT_TRUE(spinUntil([&] { return h.picker->chosen.size() == 2; }));
    EXPECT_EQ(h.sent.counts, (QStringList{"week/system", "week/system"}));
    ASSERT_EQ(s.sharer().sessions().size(), 2u);
    // The second session's file is kept to check that it survives when the first session ends.
    const QString second = s.sharer().sessions()[1]->file();

    // chosen holds the completion callbacks in presentation order; nullopt means the picker was
    // dismissed without a service.
    h.picker->chosen[0](std::nullopt); // the first picker dismissed
    ASSERT_TRUE(spinUntil([&] { return s.sharer().sessions().size() == 1; }));
    EXPECT_EQ(s.sharer().sessions()[0]->file(), second);
    // Ending the first session removes only its own file.
    EXPECT_EQ(pngFiles(h.shareDir.path()), QStringList{QFileInfo(second).fileName()});
    // Index 0 is the fake service, which answers done(true) at once; its session then ends and its
    // file goes.
    h.picker->chosen[1](0); // shared through the fake service
    ASSERT_TRUE(spinUntil([&] { return s.sharer().sessions().empty(); }));
    EXPECT_TRUE(pngFiles(h.shareDir.path()).isEmpty());
}

TEST(RevenueShareSection, AShareFileThatCannotBeWrittenOpensNoPickerAndCountsNothing) {
    ShareHarness h;
    fillFixture(h.feed);
    h.selectAcme();
    // A file stands where the share folder should be.
    QFile blocker(h.shareDir.file(QStringLiteral("folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    RevenueShareOptions options = h.shareOptions();
    options.pickerParts.directory = blocker.fileName();
    // A separate sharer over the blocked path, so the view's own sharer stays untouched.
    RevenueCardSharer sharer(options.pickerParts, options.countShare);
    // The write fails, so no picker opens, no session stays and nothing is counted.
    sharer.offerPicker(*h.section().card(), RevenueShareMetric::allTime, std::nullopt, false);
    EXPECT_TRUE(h.picker->chosen.empty());
    EXPECT_TRUE(sharer.sessions().empty());
    EXPECT_TRUE(h.sent.counts.isEmpty());
}

// The X item drafts the card without an amount flag; a network item takes
// the setting. Nothing is published before the sheet's button is pressed.
// Without a brand the card's own link goes to X; with one, the card is uploaded.
TEST(RevenueShareSection, PostItemsOpenTheSheetWhichPublishesOnlyWhenAsked) {
    ShareHarness h;
    // Amounts are switched on before data arrives, so network drafts take the setting while the X
    // draft ignores it.
    Settings(h.defaults.get()).setShowWinAmounts(true);
    fillFixture(h.feed);
    // Dropping the second source from both history and the recurring snapshot leaves only complete
    // sources, so All businesses gets a card without a brand.
    h.feed.history.sources.removeAt(1); // no saved source: all businesses can share
    h.feed.recurringSnapshot.sources.removeAt(1);
    h.feed.publish();
    h.view->show();
    RevenueShareSection& s = h.section();
    ASSERT_TRUE(s.card());
    ASSERT_EQ(s.brand(), std::nullopt);

    h.item(QStringLiteral("Post to X…"))->trigger();
    ASSERT_TRUE(s.pendingPost());
    // The X draft has no service and its showAmount is false even with the setting on.
    EXPECT_EQ(s.pendingPost()->service, std::nullopt);
    EXPECT_FALSE(s.pendingPost()->showAmount);
    EXPECT_EQ(s.pendingPost()->kind, CardShareKind::revenue(RevenueShareMetric::allTime));
    ASSERT_NE(s.sheet(), nullptr);
    // The sheet is a window-modal child of the view's window; show() above gives the view a
    // window.
    EXPECT_EQ(s.sheet()->parentWidget(), h.view->window());
    EXPECT_EQ(s.sheet()->windowModality(), Qt::WindowModal);
    WinCardXShareView* shareView = s.sheet()->findChild<WinCardXShareView*>();
    ASSERT_NE(shareView, nullptr);
    // After the wait nothing may be prepared, uploaded or opened, because the sheet's button has
    // not been pressed.
    testing_support::wait(50);
    EXPECT_TRUE(h.sent.linkPrepared.isEmpty());
    EXPECT_EQ(h.sent.uploadsForX, 0);
    EXPECT_TRUE(h.sent.opened.isEmpty());

    // Without a brand, pressing open sends the card itself to prepareX, opens the returned link
    // and closes the sheet.
    shareView->openButton()->click();
    ASSERT_TRUE(spinUntil([&] { return s.sheet() == nullptr; }, 3000));
    ASSERT_EQ(h.sent.linkPrepared.size(), 1);
    EXPECT_EQ(h.sent.linkPrepared[0], *s.card());
    EXPECT_EQ(h.sent.uploadsForX, 0);
    EXPECT_EQ(h.sent.opened, QList<QUrl>{QUrl("https://x.example/intent?from=link")});
    EXPECT_EQ(s.pendingPost(), std::nullopt) << "closing the sheet ends the draft";

    // A business brings its brand: the card is uploaded for X.
    h.selectAcme();
    ASSERT_TRUE(s.brand());
    h.item(QStringLiteral("Post to X…"))->trigger();
    ASSERT_NE(s.sheet(), nullptr);
    s.sheet()->findChild<WinCardXShareView*>()->openButton()->click();
    ASSERT_TRUE(spinUntil([&] { return s.sheet() == nullptr; }, 3000));
    EXPECT_EQ(h.sent.uploadsForX, 1);
    // The second opened URL is the one returned for the upload.
    EXPECT_EQ(h.sent.opened.value(1), QUrl("https://x.example/intent?from=upload"));

    // A network item takes showAmount from the setting and uploads the card through uploadCard;
    // the URL opened is on the card-page host.
    h.item(QStringLiteral("Post to Threads…"))->trigger();
    ASSERT_TRUE(s.pendingPost());
    EXPECT_EQ(s.pendingPost()->service, CardCopyOpenService::threads);
    EXPECT_TRUE(s.pendingPost()->showAmount);
    shareView = s.sheet()->findChild<WinCardXShareView*>();
    ASSERT_NE(shareView, nullptr);
    EXPECT_EQ(h.sent.pageUploads, 0);
    shareView->openButton()->click();
    ASSERT_TRUE(spinUntil([&] { return s.sheet() == nullptr; }, 3000));
    EXPECT_EQ(h.sent.pageUploads, 1);
    ASSERT_EQ(h.sent.opened.size(), 3);
    EXPECT_TRUE(h.sent.opened[2].toString().contains(QStringLiteral("cards.example")))
        << h.sent.opened[2].toString().toStdString();

    // Cancel closes the sheet without publishing.
    h.item(QStringLiteral("Post to Reddit…"))->trigger();
    // Cancel closes the sheet without an upload, leaving pageUploads at 1, and ends the draft.
    s.sheet()->findChild<WinCardXShareView*>()->cancelButton()->click();
    ASSERT_TRUE(spinUntil([&] { return s.sheet() == nullptr; }, 3000));
    EXPECT_EQ(h.sent.pageUploads, 1);
    EXPECT_EQ(s.pendingPost(), std::nullopt);
}

// An MRR card blocked by one saved connection: one refresh per metric and
// scope, cut off by the watchdog after 30 seconds.
TEST(RevenueShareSection, TheShareRefreshRunsOncePerMetricAndScopeWithItsWatchdog) {
    ShareHarness h;
    fillFixture(h.feed);
    h.feed.publish();
    RevenueShareSection& s = h.section();
    // At All Time, a period metric, no refresh starts.
    s.refreshForShareIfNeeded();
    EXPECT_EQ(h.feed.refreshes, 0) << "a period metric never refreshes";
    h.pickMetric(RevenueShareMetric::today);
    EXPECT_EQ(h.feed.refreshes, 0);

    // MRR over a saved connection missing subscription data starts one refresh and a 30-second
    // watchdog pause on the manual sleeper.
    h.pickMetric(RevenueShareMetric::mrr);
    EXPECT_EQ(h.feed.refreshes, 1);
    EXPECT_TRUE(s.shareRefreshAttempted());
    ASSERT_TRUE(h.sleeper.waitForPause(1));
    EXPECT_EQ(h.sleeper.pauses(), QList<double>{30});
    // A second call for the same metric and scope starts nothing.
    s.refreshForShareIfNeeded();
    EXPECT_EQ(h.feed.refreshes, 1) << "once per metric";

    // Waking the sleeper stands for 30 seconds passing with the refresh still running, so the
    // watchdog cancels it.
    h.sleeper.wake(); // 30 seconds on, the store still refreshes
    ASSERT_TRUE(spinUntil([&] { return h.feed.cancels == 1; }));
    EXPECT_FALSE(h.feed.isRefreshing());
    // The refresh's end is delivered queued; flushing it lets the section see that the refresh
    // ended before the next call.
    QCoreApplication::sendPostedEvents(); // the refresh's end, delivered queued
    s.refreshForShareIfNeeded();
    EXPECT_EQ(h.feed.refreshes, 1) << "a refresh that leaves the data stale does not trigger another";

    // Another metric allows one more; a refresh that returns in time stops its watchdog.
    h.pickMetric(RevenueShareMetric::arr);
    // ARR is a new metric, so one more refresh starts; finishing it before any wake ends the
    // watchdog's sleep without a cancel.
    EXPECT_EQ(h.feed.refreshes, 2);
    ASSERT_TRUE(h.sleeper.waitForPause(2));
    h.feed.finish();
    ASSERT_TRUE(spinUntil([&] { return !h.sleeper.isSleeping(); }));
    EXPECT_EQ(h.feed.cancels, 1);

    // A business whose subscriptions are complete needs none; back to all businesses, one more.
    h.selectAcme();
    // Acme's subscriptions are complete, so no refresh; returning to all businesses is a new
    // scope, so a third refresh starts.
    EXPECT_EQ(h.feed.refreshes, 2);
    ASSERT_TRUE(h.directory->select(std::nullopt));
    EXPECT_EQ(h.feed.refreshes, 3);
    // While the store refreshes, nothing starts.
    h.pickMetric(RevenueShareMetric::mrr);
    // The third refresh is still running, so picking MRR starts nothing and no attempt is recorded
    // for it.
    EXPECT_EQ(h.feed.refreshes, 3);
    EXPECT_FALSE(s.shareRefreshAttempted());
}

TEST(RevenueShareSection, AppearingStartsTheShareRefreshForARecurringMetric) {
    ShareHarness h;
    fillFixture(h.feed);
    // Picking MRR refreshes once even though the view was never shown.
    h.pickMetric(RevenueShareMetric::mrr);
    EXPECT_EQ(h.feed.refreshes, 1);
    h.feed.finish();
    ASSERT_TRUE(spinUntil([&] { return !h.feed.isRefreshing(); }));
    // Showing the view asks for the share refresh, but this metric and scope were already tried.
    h.view->show();
    EXPECT_EQ(h.feed.refreshes, 1) << "already tried for this metric and scope";

    ShareHarness fresh;
    fillFixture(fresh.feed);
    // A fresh harness stays at All Time, a period metric, so the call refreshes nothing.
    fresh.section().refreshForShareIfNeeded();
    EXPECT_EQ(fresh.feed.refreshes, 0);
}

} // namespace
