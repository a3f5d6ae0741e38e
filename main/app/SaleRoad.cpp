/*
 * Takes every batch of sale events, records it in the sales ledger in one write, and turns it into
 * a queue of notes. Milestone awards replace the sale's own note, and sales older than six hours
 * fold into one summary. playNext plays one entry at a time, a slap on the stage and then a note,
 * and starts the next 0.4 s after both have finished. While the presence probe reports nobody at
 * the screen, the queue is held and rechecked every 30 s; on return, stale held sales are rolled
 * into a summary per origin. backAtScreen also posts the weekly sales wall through the same path.
 */
#include "app/SaleRoad.h"

#include <algorithm>
#include <memory>

#include <QPointer>
#include <QTimer>

#include "app/PresenceProbe.h"
#include "app/RevenueWiring.h"
#include "appstore/AppStoreReportDelivery.h"
#include "appstore/AppStoreSalesWatcher.h"
#include "base/FormatMoney.h"
#include "base/Log.h"
#include "businessdirectory/BusinessDirectory.h"
#include "ledger/SaleBook.h"
#include "ledger/SalesWall.h"
#include "platform/Defaults.h"
#include "settings/Settings.h"
#include "sounds/AlertSounds.h"
#include "stage/Wardrobe.h"
#include "stage/WardrobeStore.h"
#include "usage/FunnelPing.h"

SaleRoad::SaleRoad(Services services, Settings& settings, QObject* parent)
    : QObject(parent), services_(std::move(services)), settings_(settings) {
    // Keeps the clock non-null, because every later now() call dereferences it.
    if (!services_.clock) services_.clock = &Clock::system();
}

SaleRoad::~SaleRoad() = default;

// Fills only the empty hooks, so fakes given at construction survive. Clock, defaults, presence
// and after are never replaced here.
void SaleRoad::fillMissing(Services real) {
    if (!services_.slap) services_.slap = std::move(real.slap);
    if (!services_.showNote) services_.showNote = std::move(real.showNote);
    if (!services_.refreshMenuTotal) services_.refreshMenuTotal = std::move(real.refreshMenuTotal);
    if (!services_.currentBrand) services_.currentBrand = std::move(real.currentBrand);
}

// A null store falls back to the standard one on each call, so tests can point the ledger at a
// separate store.
Defaults& SaleRoad::defaults() const { return services_.defaults ? *services_.defaults : Defaults::standard(); }

void SaleRoad::refreshMenuTotal() const {
    if (services_.refreshMenuTotal) services_.refreshMenuTotal();
}

// An injected `after` lets tests run delays by hand. The fallback timer uses this object as
// context, so a pending delay is dropped if the road is deleted. Seconds are truncated to
// milliseconds: 0.4 gives 400.
void SaleRoad::after(double seconds, std::function<void()> work) {
    if (services_.after) {
        services_.after(seconds, std::move(work));
        return;
    }
    QTimer::singleShot(static_cast<int>(seconds * 1000), this, std::move(work));
}

QString SaleRoad::terminationLine(const QList<QueuedEvent>& queue) {
    // Example: queued "Sale" with who "B", and "Renewal" with no who, give "quitting with 2
    // unshown note(s): Sale B; Renewal " (the trailing space is kept).
    if (queue.isEmpty()) return {};
    QStringList texts;
    for (const auto& q : queue) texts << q.event.headline + QLatin1Char(' ') + q.event.who.value_or(QString());
    return QStringLiteral("quitting with %1 unshown note(s): ").arg(queue.size()) + texts.join(QStringLiteral("; "));
}

// ---- reception ----

MonkeyEvent SaleRoad::milestoneNote(const MonkeyEvent& sale, const MilestoneHit& hit,
                                    const std::optional<QString>& outfitLine) {
    // The copy keeps the sale's source, date and kind; only the win fields change. The headline
    // becomes the compact text only when the hit has a subtitle as well.
    MonkeyEvent note = sale;
    note.winTitle = hit.title;
    note.winAmount = hit.amount;
    note.winCurrency = hit.currency;
    if (hit.subtitle) {
        note.winSubtitle = hit.subtitle;
        if (hit.compact) note.headline = *hit.compact;
    }
    return Wardrobe::annotate(note, outfitLine);
}

