/*
 * Decides whether an anonymous usage ping goes out and builds its JSON body. Callers reach note,
 * noteShare or onLaunch, which check the armed flag and the stored switch and take a snapshot from
 * makeSnapshot. claim then decides and marks the event in the defaults, and hand passes the body
 * to a given poster, else to capture, else to a coroutine that posts through FunnelTransport. The
 * static fields are process-wide state; drain awaits the coroutines held while finishBeforeReturn
 * is on.
 */
#include "usage/FunnelPing.h"

#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/Clock.h"
#include "base/JsonText.h"
#include "usage/FunnelTransport.h"
#include "ledger/SaleLedger.h"
#include "net/BaseAddress.h"
#include "platform/Calendar.h"
#include "platform/Defaults.h"
#include "platform/Files.h"

#ifndef BONKBELL_PING_ENDPOINT
#define BONKBELL_PING_ENDPOINT "https://bonkbell.app/api/ping"
#endif

// Every hook starts inert: nothing is sent until arm(), record drops its line, and an empty
// capture lets bodies reach the network.
bool FunnelPing::armed = false;
std::function<FunnelPing::Snapshot()> FunnelPing::makeSnapshot = &FunnelPing::defaultSnapshot;
std::function<void(const QString&)> FunnelPing::record = [](const QString&) {};
FunnelPing::Poster FunnelPing::capture;
bool FunnelPing::finishBeforeReturn = false;

namespace {
// The pings the command line waits for before it exits.
std::vector<QCoro::Task<>> inflight;
} // namespace

FunnelPing::Snapshot FunnelPing::defaultSnapshot() { return Snapshot{QStringLiteral("dev"), currentMajor(), 0}; }

QString FunnelPing::wireName(Event e) {
    switch (e) {
    case Event::firstLaunch: return QStringLiteral("first_launch");
    case Event::providerConnected: return QStringLiteral("provider_connected");
    case Event::firstSaleSeen: return QStringLiteral("first_sale_seen");
    case Event::dailyActive: return QStringLiteral("daily_active");
    case Event::share: return QStringLiteral("share");
    }
    return {};
}

void FunnelPing::disarm() {
    armed = false;
    finishBeforeReturn = false;
    capture = nullptr;
}

std::optional<QUrl> FunnelPing::endpoint() {
    // A set variable wins even when refused: a rejected override gives no endpoint rather than
    // falling back to the built-in address.
    if (qEnvironmentVariableIsSet("BONK_BELL_PING_ENDPOINT")) {
        const QUrl url(qEnvironmentVariable("BONK_BELL_PING_ENDPOINT"), QUrl::StrictMode);
        if (!BaseAddress::isAllowed(url)) return std::nullopt;
        return url;
    }
    return QUrl(QStringLiteral(BONKBELL_PING_ENDPOINT));
}

bool FunnelPing::enabled(const Defaults& defaults) {
    // A missing switch counts as on, so only a stored false stops pings.
    if (!defaults.object(enabledKey)) return true;
    return defaults.boolValue(enabledKey);
}

bool FunnelPing::isRealSaleAlert(const QString& kind, bool testMode, bool demo) {
    return !testMode && !demo && SaleLedger::isMoneyKind(kind);
}

const QStringList& FunnelPing::shareCards() {
    static const QStringList cards{"sale", "milestone", "saleswall", "today", "week",
                                   "month", "alltime", "mrr", "arr", "daily"};
    return cards;
}

const QStringList& FunnelPing::shareNetworks() {
    static const QStringList networks{"x", "threads", "bluesky", "linkedin", "reddit", "system"};
    return networks;
}

