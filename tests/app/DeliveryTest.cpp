/*
 * Tests for the delivery of sale notes through the sale road that an AppDelegate builds, plus the
 * settings window, desktop presence, reload notices and the inbox feeding it. Each Harness
 * replaces the road's services with fakes that record slaps, shown notes and menu refreshes, and
 * it queues delayed work on a fake clock. Tests call receive, playNext or resumeHeld, then step
 * time with advance. Each slap's impact and end, the hold rechecks and the gap between notes
 * happen only inside those steps. Log lines are checked through a LogCapture and settings live in
 * temporary defaults.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QTest>
#include <QToolButton>

#include "app/AppDelegate.h"
#include "base/Log.h"
#include "app/PresenceProbe.h"
#include "events/Inbox.h"
#include "settings/Settings.h"
#include "settingswindow/CelebrationsSection.h"
#include "settingswindow/LabelledStepper.h"
#include "settingswindow/SettingsView.h"
#include "tray/StatusMenu.h"
#include "businessdirectory/BusinessDirectory.h"
#include "ledger/SaleBook.h"
#include "platform/Defaults.h"
#include "ledger/ScopedMilestones.h"
#include "wincards/WinCardText.h"
#include "platform/ReloadNotice.h"
#include "stage/WardrobeStore.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

using testing_support::TempDefaults;

namespace {

// Delayed work runs only when the test advances the fake clock.
struct FakeTimers {
    // Fixed start instant: every event age and due time below is measured from it, and it moves
    // only through advance or set.
    FixedClock clock{*Rfc3339::parse(QStringLiteral("2026-03-04T12:00:00Z"))};
    struct Pending {
        Instant at;
        std::function<void()> work;
    };
    // Unordered; advance searches it for the earliest due entry each time round.
    QList<Pending> pending;
    // Due at now plus s; nothing runs here. From the start instant, after(0.47, w) waits until an
    // advance reaches 0.47 s.
    void after(double s, std::function<void()> w) { pending.append({clock.now() + s, std::move(w)}); }
    // Runs each entry due by now plus s in time order, moving the clock to each one first. Work
    // scheduled while running is seen on the next scan, so it also runs in this call if it falls
    // inside the window. Entries due at the same instant run in the order they were added, because
    // only a strictly earlier time replaces the choice.
    void advance(double s) {
        const Instant end = clock.now() + s;
        for (;;) {
            int next = -1;
            for (int i = 0; i < pending.size(); ++i)
                if (pending[i].at <= end && (next < 0 || pending[i].at < pending[next].at)) next = i;
            if (next < 0) break;
            Pending p = pending.takeAt(next);
            // The clock never goes back: work already overdue runs at the current time.
            if (p.at > clock.now()) clock.set(p.at);
            p.work();
        }
        // The clock always ends at the requested instant, even when nothing ran.
        clock.set(end);
    }
};

// An empty reason means someone is looking; any reason makes the road hold its notes.
struct FakePresence : PresenceProbe {
    std::optional<QString> reason;
    std::optional<QString> whyNobodyLooking() const override { return reason; }
};

struct Harness {
    TempDefaults defaults;
    FakeTimers timers;
    FakePresence presence;
    // Each entry reads "money <sound>" or "plain <sound>", in slap order.
    QStringList slaps;  // "money sound"
    QStringList shown;  // headlines
    // One close callback per shown note, in show order; a note stays open until the test calls its
    // entry.
    QList<std::function<void()>> closeNote;
    // When false, slaps end without ever reporting an impact.
    bool stageHasPanel = true;
    int menuRefreshes = 0;
    MonkeyEvent lastEvent;
    std::optional<NotePresentationSnapshot> lastPresentation;
    // The road as the launch makes it, inside the delegate whose clock and
    // settings subscription drive it.
    std::unique_ptr<AppDelegate> delegate;
    // Points into delegate and is valid only while delegate lives.
    SaleRoad* road = nullptr;

    Harness() {
        SaleRoad::Services s;
        s.clock = &timers.clock;
        s.defaults = &defaults.get();
        s.presence = &presence;
        s.after = [this](double sec, std::function<void()> w) { timers.after(sec, std::move(w)); };
        // A slap reports its impact at 0.47 s (only when the stage has a panel) and ends at 1.2 s.
        // The note appears from the impact, so advance(0.5) after a receive shows it.
        s.slap = [this](bool money, const QString& sound, SaleRoad::ImpactCallback impact,
                        std::function<void()> done) {
            slaps << QStringLiteral("%1 %2").arg(money ? "money" : "plain", sound);
            if (stageHasPanel) timers.after(0.47, [impact] { impact(QPointF(100, 100)); });
            timers.after(1.2, done);
        };
        // Records the note and keeps its close callback instead of timing it out.
        s.showNote = [this](const MonkeyEvent& e, std::optional<QPointF>, double,
                            const std::optional<NotePresentationSnapshot>& p, std::function<void()> onClose) {
            shown << e.headline;
            lastEvent = e;
            lastPresentation = p;
            closeNote.append(onClose);
        };
        s.refreshMenuTotal = [this] { ++menuRefreshes; };
        delegate = std::make_unique<AppDelegate>(s);
        road = &delegate->saleRoad();
    }

    // The event time is ageSeconds before the fake now, e.g. 21600 gives an event exactly six
    // hours old. externalID copies the headline, so two sales with the same headline share one id.
    MonkeyEvent sale(const QString& headline, double ageSeconds = 0, const char* kind = "sale") {
        MonkeyEvent e{QString::fromLatin1(kind), headline};
        e.at = Rfc3339::format(timers.clock.now() - ageSeconds);
        e.amount = 5;
        e.currency = QStringLiteral("usd");
        e.externalID = headline;
        return e;
    }
    // Headlines still waiting in the road's queue, front first.
    QStringList queued() const {
        QStringList out;
        for (const auto& q : road->queue()) out << q.event.headline;
        return out;
    }
};

} // namespace

TEST(Delivery, OneNoteAtATimeNextStartsAfterSlapAndNoteAreBothOver) {
    Harness h;
    // Stores a ledger with hadLiveSale and suppressClubs set before anything is received.
    h.defaults->set("saleLedger", nlohmann::json::parse(R"({"seen":[],"hadLiveSale":true,"suppressClubs":true,
        "totals":{},"achieved":[],"dayTotals":{},"bestDays":{},"sales":[]})"));
    // The first event slaps at once and the second waits in the queue; one batch gives one menu
    // refresh.
    h.road->receive({h.sale("a"), h.sale("b")}, SalesDeliveryOrigin::inbox);
    EXPECT_EQ(h.slaps.size(), 1);
    EXPECT_EQ(h.menuRefreshes, 1);
    // A second start request while the first note is busy is ignored.
    h.road->playNext();
    EXPECT_EQ(h.slaps.size(), 1) << "nothing starts while a note plays";
    // Passes the impact at 0.47 s, so note "a" is on screen.
    h.timers.advance(0.5);
    EXPECT_EQ(h.shown, QStringList{"a"});
    // Now 5.5 s: the slap ended at 1.2 s, but the note is still open.
    h.timers.advance(5);
    EXPECT_EQ(h.slaps.size(), 1) << "the note is still on screen";
    // Closing at 5.5 s, the later of slap end and note close, puts the next start at 5.9 s: 5.89 s
    // is too early and 5.91 s is not.
    h.closeNote[0]();
    h.timers.advance(0.39);
    EXPECT_EQ(h.slaps.size(), 1);
    h.timers.advance(0.02);
    EXPECT_EQ(h.slaps.size(), 2) << "0.4 s after the later of slap and note";
}

TEST(Delivery, StageWithoutPanelNeverStallsTheQueue) {
    Harness h;
    // Without a panel there is no impact, so only the slap's end can bring up the note.
    h.stageHasPanel = false;
    h.road->receive({h.sale("a"), h.sale("b")}, SalesDeliveryOrigin::inbox);
    // 1.3 s passes the slap's end at 1.2 s.
    h.timers.advance(1.3);
    ASSERT_EQ(h.shown.size(), 1) << "the note still shows when the slap ends without an impact";
    h.closeNote[0]();
    // 0.5 s after the close is more than the 0.4 s gap, so "b" slaps.
    h.timers.advance(0.5);
    EXPECT_EQ(h.slaps.size(), 2);
}

TEST(Delivery, HoldsWhileNobodyLooksWithOneLineAndOneRecheck) {
    testing_support::LogCapture logs;
    Harness h;
    h.presence.reason = QStringLiteral("display asleep");
    // Both batches arrive while the display reason is set, so neither plays; the hold line is
    // logged once, with the first batch's count of 3.
    h.road->receive({h.sale("a"), h.sale("b"), h.sale("c")}, SalesDeliveryOrigin::provider);
    h.road->receive({h.sale("d")}, SalesDeliveryOrigin::provider);
    EXPECT_TRUE(h.road->holding());
    EXPECT_TRUE(h.slaps.isEmpty());
    EXPECT_EQ(h.timers.pending.size(), 1) << "one recheck at a time";
    // The recheck at 30 s still finds a reason and schedules exactly one more.
    h.timers.advance(30);
    EXPECT_EQ(h.timers.pending.size(), 1) << "still away: the next recheck";
    h.presence.reason.reset();
    // The recheck at 60 s finds nobody away: the road resumes, slaps "a" and leaves the other
    // three queued.
    h.timers.advance(30);
    EXPECT_FALSE(h.road->holding());
    EXPECT_EQ(h.slaps.size(), 1);
    EXPECT_EQ(h.queued(), (QStringList{"b", "c", "d"}));
    EXPECT_EQ(logs.matching("nobody at the screen"),
              QStringList{"nobody at the screen (display asleep): holding 3 note(s)"});
    EXPECT_EQ(logs.matching("back at the screen"), QStringList{"back at the screen: playing 4 held note(s)"});
    // With fresh defaults the first sale goes out as a milestone note.
    EXPECT_EQ(logs.matching("slap: "), QStringList{"slap: sale a |  |  (sound: slap, milestones)"}) << "the first sale is a milestone note";
}

TEST(Delivery, ResumeRollsStaleHeldNotesPerOrigin) {
    testing_support::LogCapture logs;
    Harness h;
    h.presence.reason = QStringLiteral("test switch");
    // Five held notes: two over six hours old from different origins, one fresh, an old refund and
    // an old appstore sale that already has a presentation.
    QList<SaleRoad::QueuedEvent> held = {
        {h.sale("p7", 7 * 3600), SalesDeliveryOrigin::provider, std::nullopt},
        {h.sale("i8", 8 * 3600), SalesDeliveryOrigin::inbox, std::nullopt},
        {h.sale("p1", 3600), SalesDeliveryOrigin::provider, std::nullopt},
        {h.sale("refund", 9 * 3600, "refund"), SalesDeliveryOrigin::provider, std::nullopt},
        {h.sale("store", 9 * 3600), SalesDeliveryOrigin::provider, NotePresentationSnapshot{}},
    };
    held[4].event.source = QStringLiteral("appstore");
    h.road->setQueue(held);
    // Presence is away, so this only enters the hold.
    h.road->playNext(); // nobody looks: it holds
    ASSERT_TRUE(h.road->holding());
    // Each origin's stale sales become their own summary, the inbox one first, then the provider
    // one ("1 sale" for p7). The fresh sale, the refund and the appstore sale follow unchanged, so
    // the queue stays at 5.
    h.road->resumeHeld();
    ASSERT_EQ(h.road->queue().size(), 5);
    EXPECT_EQ(h.road->queue()[0].origin, SalesDeliveryOrigin::inbox);
    EXPECT_EQ(h.road->queue()[0].event.kind, QStringLiteral("summary"));
    EXPECT_EQ(h.road->queue()[1].origin, SalesDeliveryOrigin::provider);
    EXPECT_EQ(h.road->queue()[1].event.who, QStringLiteral("1 sale"));
    EXPECT_EQ(h.queued().mid(2), (QStringList{"p1", "refund", "store"}));
    EXPECT_EQ(logs.matching("back at"),
              QStringList{"back at the screen: playing 5 held note(s), 2 rolled into a summary"});
}

TEST(Delivery, ReceptionRollsOnlyEventsOlderThanSixHours) {
    testing_support::LogCapture logs;
    Harness h;
    h.presence.reason = QStringLiteral("away");
    // Ages at the six-hour boundary: 21600 s is kept, 21601 s and 90000 s are rolled, and the old
    // refund is kept. Presence is away, so nothing plays and every note stays queued.
    h.road->receive({h.sale("edge", 21600), h.sale("old1", 21601), h.sale("fresh"), h.sale("old2", 90000),
                    h.sale("oldRefund", 90000, "refund")},
                   SalesDeliveryOrigin::inbox);
    // Kept events keep their order and the summary goes last, with the inbox origin and "2 sales".
    EXPECT_EQ(h.queued(), (QStringList{"edge", "fresh", "oldRefund", "While you were away"}));
    EXPECT_EQ(h.road->queue().last().origin, SalesDeliveryOrigin::inbox);
    EXPECT_EQ(h.road->queue().last().event.who, QStringLiteral("2 sales"));
    EXPECT_EQ(logs.matching("2 event"), QStringList{"2 event(s) older than 6h rolled into one summary note"});
}

TEST(Delivery, HiddenTestEventsAndMoneyFlag) {
    testing_support::LogCapture logs;
    Harness h;
    // With tests hidden, a test event is dropped with a log line, yet the batch still counts as a
    // refresh.
    Settings(h.defaults.get()).setShowTests(false);
    MonkeyEvent test = h.sale("test");
    test.test = true;
    h.road->receive({test}, SalesDeliveryOrigin::inbox);
    EXPECT_TRUE(h.slaps.isEmpty());
    EXPECT_EQ(h.menuRefreshes, 1) << "an all-hidden batch still refreshes";
    // Once shown, the same test event slaps as plain and its logged headline gains a "[TEST]"
    // prefix.
    Settings(h.defaults.get()).setShowTests(true);
    h.road->receive({test}, SalesDeliveryOrigin::inbox);
    ASSERT_EQ(h.slaps.size(), 1);
    EXPECT_TRUE(h.slaps[0].startsWith("plain")) << "a test sale plays as no money";
    EXPECT_EQ(logs.matching("skipped"), QStringList{"skipped test-account event (hidden in menu): test"});
    EXPECT_EQ(logs.matching("slap:"), QStringList{"slap: sale [TEST] test |  |  (sound: slap, sales)"});
}

TEST(Delivery, FirstSaleBecomesAMilestoneNoteWithItsBrandLabel) {
    Harness h;
    // Fresh defaults: this first live sale slaps with money and becomes the "First sale!"
    // milestone, under the "All businesses" label.
    h.road->receive({h.sale("New sale!")}, SalesDeliveryOrigin::inbox);
    ASSERT_EQ(h.slaps.size(), 1);
    EXPECT_TRUE(h.slaps[0].startsWith("money"));
    h.timers.advance(0.5);
    ASSERT_EQ(h.shown.size(), 1);
    ASSERT_TRUE(h.lastPresentation);
    EXPECT_EQ(h.lastPresentation->label, QStringLiteral("All businesses"));
    EXPECT_EQ(h.lastEvent.winTitle, QStringLiteral("First sale!"));
    ASSERT_EQ(h.slaps.size(), 1);
    EXPECT_TRUE(h.road->queue().isEmpty());
    // The same file again is a duplicate: a plain note, no second milestone.
    h.closeNote[0]();
    h.timers.advance(2);
    // The same headline gives the same externalID, so this sale is a repeat and plays without a
    // win title.
    h.road->receive({h.sale("New sale!")}, SalesDeliveryOrigin::inbox);
    EXPECT_EQ(h.slaps.size(), 2);
    h.timers.advance(0.5);
    ASSERT_EQ(h.shown.size(), 2);
    EXPECT_FALSE(h.lastEvent.winTitle) << "a repeated sale is a plain note";
}

// The outfit a milestone unlocks goes on as its note plays: reception syncs the
// store whose change handler applies the outfit, not a copy of it.
TEST(Delivery, AnOutfitUnlockedOnReceptionReachesTheSharedWardrobe) {
    // The wardrobe is process-wide: its unlocked set is cleared before and after the test, and its
    // change handler is put back right after the receive.
    WardrobeStore& wardrobe = WardrobeStore::shared();
    Defaults::standard().remove(WardrobeStore::unlockedKey);
    const auto previous = wardrobe.onChange;
    int changes = 0;
    wardrobe.onChange = [&] { ++changes; };
    Harness h;
    h.road->receive({h.sale("New sale!")}, SalesDeliveryOrigin::inbox);
    wardrobe.onChange = previous;
    // One change: reception synced the shared store once, which fired its handler.
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(wardrobe.unlocked().count(OutfitItem::partyHat)) << "the first live sale unlocks the party hat";
    Defaults::standard().remove(WardrobeStore::unlockedKey);
}

TEST(Delivery, SummaryCountsLine) {
    Harness h;
    MonkeyEvent t = h.sale("t");
    t.test = true;
    // Counts are by kind: "renewal" and "mobile_renewal" both count as renewals, and a test event
    // counts as a test event whatever its kind.
    const auto s = h.road->summary({h.sale("r1", 0, "renewal"), t, h.sale("o", 0, "onboarding"), h.sale("s"),
                                   h.sale("r2", 0, "mobile_renewal")});
    EXPECT_EQ(s.who, QStringLiteral("1 sale · 1 onboarding · 2 renewals · 1 test event"));
    EXPECT_EQ(s.headline, QStringLiteral("While you were away"));
    EXPECT_EQ(s.detail, QStringLiteral("Older than 6 hours"));
    // Events that fall in no named group, such as refunds, are counted only as events.
    EXPECT_EQ(h.road->summary({h.sale("x", 0, "refund"), h.sale("y", 0, "refund")}).who, QStringLiteral("2 events"));
}

TEST(Delivery, MilestoneNoteFields) {
    MonkeyEvent sale{QStringLiteral("sale"), QStringLiteral("New sale!")};
    MilestoneHit club{MilestoneKind::thousand, QStringLiteral("$1k club"), 1000, QStringLiteral("USD"), Instant(),
                      QStringLiteral("$1,000 in all-time sales"), QStringLiteral("$1k in all-time sales")};
    // With a subtitle, the headline is the hit's compact text and the subtitle becomes the win
    // subtitle.
    auto n = SaleRoad::milestoneNote(sale, club, QStringLiteral("New outfit: crown"));
    EXPECT_EQ(n.headline, QStringLiteral("$1k in all-time sales"));
    EXPECT_EQ(n.winSubtitle, QStringLiteral("$1,000 in all-time sales"));
    EXPECT_EQ(n.kind, QStringLiteral("sale"));
    MilestoneHit compactOnly = club;
    compactOnly.subtitle.reset();
    // Without a subtitle, the sale keeps its own headline and gets no win subtitle.
    auto m = SaleRoad::milestoneNote(sale, compactOnly, std::nullopt);
    EXPECT_EQ(m.headline, QStringLiteral("New sale!"));
    EXPECT_FALSE(m.winSubtitle);
}

TEST(Presence, AwayFileIsTheTestSwitchAndAnUnansweringDesktopIsPresent) {
    testing_support::TempDir dir;
    const QString away = dir.file("away");
    // Presence reads the given path: the file's existence alone switches the reason on.
    DesktopPresence presence(away);
    // Under the test runner there is no logind and no screensaver: present.
    EXPECT_EQ(presence.whyNobodyLooking(), std::nullopt);
    QFile f(away);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // An empty file is enough to report "test switch".
    EXPECT_EQ(presence.whyNobodyLooking(), QStringLiteral("test switch"));
}

TEST(Delivery, SalesWallIsPostedOncePerWeek) {
    testing_support::LogCapture logs;
    Harness h;
    // Friday 2026-03-06 17:05 UTC, with a sale earlier that week.
    h.timers.clock.set(*Rfc3339::parse(QStringLiteral("2026-03-04T10:00:00Z")));
    // A sale earlier in the same week, before the wall's time.
    h.road->receive({h.sale("midweek")}, SalesDeliveryOrigin::inbox);
    h.timers.clock.set(*Rfc3339::parse(QStringLiteral("2026-03-06T17:05:00Z")));
    const int before = h.road->queue().size() + h.slaps.size();
    // Called twice at a due time, it posts once: one note (queued or already slapping), one log
    // line and a stored posted marker.
    h.road->postSalesWallIfDue();
    h.road->postSalesWallIfDue();
    EXPECT_EQ(h.road->queue().size() + h.slaps.size(), before + 1);
    EXPECT_EQ(logs.matching("sales wall ").size(), 1);
    EXPECT_TRUE(h.defaults->stringValue("salesWall.posted").has_value());
}

// The schedule is read again after every settings write, so a wall made due
// in the Settings window is posted at once, not at the next 30-second tick.
TEST(Delivery, SalesWallFollowsTheSettingsWindowAtOnce) {
    struct Case {
        const char* name;
        WallSchedule stored;
        std::function<void(CelebrationsSection&)> press;
    };
    // Each case stores a schedule that is not due at the set time and a press in the window that
    // makes it due.
    const Case cases[] = {
        {"the wall turned on", WallSchedule{false, 6, 17, 0},
         [](CelebrationsSection& c) { c.wallSwitch()->click(); }},
        {"the hour moved back to now", WallSchedule{true, 6, 18, 0},
         [](CelebrationsSection& c) { QTest::mouseClick(c.hourStepper()->downButton(), Qt::LeftButton); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::LogCapture logs;
        Harness h;
        Settings settings(h.defaults.get());
        settings.setWallSchedule(c.stored);
        // The delegate's clock is armed before any settings write, so writes made in the window
        // reach it.
        h.delegate->armClock();
        h.timers.clock.set(*Rfc3339::parse(QStringLiteral("2026-03-04T10:00:00Z")));
        h.road->receive({h.sale("midweek")}, SalesDeliveryOrigin::inbox);
        // Friday 2026-03-06 17:05 UTC.
        h.timers.clock.set(*Rfc3339::parse(QStringLiteral("2026-03-06T17:05:00Z")));
        // Not due yet, so nothing is posted before the press.
        h.road->postSalesWallIfDue();
        ASSERT_TRUE(logs.matching("sales wall ").isEmpty()) << "not due before the switch";

        SettingsSources sources;
        sources.settings = &settings;
        // The window writes through the same Settings, so its changes land in the harness's
        // defaults.
        SettingsView view(sources, h.timers.clock);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        c.press(*view.celebrationsSection());
        // spinUntil runs the event loop for up to 3 s while the write reaches the delegate and the
        // wall is posted.
        EXPECT_TRUE(testing_support::spinUntil([&] { return logs.matching("sales wall ").size() == 1; }, 3000));
    }
}

// The figure chosen beside the monkey is drawn again as soon as it is chosen.
TEST(Delivery, TheTrayFigureFollowsTheSettingsWindowsPicker) {
    Harness h;
    Settings settings(h.defaults.get());
    h.delegate->armClock();
    SettingsSources sources;
    sources.settings = &settings;
    SettingsView view(sources, h.timers.clock);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QComboBox* picker = view.celebrationsSection()->metricPicker();
    const int today = picker->findText(QStringLiteral("Today's sales"));
    ASSERT_GE(today, 0);
    const int before = h.menuRefreshes;
    picker->setFocus();
    while (picker->currentIndex() < today) QTest::keyClick(picker, Qt::Key_Down);
    EXPECT_EQ(settings.menuBarMetric(), MenuBarMetric::today);
    // The refresh comes from the settings write, not from this test, so the event loop has to run.
    EXPECT_TRUE(testing_support::spinUntil([&] { return h.menuRefreshes > before; }, 3000));
}

TEST(ReloadNoticeBus, ABroadcastReachesTheListenerOfItsName) {
    ReloadNotice mine(QStringLiteral("svc.test.reload"));
    ReloadNotice other(QStringLiteral("another.reload"));
    int got = 0, otherGot = 0;
    // Two listeners with different names, so the broadcast must pick the one that matches.
    QObject::connect(&mine, &ReloadNotice::received, [&] { ++got; });
    QObject::connect(&other, &ReloadNotice::received, [&] { ++otherGot; });
    ASSERT_TRUE(ReloadNotice::post(QStringLiteral("svc.test.reload")));
    // Delivery arrives through the event loop, so the test waits for it.
    EXPECT_TRUE(testing_support::spinUntil([&] { return got == 1; }, 3000));
    EXPECT_EQ(otherGot, 0);
}

TEST(Delivery, MenuTestSaleSlapsThroughTheInboxAndLeavesTheLedgerAlone) {
    Harness h;
    testing_support::TempDir dir;
    // The inbox hands each batch it reads from the temporary directory to the road.
    Inbox inbox(dir.path(), [&](const QList<MonkeyEvent>& events) {
        h.road->receive(events, SalesDeliveryOrigin::inbox);
    });
    inbox.start();
    Settings settings(h.defaults.get());
    StatusMenuActions actions;
    // The menu's test note is written as a file into the same directory the inbox watches.
    actions.dropTestNote = [&](const MonkeyEvent& e) { Inbox::drop(e, dir.path()); };
    StatusMenu menu(settings, nullptr, nullptr, actions);
    menu.sendTestNote(StatusMenu::TestNote::sale);
    ASSERT_TRUE(testing_support::spinUntil([&] { return !h.slaps.isEmpty(); }, 5000));
    EXPECT_TRUE(h.slaps[0].startsWith("money")) << "a test note plays like a sale";
    // The test sale slapped, yet the ledger records no sale and no seen id.
    const LedgerState ledger = SaleBook::state(h.defaults.get());
    EXPECT_TRUE(ledger.sales.isEmpty());
    EXPECT_TRUE(ledger.seen.isEmpty());
}

// An inbox file of a megabyte, taken or refused, writes log lines that quote
// the start of its texts: no line comes near the log's rotation size. (One
// such file made a line longer than the whole log, which then lost all before it.)
TEST(Delivery, AMegabyteInboxFileLogsShortLines) {
    // Three fields of 340 KiB each (348160 bytes) plus the JSON keys come to about 1044530 bytes,
    // under the 1 MiB bound checked by write.
    constexpr int kField = 340 * 1024;
    Harness h;
    testing_support::TempDir dir;
    testing_support::LogCapture logs;
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        ASSERT_LE(bytes.size(), 1024 * 1024) << "within the inbox's size bound";
        QFile f(dir.file(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    write(QStringLiteral("a.json"), R"({"kind":"sale","headline":")" + QByteArray(kField, 'h') + R"(","who":")" +
                                        QByteArray(kField, 'w') + R"(","detail":")" + QByteArray(kField, 'd') +
                                        R"("})");
    // Its string never ends: the reader's message names the text it stopped in.
    write(QStringLiteral("b.json"), R"({"kind":"sale","headline":")" + QByteArray(1024 * 1024 - 40, 'x'));
    Inbox inbox(dir.path(), [&](const QList<MonkeyEvent>& events) { h.road->receive(events, SalesDeliveryOrigin::inbox); });
    // The scan takes a.json and rejects b.json; the slap count is checked right after it.
    inbox.scan();
    ASSERT_EQ(h.slaps.size(), 1);
    const QStringList slap = logs.matching(QStringLiteral("slap: "));
    ASSERT_EQ(slap.size(), 1);
    // The headline is quoted as kMaxOutsideCharacters - 1 'h' characters followed by an ellipsis,
    // and the quoted "who" text follows after " | ".
    const QString cut = QString(Log::kMaxOutsideCharacters - 1, QLatin1Char('h')) + QChar(0x2026);
    EXPECT_TRUE(slap[0].startsWith(QStringLiteral("slap: sale ") + cut + QStringLiteral(" | w"))) << slap[0].left(300).toStdString();
    const QStringList rejected = logs.matching(QStringLiteral("WARN unreadable event moved to rejected/: b.json (not JSON: "));
    ASSERT_EQ(rejected.size(), 1);
    // Every captured line, taken or rejected, fits within four quoted texts of the limit plus 100
    // characters.
    for (const QString& line : logs.messages())
        EXPECT_LE(line.size(), 4 * Log::kMaxOutsideCharacters + 100) << line.left(300).toStdString();
}

TEST(Delivery, SalesOfAnAssignedSourceCountAndAreBrandedUnderTheirBusiness) {
    Harness h;
    // A business "Acme Tools" assigned to one Stripe source, in a directory that lives only for
    // this test.
    auto directory = BusinessDirectory::ephemeral();
    const BusinessSource stripe = BusinessSource::stripe(QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));
    directory->refreshInventory({{stripe, QStringLiteral("Stripe")}}, false);
    const auto acme = directory->create(QStringLiteral("Acme Tools"), stripe);
    ASSERT_TRUE(acme);
    h.road->setBusinesses(directory.get());

    // The business's milestones count once its baseline is verified, under its
    // source ids and its source revision (1: it was made with its source).
    SaleBook::prepare(h.defaults.get());
    LedgerState state = SaleBook::state(h.defaults.get());
    // A verified baseline for the business under its source's revenue id at revision 1, stored
    // back under the ledger key so the road reads it.
    ScopedMilestones::installVerifiedBaseline(*acme, {stripe.revenueSourceID()}, LedgerState{},
                                              QStringLiteral("proof"), 1, state);
    h.defaults->setData(SaleBook::key(), QByteArray::fromStdString(state.toJson().dump()));

    MonkeyEvent e = h.sale(QStringLiteral("New sale"));
    // The event's source is the assigned Stripe source, so the road maps it to Acme.
    e.source = stripe.revenueSourceID();
    ASSERT_TRUE(h.road->businessForEvent(e));
    EXPECT_EQ(h.road->businessForEvent(e)->id, *acme);
    h.road->receive({e}, SalesDeliveryOrigin::inbox);
    h.timers.advance(0.5);
    ASSERT_TRUE(h.lastPresentation);
    // The first note shown is the all-businesses milestone; the business's own milestone waits
    // behind it.
    EXPECT_EQ(h.lastPresentation->label, QStringLiteral("All businesses"));
    ASSERT_EQ(h.road->queue().size(), 1);
    const auto& business = h.road->queue().first();
    EXPECT_EQ(business.event.winTitle, QStringLiteral("First sale!"));
    ASSERT_TRUE(business.presentation);
    EXPECT_EQ(business.presentation->label, QStringLiteral("Acme Tools"));
    ASSERT_TRUE(business.presentation->brand);
    // The brand name is the one WinCardText derives from the business's name.
    EXPECT_EQ(business.presentation->brand->name, WinCardText::productName(QStringLiteral("Acme Tools")));
    // An id that belongs to no business gets the "Unassigned" label.
    EXPECT_EQ(h.road->milestonePresentation(MilestoneScope::business(QUuid::createUuid())).label,
              QStringLiteral("Unassigned"));
    // directory was declared after h and is destroyed first, so the road lets go of it here.
    h.road->setBusinesses(nullptr);
}