NotePresentationSnapshot SaleRoad::milestonePresentation(const MilestoneScope& scope) const {
    // Combined awards get the global brand, when one is wired, and "All businesses". A business
    // found in the directory gets its brand and name. Anything else, including no directory or a
    // business since removed, gets no brand and "Unassigned".
    if (scope.kind == MilestoneScope::Kind::combined)
        return NotePresentationSnapshot{services_.currentBrand ? services_.currentBrand() : std::nullopt,
                                        QStringLiteral("All businesses")};
    if (businesses_)
        for (const auto& b : businesses_->businesses())
            if (b.id == scope.businessID) return NotePresentationSnapshot{businesses_->brand(b.id), b.name};
    return NotePresentationSnapshot{std::nullopt, QStringLiteral("Unassigned")};
}

std::optional<BusinessProfile> SaleRoad::businessForEvent(const MonkeyEvent& event) const {
    // Ownership is looked up by source and project id. No directory, no owner, or an owner id no
    // longer listed all give no business, and the sale is then recorded unscoped.
    if (!businesses_) return std::nullopt;
    const auto owner = businesses_->document().owner(event.source, event.sourceProjectID);
    if (!owner) return std::nullopt;
    for (const auto& b : businesses_->businesses())
        if (b.id == *owner) return b;
    return std::nullopt;
}

// A business that takes App Store report sales (it owns the App Store
// connection, or the saved assignment routes apps to it) counts them in its
// milestones under the assignment's revision; otherwise its own connections
// scope them.
QStringList SaleRoad::milestoneSources(const BusinessProfile& business) const {
    // The report scope applies only when the watcher has a report revision; without one, even the
    // App Store owner is scoped by its connections' revenue source ids.
    if (appStore_)
        if (const auto revision = appStore_->businessReportRevision()) {
            bool takesAppStore = business.sources.contains(BusinessSource::appStore());
            if (const auto routes = appStore_->businessForApp())
                for (const auto& [key, id] : *routes) takesAppStore = takesAppStore || id == business.id;
            if (takesAppStore) return SaleBook::appStoreScopeSources(business, *revision);
        }
    QStringList ids;
    for (const BusinessSource& source : business.sources) ids.append(source.revenueSourceID());
    return ids;
}

bool SaleRoad::isStale(const MonkeyEvent& e, Instant now) const {
    // Events without a date are never stale. Example: with 21600 s (6 h), a sale dated 7 h before
    // `now` is stale and one dated 5 h before is not.
    const auto at = e.date();
    return at && (now - *at) > kStaleAfterSeconds;
}

void SaleRoad::receive(const QList<MonkeyEvent>& events, SalesDeliveryOrigin origin) {
    // The whole batch is recorded with one ledger write, which is on disk
    // before any of its notes plays and before the caller lets go of its
    // source (the inbox deletes its files only after this returns).
    SaleBook::Batch recording(defaults());
    // Plain sales past the stale age collect here and become one summary note after the loop.
    QList<MonkeyEvent> stale;
    for (const MonkeyEvent& e : events) {
        // Hidden test events are neither recorded nor queued.
        if (e.isTest() && !settings_.showTests()) {
            log(QStringLiteral("skipped test-account event (hidden in menu): ") + e.headline);
            continue;
        }
        // Milestones are scoped by the owner's id, sources and revision; without an owner the sale
        // is recorded with no id, no sources and revision 0.
        const auto business = businessForEvent(e);
        const auto recording = SaleBook::recordScoped(
            e, business ? std::optional(business->id) : std::nullopt,
            business ? milestoneSources(*business) : QStringList(), business ? business->sourceRevision : 0, defaults());
        // When the sale earned awards, one note per award replaces the sale's own note, and none
        // of them is checked for staleness.
        if (!recording.awards.isEmpty()) {
            // The shared store: its change handler puts the new outfit on.
            const auto unlocked = WardrobeStore::shared().sync(SaleBook::state(defaults()));
            const auto outfitLine = Wardrobe::newOutfitLine(unlocked);
            for (const ScopedMilestone& award : recording.awards)
                queue_.append(QueuedEvent{milestoneNote(e, award.hit, outfitLine), origin,
                                         milestonePresentation(award.scope)});
            continue;
        }
        // Wins, refunds and missed events always play as they are; only other events past the
        // stale age are rolled up.
        const bool candidate = !e.winTitle && e.kind != QLatin1String("refund") &&
                               e.kind != QLatin1String("missed") && isStale(e, services_.clock->now());
        if (candidate) {
            stale.append(e);
        } else {
            queue_.append(QueuedEvent{e, origin, std::nullopt});
        }
    }
    // The summary is queued after every fresh note of the batch and carries the batch's origin.
    if (!stale.isEmpty()) {
        log(QStringLiteral("%1 event(s) older than 6h rolled into one summary note").arg(stale.size()));
        queue_.append(QueuedEvent{summary(stale), origin, std::nullopt});
    }
    // Committed after the loop so the whole batch is one write; notes queued above only start in
    // playNext below, after the write.
    recording.commit();
    // Only a batch holding at least one money event prompts the revenue controller.
    if (revenue_ && std::any_of(events.cbegin(), events.cend(), [](const MonkeyEvent& e) { return e.isMoney(); }))
        revenue_->moneyMoved();
    refreshMenuTotal();
    // If a note is already playing this returns at once, and the new entries wait until that note
    // finishes.
    playNext();
}