std::optional<QByteArray> FunnelPing::body(Event event, const Snapshot& snapshot,
                                           const std::optional<ShareFields>& share) {
    nlohmann::json o = nlohmann::json::object();
    o["app_version"] = snapshot.appVersion.toStdString();
    o["event"] = wireName(event).toStdString();
    o["macos_major"] = snapshot.macosMajor;
    o["providers_connected"] = std::max(snapshot.providersConnected, 0);
    if (event == Event::share) {
        // Card and network must both be in the fixed token lists, compared case-sensitively, else
        // there is no body at all.
        if (!share || !shareCards().contains(share->card) || !shareNetworks().contains(share->network))
            return std::nullopt;
        o["card"] = share->card.toStdString();
        o["network"] = share->network.toStdString();
    }
    try {
        return QByteArray::fromStdString(o.dump()); // keys come out sorted, nothing else added
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

namespace {

// Step 7: the poster, else the capture, else the network.
void hand(const QByteArray& body, FunnelPing::Event event, const FunnelPing::Poster& poster) {
    // An explicit poster takes precedence even over a set capture; neither path checks the switch
    // or endpoint here, so callers must.
    if (poster) {
        poster(body);
        return;
    }
    if (FunnelPing::capture) {
        FunnelPing::capture(body);
        return;
    }
    const QString name = FunnelPing::wireName(event);
    // The coroutine re-reads the switch and endpoint when it runs, so a switch turned off after
    // claiming still stops the post; the log line is written only once both pass.
    auto task = [](QByteArray b, QString n) -> QCoro::Task<> {
        if (!FunnelPing::enabled(Defaults::standard())) co_return;
        const auto url = FunnelPing::endpoint();
        if (!url) co_return;
        FunnelPing::record(QStringLiteral("usage ping: ") + n);
        co_await FunnelTransport::shared().send(b, *url);
    }(body, name);
    // Held only for the command line, so drain() can await it before exit.
    if (FunnelPing::finishBeforeReturn) inflight.push_back(std::move(task));
}

} // namespace

void FunnelPing::noteShare(const QString& card, const QString& network, Defaults& defaults,
                           const Poster& poster) {
    // Unknown tokens are dropped before the snapshot is taken, so makeSnapshot is not called for
    // them, and shares are never marked in the defaults.
    if (!armed || !shareCards().contains(card) || !shareNetworks().contains(network)) return;
    const Snapshot snapshot = makeSnapshot();
    if (!enabled(defaults)) return;
    const auto b = body(Event::share, snapshot, ShareFields{card, network});
    if (!b) return;
    hand(*b, Event::share, poster);
}

std::optional<QByteArray> FunnelPing::claim(Event event, const Snapshot& snapshot, Defaults& defaults,
                                            const QString& day, const std::optional<ShareFields>& share) {
    if (!enabled(defaults)) return std::nullopt;
    if (event == Event::share) return body(event, snapshot, share);
    if (event == Event::dailyActive) {
        // daily_active is due when the stored day key differs from `day`, including when none is
        // stored; other events are due until their sent key exists at all, whatever its value.
        if (defaults.stringValue(dayStoreKey) == day) return std::nullopt;
    } else if (defaults.object(sentKey(event))) {
        return std::nullopt;
    }
    auto b = body(event, snapshot);
    if (!b) return std::nullopt;
    // Marked before it is sent: a ping that fails is never made again.
    if (event == Event::dailyActive) defaults.setString(dayStoreKey, day);
    else defaults.setBool(sentKey(event), true);
    return b;
}

void FunnelPing::deliver(const std::optional<QByteArray>& b, const Defaults& defaults, const Poster& poster) {
    // Does nothing without a poster: unlike hand(), it never falls back to capture or the network.
    if (!b || !enabled(defaults) || !poster) return;
    poster(*b);
}

void FunnelPing::note(Event event, Defaults& defaults, const std::optional<QString>& day, const Poster& poster) {
    if (!armed || event == Event::share) return;
    // An endpoint override that is refused sends nothing: marking the event
    // would lose it for good.
    if (!poster && !capture && !endpoint()) return;
    const Snapshot snapshot = makeSnapshot();
    const QString key = day.value_or(today(Clock::system().now(), Calendar::current()));
    const auto b = claim(event, snapshot, defaults, key);
    if (!b) return;
    hand(*b, event, poster);
}

void FunnelPing::onLaunch(bool existingInstall, Defaults& defaults, const std::optional<QString>& day,
                          const Poster& poster) {
    if (existingInstall) {
        // Marks first_launch without sending, so an installation in use before counting existed
        // never reports it; an existing mark is left as it is.
        if (!defaults.object(sentKey(Event::firstLaunch))) defaults.setBool(sentKey(Event::firstLaunch), true);
    } else {
        note(Event::firstLaunch, defaults, day, poster);
    }
    note(Event::dailyActive, defaults, day, poster);
}

namespace {

bool nonEmptyText(const Defaults& d, const QString& key) {
    const auto text = d.stringValue(key);
    return text && !text->isEmpty();
}

bool nonEmptyAccounts(const Defaults& d) {
    const auto data = d.dataValue(QStringLiteral("stripe.accounts.v1"));
    // Counts only data that parses as JSON, is an array and is not empty; unparsable data counts
    // as no accounts.
    if (!data) return false;
    const auto parsed = JsonText::parse(*data);
    return parsed && parsed->is_array() && !parsed->empty();
}

QStringList relaySources(const Defaults& d) { return d.stringList(QStringLiteral("relay.sources")).value_or(QStringList()); }

} // namespace

bool* FunnelPing::ProviderFlags::flag(ProviderKind kind) {
    using F = ProviderFlags;
    static constexpr std::pair<const char*, bool F::*> named[] = {
        {"stripe", &F::stripe}, {"paddle", &F::paddle}, {"revenueCat", &F::revenueCat}, {"appStore", &F::appStore},
        {"polar", &F::polar},   {"lemon", &F::lemon},   {"dodo", &F::dodo},             {"whop", &F::whop}};
    const std::string_view name = ProviderKinds::row(kind).usageFlag;
    // Matches the kind's usageFlag against the member names; a row naming "paddle" yields &paddle,
    // while an empty or unknown name yields nullptr, which set() then ignores.
    for (const auto& [flagName, member] : named)
        if (!name.empty() && name == flagName) return &(this->*member);
    return nullptr;
}

bool FunnelPing::installAlreadyUsed(const Defaults& d) {
    // Any of these keys present, with any value, marks the installation as used; the texts and the
    // account list count only when not empty.
    QStringList keys{QStringLiteral("shownSetup"), QStringLiteral("saleLedger")};
    keys << ProviderKinds::usedKeys();
    for (const QString& key : keys)
        if (d.object(key)) return true;
    return nonEmptyAccounts(d) || nonEmptyText(d, QStringLiteral("rc.day")) ||
           nonEmptyText(d, QStringLiteral("rc.project")) || !relaySources(d).isEmpty();
}

FunnelPing::ProviderFlags FunnelPing::flags(const Defaults& d) {
    const auto has = [&](const char* key) { return d.object(QString::fromLatin1(key)).has_value(); };
    const QStringList sources = relaySources(d);
    ProviderFlags f;
    // A kind with a "was used" key counts by it; RevenueCat by its day or
    // project, the relay by its sources, Stripe also by its account list.
    for (const ProviderRow& row : ProviderKinds::table)
        if (*row.usedKey) f.set(row.kind, has(row.usedKey));
    f.stripe = f.stripe || nonEmptyAccounts(d);
    // Assigned rather than OR-ed: whatever the table loop set for this flag is replaced by the day
    // or project text.
    f.revenueCat = nonEmptyText(d, QStringLiteral("rc.day")) || nonEmptyText(d, QStringLiteral("rc.project"));
    f.shopify = sources.contains(QStringLiteral("shopify"));
    f.revenueCatWebhooks = sources.contains(QStringLiteral("revenuecat"));
    return f;
}

QString FunnelPing::today(Instant at, const Calendar& calendar) { return SaleLedger::dayKey(at, calendar); }

void FunnelPing::stopIfDisabled(const Defaults& defaults) {
    const auto stored = defaults.object(enabledKey);
    if (!stored || defaults.boolValue(enabledKey)) return;
    cancelOutgoing();
}

void FunnelPing::cancelOutgoing() {
    // existing() rather than shared(): cancelling never creates a transport when no ping was sent.
    if (FunnelTransport* t = FunnelTransport::existing()) t->cancelAll();
}

QCoro::Task<> FunnelPing::drain() {
    // Swapping first leaves a fresh list, so pings started while these are awaited wait for the
    // next drain().
    std::vector<QCoro::Task<>> taken;
    taken.swap(inflight);
    for (auto& task : taken) co_await task;
}

// The first line "VERSION_ID=" followed by digits (after an optional double,
// then single quote) gives them. Read by hand: a regular expression here would
// compile (and JIT-compile) at every launch for one short file.
int FunnelPing::majorFromOsRelease(const QByteArray& text) {
    static constexpr char key[] = "VERSION_ID=";
    for (const QByteArray& whole : text.split('\n')) {
        if (!whole.startsWith(key)) continue;
        // Starts right after the key; one leading double quote, then one single quote, is skipped,
        // so VERSION_ID="12.4" yields the digits 12 and stops at the dot.
        qsizetype at = sizeof key - 1;
        if (at < whole.size() && whole[at] == '"') ++at;
        if (at < whole.size() && whole[at] == '\'') ++at;
        qsizetype end = at;
        while (end < whole.size() && whole[end] >= '0' && whole[end] <= '9') ++end;
        // A line with no digits after the key is passed over, and a later VERSION_ID line may
        // still answer.
        if (end == at) continue;
        bool ok = false;
        const int major = whole.mid(at, end - at).toInt(&ok);
        return ok ? major : 0;
    }
    return 0;
}

int FunnelPing::currentMajor() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        QByteArray text;
        // The first file that reads decides, even when it gives 0; reads are capped at 64 KiB.
        if (Files::readRegularFile(QByteArray(path), &text, 64 * 1024) == Files::ReadOutcome::read)
            return majorFromOsRelease(text);
    }
    return 0;
}