void SaleRoad::receiveAppStoreReport(const AppStoreConnect::Summary& summary) {
    // Every report may move the revenue figures, whatever its notes.
    if (revenue_) revenue_->moneyMoved();
    const auto report = AppStoreConnect::note(summary, *services_.clock);
    // A summary with no report note queues nothing, though the revenue figures were already
    // prompted.
    if (!report) return;
    const bool refunds = settings_.refundNotes();
    // Without per-business reports, the day goes through receive as one note plus any refund
    // events, so it is filtered, recorded and checked for staleness like any batch.
    if (summary.businessReports.isEmpty()) {
        QList<MonkeyEvent> batch{*report};
        batch += AppStoreReportDelivery::refunds(summary, refunds);
        receive(batch, SalesDeliveryOrigin::provider);
        return;
    }
    const QList<BusinessProfile> profiles = businesses_ ? businesses_->businesses() : QList<BusinessProfile>();
    QPointer<BusinessDirectory> directory(businesses_);
    // The guard makes a deleted directory give no brand instead of a call through a dangling
    // pointer.
    const auto brand = [directory](const BusinessProfile& b) -> std::optional<WinCardBrand> {
        return directory ? directory->brand(b.id) : std::nullopt;
    };
    const auto delivery = AppStoreReportDelivery::record(*report, summary.businessReports,
                                                         summary.businessReportRevision, profiles, refunds, brand,
                                                         defaults());
    // These report notes go straight to the queue, so they skip receive's test filter and stale
    // roll-up.
    if (!delivery.awards.isEmpty()) {
        const auto unlocked = WardrobeStore::shared().sync(SaleBook::state(defaults()));
        const auto outfitLine = Wardrobe::newOutfitLine(unlocked);
        // An award's own presentation wins; otherwise one is built from its milestone scope.
        for (const auto& award : delivery.awards)
            queue_.append(QueuedEvent{milestoneNote(award.event, award.milestone.hit, outfitLine),
                                     SalesDeliveryOrigin::provider,
                                     award.presentation ? *award.presentation
                                                        : milestonePresentation(award.milestone.scope)});
    }
    for (const auto& note : delivery.notes)
        queue_.append(QueuedEvent{note.event, SalesDeliveryOrigin::provider, note.presentation});
    refreshMenuTotal();
    playNext();
}

// ---- playback ----

std::optional<QString> SaleRoad::whyNobodyLooking() const {
    // An injected probe answers when set. Otherwise one DesktopPresence, shared by every road, is
    // built on first use with the away file read then.
    if (services_.presence) return services_.presence->whyNobodyLooking();
    static const DesktopPresence desktop;
    return desktop.whyNobodyLooking();
}

void SaleRoad::scheduleRecheck() {
    // This flag keeps at most one 30-second recheck in flight. The QPointer makes a recheck that
    // fires after the road is gone do nothing.
    recheckPending_ = true;
    QPointer<SaleRoad> self(this);
    after(30, [self] {
        if (!self) return;
        self->recheckPending_ = false;
        self->backAtScreen();
    });
}

void SaleRoad::playNext() {
    // A call while a note is playing, or with nothing queued, does nothing; the finishing note
    // calls back in.
    if (playing_ || queue_.isEmpty()) return;
    if (const auto reason = whyNobodyLooking()) {
        // The hold is logged once per absence; later calls only keep the recheck alive.
        if (!holding_) {
            holding_ = true;
            log(QStringLiteral("nobody at the screen (%1): holding %2 note(s)").arg(*reason).arg(queue_.size()));
        }
        if (!recheckPending_) scheduleRecheck();
        return;
    }
    // Leaving a hold first rewrites the queue, so the entry taken next may be a new summary.
    if (holding_) resumeHeld();

    playing_ = true;
    const QueuedEvent entry = queue_.takeFirst();
    const MonkeyEvent& e = entry.event;
    const AlertSoundGroup group = e.soundGroup();
    const SoundChoice choice = AlertSounds(defaults()).choice(group);
    log(QStringLiteral("slap: ") + Log::outside(e.kind) + (e.isTest() ? QStringLiteral(" [TEST]") : QString()) +
        QLatin1Char(' ') + Log::outside(e.headline) + QStringLiteral(" | ") + Log::outside(e.who.value_or(QString())) +
        QStringLiteral(" | ") + Log::outside(e.detail.value_or(QString())) + QStringLiteral(" (sound: ") +
        choice.rawValue() + QStringLiteral(", ") + group.rawValue() + QLatin1Char(')'));
    const double seconds = settings_.noteSeconds();
    // Test money plays as a non-money slap.
    const bool money = e.isMoney() && !e.isTest();

    // Each play waits for two things, in either order: the note closing and the slap ending. The
    // shared flags outlive this call, and finish starts the next entry only when both are set.
    struct Flags {
        bool noteClosed = false;
        bool slapEnded = false;
    };
    auto flags = std::make_shared<Flags>();
    QPointer<SaleRoad> self(this);
    auto finish = [self, flags] {
        if (!flags->noteClosed || !flags->slapEnded || !self) return;
        self->playing_ = false;
        // Leaves a 0.4-second gap before the next entry.
        self->after(0.4, [self] {
            if (self) self->playNext();
        });
    };
    auto showNote = [self, flags, finish, entry, seconds](std::optional<QPointF> hand) {
        // Once the note counts as closed, a late impact or a repeated close callback cannot show
        // it again or finish twice.
        if (flags->noteClosed) return;
        if (!self || !self->services_.showNote) {
            // Nothing can show the note: count it closed so the queue moves on.
            flags->noteClosed = true;
            finish();
            return;
        }
        self->services_.showNote(entry.event, hand, seconds, entry.presentation, [flags, finish] {
            if (flags->noteClosed) return;
            flags->noteClosed = true;
            finish();
        });
        const MonkeyEvent& shown = entry.event;
        // The funnel ping fires when the note is shown, not when it closes, and only for real sale
        // alerts.
        if (FunnelPing::isRealSaleAlert(shown.kind, shown.isTest(), shown.isDemo()))
            FunnelPing::note(FunnelPing::Event::firstSaleSeen, self->defaults());
    };
    // Shared by the impact and done callbacks, so only the first of them to run shows the note.
    auto impactSeen = std::make_shared<bool>(false);
    if (!services_.slap) {
        // No stage: the note is shown at once, without a hand point.
        flags->slapEnded = true;
        showNote(std::nullopt);
        return;
    }
    services_.slap(
        money, choice.rawValue(),
        [showNote, impactSeen](std::optional<QPointF> hand) {
            if (*impactSeen) return;
            *impactSeen = true;
            showNote(hand);
        },
        [flags, finish, showNote, impactSeen] {
            // A slap that ends without an impact still shows (or closes) its note.
            if (!*impactSeen) {
                *impactSeen = true;
                showNote(std::nullopt);
            }
            flags->slapEnded = true;
            finish();
        });
}

// After a hold, held plain sales past the stale age are pulled out and, per origin, replaced by
// one summary placed ahead of the kept entries.
void SaleRoad::resumeHeld() {
    holding_ = false;
    const Instant now = services_.clock->now();
    QList<QueuedEvent> staleEntries;
    QList<QueuedEvent> kept;
    for (const QueuedEvent& q : queue_) {
        const MonkeyEvent& e = q.event;
        // Summaries, walls, refunds, missed events, wins and the report notes the delivery keeps
        // on wake are never rolled, so a summary is never folded into another.
        const bool rolled = !AppStoreReportDelivery::keepsOnWake(e, q.presentation, q.origin) &&
                            e.kind != QLatin1String("summary") && e.kind != QLatin1String("wall") &&
                            e.kind != QLatin1String("refund") && e.kind != QLatin1String("missed") && !e.winTitle &&
                            isStale(e, now);
        (rolled ? staleEntries : kept).append(q);
    }
    queue_ = kept;
    // Each prepend goes to the front, so the order ends as local summary, then inbox, then
    // provider, then the kept entries. Example: stale inbox and provider entries give [inbox
    // summary, provider summary, kept...].
    for (SalesDeliveryOrigin origin :
         {SalesDeliveryOrigin::provider, SalesDeliveryOrigin::inbox, SalesDeliveryOrigin::localSummary}) {
        QList<MonkeyEvent> events;
        for (const QueuedEvent& q : staleEntries)
            if (q.origin == origin) events.append(q.event);
        if (!events.isEmpty()) queue_.prepend(QueuedEvent{summary(events), origin, std::nullopt});
    }
    // The count includes the new summaries. Example: 5 held with 3 stale from one origin logs
    // "playing 3 held note(s), 3 rolled into a summary".
    QString line = QStringLiteral("back at the screen: playing %1 held note(s)").arg(queue_.size());
    if (!staleEntries.isEmpty()) line += QStringLiteral(", %1 rolled into a summary").arg(staleEntries.size());
    log(line);
}

MonkeyEvent SaleRoad::summary(const QList<MonkeyEvent>& events) const {
    // Tests count only toward "test event". Kinds match by suffix, so any kind ending in "sale" or
    // "renewal" counts there.
    int sales = 0, onboardings = 0, renewals = 0, real = 0;
    for (const MonkeyEvent& e : events) {
        if (e.isTest()) continue;
        ++real;
        if (e.kind.endsWith(QLatin1String("sale"))) ++sales;
        if (e.kind == QLatin1String("onboarding")) ++onboardings;
        if (e.kind.endsWith(QLatin1String("renewal"))) ++renewals;
    }
    const int tests = static_cast<int>(events.size()) - real;
    QStringList parts;
    auto add = [&parts](int n, const char* noun) {
        // Example: 2 sales, 1 renewal and 1 test give "2 sales · 1 renewal · 1 test event". Three
        // events of some other kind give no parts, so who falls back to "3 events".
        if (n > 0) parts << QStringLiteral("%1 %2%3").arg(n).arg(QLatin1String(noun)).arg(n == 1 ? "" : "s");
    };
    add(sales, "sale");
    add(onboardings, "onboarding");
    add(renewals, "renewal");
    add(tests, "test event");
    MonkeyEventNowOptions o;
    o.who = parts.isEmpty() ? QStringLiteral("%1 events").arg(events.size()) : parts.join(QStringLiteral(" · "));
    o.detail = QStringLiteral("Older than 6 hours");
    return MonkeyEvent::now(QStringLiteral("summary"), QStringLiteral("While you were away"), o, *services_.clock);
}

void SaleRoad::postSalesWallIfDue() {
    // Blocks re-entry while this posting runs through receive.
    if (postingWall_) return;
    const Instant now = services_.clock->now();
    // The last posted week key goes to SalesWall::post with the ledger state, schedule and
    // calendar; no posting means no wall is due.
    const auto posted = defaults().stringValue(SalesWall::postedKey());
    const auto posting = SalesWall::post(SaleBook::state(defaults()), now, settings_.wallSchedule(), posted,
                                         Calendar::current(), [](double amount, const QString& currency) {
                                             return formatMoney(amount, currency);
                                         });
    if (!posting) return;
    postingWall_ = true;
    // Stored before the note is queued: one wall per week even if it never plays.
    defaults().setString(SalesWall::postedKey(), posting->weekKey);
    const SalesWallNote& note = posting->note;
    MonkeyEventNowOptions o;
    o.who = note.who;
    o.detail = note.detail;
    // The wall plays as a win note: its title, amount, currency and both line sets travel in the
    // win fields.
    MonkeyEvent wall = MonkeyEvent::now(QStringLiteral("wall"), note.headline, o, *services_.clock);
    wall.winTitle = note.headline;
    wall.winAmount = note.amount;
    wall.winCurrency = note.currency;
    wall.winLinesFull = note.linesFull;
    wall.winLinesPlain = note.linesPlain;
    log(QStringLiteral("sales wall ") + posting->weekKey + QStringLiteral(": ") + note.who);
    // Sent through receive as a local summary, so it is recorded and queued like a sale. Its win
    // title keeps it from being rolled up, now or on wake.
    receive({wall}, SalesDeliveryOrigin::localSummary);
    postingWall_ = false;
}

// The menu total and the wall run on every call, whether held or not. Then the held queue plays if
// someone is looking; otherwise the recheck is kept going.
void SaleRoad::backAtScreen() {
    refreshMenuTotal();
    postSalesWallIfDue();
    if (!holding_) return;
    if (!whyNobodyLooking()) {
        playNext();
        return;
    }
    if (recheckPending_) return;
    scheduleRecheck();
}
