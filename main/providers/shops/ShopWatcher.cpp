/*
 * Watches one shop. At each interval it lists payments since a stored baseline with the stored
 * key, turns new ones into notes through ShopSales and hands each note to the deliver callback as
 * a MonkeyEvent. The key sits in the keychain as a ShopAccount; the baseline time and the
 * ShopMemory sit in the defaults under per-shop keys, and connect and rebaseline reset both
 * together. A poll walks pages with per-shop queries, uses currentFor after each await to check
 * that the same watcher and account still own it, then decides, stores memory and only then
 * delivers. connect, disconnect and reload bump connectionEpoch_, so a key check that finishes
 * late reports cancellation instead of installing its key.
 */
#include "providers/shops/ShopWatcher.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QPointer>

#include "base/Clock.h"
#include "base/FormatMoney.h"
#include "base/JsonText.h"
#include "base/Log.h"
#include "base/Sleeper.h"
#include "net/ApiSession.h"
#include "platform/Defaults.h"
#include "platform/Keychain.h"
#include "providers/ConnectionSwitch.h"
#include "providers/ProviderValues.h"
#include "settings/RefundPrefs.h"

using nlohmann::json;

namespace {

// Passed to Watcher as the poll interval.
constexpr double kInterval = 30;
// Names and product titles are shown on a note and kept in the ledger.
constexpr int kNameLength = 200;
const QString kSomeone = QStringLiteral("A customer");

// Thrown when a token is cancelled or a poll no longer owns the watcher.
NetworkError cancelled() {
    return NetworkError(NetworkError::Kind::cancelled, QStringLiteral("The request was cancelled."));
}

QString rawOf(ShopKind kind) { return ShopKinds::rawValue(kind); }

// A page number from a query this watcher wrote itself.
int pageNumber(const QueryItems& query, const QString& name) {
    // A missing page item, or one that is not a number, gives 0 through toInt.
    const auto it = query.find(name);
    return it == query.end() ? 0 : it->second.toInt();
}

// Only JSON integers count, so a max_page given as text or as a fraction is ignored and Polar's
// paging goes by page size alone.
bool isInteger(const json* value) {
    return value && (value->is_number_integer() || value->is_number_unsigned());
}

std::optional<QString> plainOrNone(const std::optional<QString>& text, int limit) {
    if (!text) return std::nullopt;
    QString line = plainLine(*text, limit);
    // A value that plainLine leaves empty becomes none, so the caller's fallback (such as "A
    // customer") applies.
    if (line.isEmpty()) return std::nullopt;
    return line;
}

} // namespace

ShopWatcher::ShopWatcher(ShopKind platform, Deliver deliver, Options options, QObject* parent)
    : Watcher(ShopKinds::title(platform), kInterval, parent), platform_(platform), deliver_(std::move(deliver)),
      defaults_(options.defaults), timeoutMs_(options.timeoutMs), autostart_(options.autostart),
      refundNotes_(std::move(options.refundNotes)), onConnected_(std::move(options.onConnected)) {
    // Time sources are replaced only when either one is given, and the one not given falls back to
    // the system source.
    if (options.clock || options.sleeper)
        setTimeSources(options.clock ? *options.clock : Clock::system(),
                       options.sleeper ? *options.sleeper : Sleeper::system());
    // The default reads the refund preference on every call, and decide calls it once per poll, so
    // a change in settings takes effect on the next poll.
    if (!refundNotes_) refundNotes_ = [this] { return defaults().boolValue(RefundPrefs::key()); };
    // An override is read (and a refused one logged) once per watcher.
    overridden_ = !qEnvironmentVariable(ShopKinds::baseVariable(platform_)).isEmpty();
    // Read with testHost false and used for both hosts, because address() ignores testHost when an
    // override is set. A refused override stays none, so every request fails instead of reaching
    // the public host.
    if (overridden_) override_ = ShopKinds::base(platform_, false);
    account_ = load(platform_);
    if (account_ && autostart_) startLoop();
}

ShopWatcher::~ShopWatcher() = default;

// Without injected defaults, the standard store is used.
Defaults& ShopWatcher::defaults() const { return defaults_ ? *defaults_ : Defaults::standard(); }

QString ShopWatcher::sinceKey() const { return ProviderKinds::settingsKey(platform_, "since"); }

QString ShopWatcher::memoryKey() const { return ProviderKinds::settingsKey(platform_, "shop"); }

// Stored as Unix seconds; none when missing, not a number, not finite or not positive.
std::optional<double> ShopWatcher::since() const {
    const auto stored = defaults().storedObject(sinceKey());
    if (!stored || !stored->is_number()) return std::nullopt;
    const double at = stored->get<double>();
    // 1970 or earlier is no baseline: it would announce every listed order.
    if (!std::isfinite(at) || at <= 0) return std::nullopt;
    return at;
}

// A missing, unparsable or rejected memory starts over as an empty ShopMemory.
ShopMemory ShopWatcher::memory() const {
    const auto data = defaults().dataValue(memoryKey());
    if (!data) return ShopMemory();
    const auto parsed = JsonText::parse(*data);
    if (!parsed) return ShopMemory();
    return ShopMemory::fromJson(*parsed).value_or(ShopMemory());
}

void ShopWatcher::storeMemory(const ShopMemory& memory) {
    std::string text;
    try {
        text = JsonText::write(memory.toJson());
    } catch (const std::exception&) {
        return; // nothing is written rather than something unreadable
    }
    defaults().setData(memoryKey(), QByteArray::fromStdString(text));
}

// None when the keychain has no entry or its JSON is not a valid account.
std::optional<ShopAccount> ShopWatcher::load(ShopKind kind) {
    const auto secret = Keychain::read(ShopKinds::keychainAccount(kind));
    if (!secret) return std::nullopt;
    return ShopAccount::fromJson(secret->toUtf8());
}

// 403 means the key lacks the permission the shop names and 401 means the key was rejected. Any
// other error shows the shop's own message, reduced to a plain line of at most 300 characters.
QString ShopWatcher::explain(const APIError& error, ShopKind kind) {
    const QString title = ShopKinds::title(kind);
    if (error.status == 403)
        return QStringLiteral("This key can't read ") + ShopKinds::permissionName(kind) +
               QStringLiteral(". Edit the key and allow that, then paste it again.");
    if (error.status == 401)
        return title + QStringLiteral(" didn't accept this key. It may have been deleted or expired.");
    return title + QStringLiteral(" said: ") + plainLine(error.message, 300);
}

// Takes the "title" of Whop's account list. Any entry that is not an object rejects the whole
// list. A single account is taken as is. Otherwise exactly one account may have no parent (its
// "parent_account" absent or null), and none or several give no name.
std::optional<QString> ShopWatcher::whopName(const json& reply) {
    const json* data = member(&reply, "data");
    if (!data || !data->is_array()) return std::nullopt;
    for (const json& a : *data)
        if (!a.is_object()) return std::nullopt;
    const json* chosen = nullptr;
    if (data->size() == 1) {
        chosen = &data->front();
    } else {
        for (const json& a : *data) {
            const json* parent = member(&a, "parent_account");
            if (parent && !parent->is_null()) continue;
            if (chosen) return std::nullopt; // more than one top-level account
            chosen = &a;
        }
    }
    const json* title = member(chosen, "title");
    if (!title || !title->is_string()) return std::nullopt;
    QString name = plainText(QString::fromStdString(title->get<std::string>()));
    if (name.isEmpty()) return std::nullopt;
    qsizetype keep = std::min<qsizetype>(name.size(), whopNameLength);
    // If the cut would keep the first half of a surrogate pair, that half goes too. With a limit
    // of 10 and a high surrogate at index 9, 9 characters stay.
    if (keep < name.size() && name[keep - 1].isHighSurrogate()) --keep; // never half a character
    return name.left(keep);
}

// Kinds that are not shops get an empty path.
QString ShopWatcher::listPath(ShopKind kind) {
    switch (kind) {
    case ShopKind::polar: return QStringLiteral("v1/orders/");
    case ShopKind::lemon: return QStringLiteral("v1/orders");
    case ShopKind::dodo: return QStringLiteral("payments");
    case ShopKind::whop: return QStringLiteral("payments");
    case ShopKind::stripe:
    case ShopKind::paddle:
    case ShopKind::revenueCat:
    case ShopKind::appStore:
    case ShopKind::relay: break;
    }
    return {};
}

// Lemon Squeezy's query has no date filter: it relies on newest-first sorting, and ordered() drops
// older records. Dodo numbers its pages from 0 and the others from 1, while Whop pages by cursor
// and filters paid payments on its side.
QueryItems ShopWatcher::firstQuery(ShopKind kind, Instant since) {
    const QString s = Rfc3339::format(since); // whole seconds, UTC
    const QString size = QString::number(pageSize);
    switch (kind) {
    case ShopKind::polar:
        return {{QStringLiteral("limit"), size},
                {QStringLiteral("page"), QStringLiteral("1")},
                {QStringLiteral("sorting"), QStringLiteral("-created_at")},
                {QStringLiteral("created_after"), s}};
    case ShopKind::lemon:
        return {{QStringLiteral("page[size]"), size},
                {QStringLiteral("page[number]"), QStringLiteral("1")},
                {QStringLiteral("sort"), QStringLiteral("-createdAt")}};
    case ShopKind::dodo:
        return {{QStringLiteral("page_size"), size},
                {QStringLiteral("page_number"), QStringLiteral("0")},
                {QStringLiteral("created_at_gte"), s}};
    case ShopKind::whop:
        return {{QStringLiteral("first"), size},
                {QStringLiteral("order"), QStringLiteral("created_at")},
                {QStringLiteral("direction"), QStringLiteral("desc")},
                {QStringLiteral("status"), QStringLiteral("paid")},
                {QStringLiteral("created_after"), s}};
    case ShopKind::stripe:
    case ShopKind::paddle:
    case ShopKind::revenueCat:
    case ShopKind::appStore:
    case ShopKind::relay: break;
    }
    return {};
}

ShopSales::Records ShopWatcher::records(ShopKind kind, const json& reply) {
    // Polar and Dodo list under "items", Lemon Squeezy and Whop under "data".
    const char* key = kind == ShopKind::polar || kind == ShopKind::dodo ? "items" : "data";
    const json* list = member(&reply, key);
    ShopSales::Records out;
    if (!list || !list->is_array()) return out;
    for (const json& r : *list)
        if (!r.is_object()) return {};
    out.reserve(qsizetype(list->size()));
    for (const json& r : *list) out.append(r);
    return out;
}

std::optional<QueryItems> ShopWatcher::nextQuery(ShopKind kind, const QueryItems& query, const json& reply,
                                                 qsizetype count) {
    QueryItems next = query;
    switch (kind) {
    case ShopKind::polar: {
        // A page shorter than pageSize is the last one for Polar, Lemon Squeezy and Dodo.
        if (count < pageSize) return std::nullopt;
        const int page = pageNumber(query, QStringLiteral("page"));
        const json* maxPage = member(member(&reply, "pagination"), "max_page");
        // When max_page is an integer it also stops paging: on page 3 with max_page 3 there is no
        // next page.
        if (isInteger(maxPage)) {
            const auto last = wholeNumber(maxPage, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
            if (!last || page >= *last) return std::nullopt;
        }
        next[QStringLiteral("page")] = QString::number(page + 1);
        return next;
    }
    case ShopKind::lemon: {
        if (count < pageSize) return std::nullopt;
        const json* link = member(member(&reply, "links"), "next");
        // Lemon Squeezy also needs a non-blank links.next.
        if (!link || !link->is_string() || link->get<std::string>().empty()) return std::nullopt;
        next[QStringLiteral("page[number]")] = QString::number(pageNumber(query, QStringLiteral("page[number]")) + 1);
        return next;
    }
    case ShopKind::dodo:
        if (count < pageSize) return std::nullopt;
        next[QStringLiteral("page_number")] = QString::number(pageNumber(query, QStringLiteral("page_number")) + 1);
        return next;
    case ShopKind::whop: {
        const json* info = member(&reply, "page_info");
        const json* more = member(info, "has_next_page");
        const json* cursor = member(info, "end_cursor");
        // Whop needs has_next_page to be exactly true and a non-blank end_cursor, which is sent
        // back as "after".
        if (!more || *more != true || !cursor || !cursor->is_string() || cursor->get<std::string>().empty())
            return std::nullopt;
        next[QStringLiteral("after")] = QString::fromStdString(cursor->get<std::string>());
        return next;
    }
    case ShopKind::stripe:
    case ShopKind::paddle:
    case ShopKind::revenueCat:
    case ShopKind::appStore:
    case ShopKind::relay: break;
    }
    return std::nullopt;
}

MonkeyEvent ShopWatcher::event(const ShopSlap& slap, ShopKind kind, const Clock& clock) {
    // Refunds and failed payments show their money in the detail only, so
    // they never count as money in the ledger.
    const bool money = slap.kind == QLatin1String("sale") || slap.kind == QLatin1String("renewal");
    // A currency longer than 8 characters of plain text is cut to 8.
    const auto currency = plainOrNone(slap.currency, 8);
    std::optional<QString> moneyText;
    // Money text appears only when both an amount and a currency are present; the detail then
    // joins it with the product name, leaving out whichever is absent.
    if (slap.amount && currency) moneyText = formatMoney(*slap.amount, *currency);
    const QString detail = joinPresent({moneyText, plainOrNone(slap.what, kNameLength)});
    MonkeyEvent::NowOptions o;
    o.who = plainOrNone(slap.who, kNameLength).value_or(kSomeone);
    if (!detail.isEmpty()) o.detail = detail;
    o.test = slap.test;
    if (money) {
        o.amount = slap.amount;
        o.currency = currency;
    }
    o.source = rawOf(kind);
    o.externalID = slap.id;
    return MonkeyEvent::now(slap.kind, slap.headline, o, clock);
}

// Runs a made-up paid Whop payment through the same Whop rules, with a fresh memory and the
// distant past as baseline, so the demo note reads like a real new-subscriber note. created_at is
// now, so the record passes ordered().
std::optional<MonkeyEvent> ShopWatcher::whopDemoEvent(const Clock& clock) {
    const json record{{"id", "pay_demo"},
                      {"status", "paid"},
                      {"substatus", "succeeded"},
                      {"billing_reason", "subscription_create"},
                      {"created_at", Rfc3339::format(clock.now()).toStdString()},
                      {"total", {{"amount", "49.00"}, {"currency", "usd"}}},
                      {"user", {{"name", "Test Monkey (Banana Co.)"}, {"username", "testmonkey"}}},
                      {"line_items", json::array({{{"product_title", "Banana Club"}, {"variant_title", "Monthly"}}})}};
    ShopMemory fresh;
    const QList<ShopSlap> slaps = ShopSales::whop({record}, Instant::distantPast(), false, fresh);
    // None only if the Whop rules reject the record.
    if (slaps.isEmpty()) return std::nullopt;
    MonkeyEvent e = event(slaps.first(), ShopKind::whop, clock);
    e.detail = joinPresent({e.detail, QStringLiteral("Whop test slap")});
    e.demo = true;
    return e;
}

std::optional<QUrl> ShopWatcher::address(bool testHost) const {
    // An override, or its refusal, wins whichever host the account names.
    if (overridden_) return override_;
    return ShopKinds::base(platform_, testHost);
}

// Parameters are taken by value so they outlive the caller across the await. Cancellation is
// checked both before the request and after the reply.
QCoro::Task<json> ShopWatcher::get(ShopAccount account, QString path, QueryItems query, CancelToken token) const {
    if (token.isCancelled()) throw cancelled();
    const auto base = address(account.testHost);
    if (!base)
        throw NetworkError(NetworkError::Kind::refusedAddress,
                           QStringLiteral("The address in ") + QLatin1String(ShopKinds::baseVariable(platform_)) +
                               QStringLiteral(" may not carry a key."));
    HeaderFields headers{{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + account.token}};
    // Whop gets its API version header, and Lemon Squeezy gets the JSON:API media type in both
    // directions.
    if (platform_ == ShopKind::whop) headers[QStringLiteral("Api-Version-Date")] = QLatin1String(ShopKinds::whopAPIVersion);
    if (platform_ == ShopKind::lemon) {
        headers[QStringLiteral("Accept")] = QStringLiteral("application/vnd.api+json");
        headers[QStringLiteral("Content-Type")] = QStringLiteral("application/vnd.api+json");
    }
    const int timeoutMs = timeoutMs_;
    json reply = co_await getJSON(*base, std::move(path), std::move(query), std::move(headers), token, timeoutMs);
    if (token.isCancelled()) throw cancelled();
    co_return reply;
}

// Any failure gives no name rather than failing the connection.
QCoro::Task<std::optional<QString>> ShopWatcher::fetchWhopName(ShopAccount account) const {
    QueryItems query{{QStringLiteral("first"), QStringLiteral("50")}};
    try {
        const json reply = co_await get(std::move(account), QStringLiteral("accounts"), std::move(query), CancelToken());
        co_return whopName(reply);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

// Returns the text to show the user on failure, or none once the key is checked, saved and being
// watched.
QCoro::Task<std::optional<QString>> ShopWatcher::connect(QString token, bool testHost) {
    const QString trimmed = token.trimmed();
    if (trimmed.isEmpty()) co_return QStringLiteral("Paste the key first.");
    const QString title = ShopKinds::title(platform_);
    // Only one key check runs at a time.
    if (connecting_) co_return QStringLiteral("Another ") + title + QStringLiteral(" key is being checked. Wait for it to finish.");
    // A shop without a test host never stores testHost true.
    ShopAccount candidate{trimmed, ShopKinds::showsTestHost(platform_) && testHost, std::nullopt};
    connecting_ = true;
    const quint64 epoch = ++connectionEpoch_;
    setState(WatchState::connecting());
    QPointer<ShopWatcher> self(this);
    // A disconnect or reload while the check was out: the user's later choice stands.
    auto overtaken = [&self, epoch] { return !self || self->connectionEpoch_ != epoch; };
    const QString cancelledText = QStringLiteral("Connection cancelled.");

    std::optional<QString> failure;
    const ShopKind kind = platform_;
    QueryItems probe;
    QString probePath = listPath(kind);
    // The probe asks for one record from the same listing a poll reads, so it proves the key can
    // list orders.
    switch (kind) {
    case ShopKind::polar: probe = {{QStringLiteral("limit"), QStringLiteral("1")}, {QStringLiteral("page"), QStringLiteral("1")}}; break;
    case ShopKind::lemon:
        probe = {{QStringLiteral("page[size]"), QStringLiteral("1")}, {QStringLiteral("page[number]"), QStringLiteral("1")}};
        break;
    case ShopKind::dodo:
        probe = {{QStringLiteral("page_size"), QStringLiteral("1")}, {QStringLiteral("page_number"), QStringLiteral("0")}};
        break;
    case ShopKind::whop: probe = {{QStringLiteral("first"), QStringLiteral("1")}}; break;
    case ShopKind::stripe:
    case ShopKind::paddle:
    case ShopKind::revenueCat:
    case ShopKind::appStore:
    case ShopKind::relay: break;
    }
    try {
        co_await get(candidate, probePath, std::move(probe), CancelToken());
    } catch (const APIError& e) {
        failure = explain(e, kind);
    } catch (const std::exception& e) {
        failure = QStringLiteral("Couldn't reach ") + title + QStringLiteral(": ") + QString::fromUtf8(e.what());
    }
    if (overtaken()) {
        if (self) self->connecting_ = false;
        co_return cancelledText;
    }
    if (failure) {
        self->connecting_ = false;
        // A failed check leaves an earlier connected account watched.
        self->setState(self->account_ ? WatchState::watching() : WatchState::off());
        co_return failure;
    }
    if (kind == ShopKind::whop) {
        const auto name = co_await self->fetchWhopName(candidate);
        if (overtaken()) {
            if (self) self->connecting_ = false;
            co_return cancelledText;
        }
        candidate.name = name;
    }
    self->connecting_ = false;
    // ConnectionSwitch::baselineThenKey gets the baseline keys, the rebaseline step and the
    // keychain save; false means the key was not saved.
    const bool saved = ConnectionSwitch::baselineThenKey(
        self->defaults(), rawOf(kind), self->baselineKeys(), [&self] { self->rebaseline(); },
        [&candidate, kind] {
            return Keychain::save(QString::fromUtf8(candidate.toJson()), ShopKinds::keychainAccount(kind));
        });
    if (!saved) {
        self->setState(WatchState::off());
        co_return QStringLiteral("Couldn't save the key to your keychain.");
    }
    // The epoch is bumped again so any check still holding the old epoch reports cancellation.
    ++self->connectionEpoch_;
    const bool wasConnected = self->account_.has_value();
    self->account_ = candidate;
    log(rawOf(kind) + QStringLiteral(": connected") + (candidate.testHost ? QStringLiteral(" (test host)") : QString()));
    self->startLoop();
    // onConnected runs only on a first connection, not when a key is replaced.
    if (!wasConnected && self->onConnected_) self->onConnected_();
    co_return std::nullopt;
}

void ShopWatcher::disconnect() {
    // The epoch is bumped first, so a key check in flight cannot install its key afterwards. The
    // baseline and memory in the defaults are left in place.
    ++connectionEpoch_;
    stopLoop();
    Keychain::remove(ShopKinds::keychainAccount(platform_));
    account_.reset();
    setState(WatchState::off());
    setLastChecked(std::nullopt);
    log(rawOf(platform_) + QStringLiteral(": disconnected"));
}

void ShopWatcher::reload() {
    // Re-reads the keychain, and followConnection is told whether an account is there.
    ++connectionEpoch_;
    account_ = load(platform_);
    followConnection(account_.has_value());
}

QStringList ShopWatcher::baselineKeys() const { return {sinceKey(), memoryKey()}; }

void ShopWatcher::rebaseline() {
    Watcher::rebaseline(); // retires polls in flight
    // The new baseline is now, in Unix seconds, which may include a fraction; pollOnce rounds it
    // down to the second.
    defaults().setDouble(sinceKey(), clock().now().unix());
    // The ids already seen stay: the listing reaches back to the baseline's
    // whole second, over orders that were announced (or came before it).
    ShopMemory kept;
    kept.seen = memory().seen;
    if (kept.seen.isEmpty())
        defaults().remove(memoryKey());
    else
        storeMemory(kept);
}

// Gives the watcher only while the poll's scope is current and the watcher still holds the same
// account, so a key replaced during a poll drops that poll.
ShopWatcher* ShopWatcher::currentFor(const PollScope& scope, const ShopAccount& account) {
    if (!scope.current()) return nullptr;
    auto* self = static_cast<ShopWatcher*>(scope.watcher());
    return self->account_ == account ? self : nullptr;
}

// Works through the watcher pointer from currentFor rather than `this`, because the watcher may be
// gone after any await. It makes at most requestsPerPoll requests and gathers every page's
// records.
QCoro::Task<ShopSales::Records> ShopWatcher::pages(ShopAccount account, Instant since, PollScope scope) {
    ShopWatcher* self = currentFor(scope, account);
    if (!self) throw cancelled();
    const ShopKind kind = self->platform_;
    const QString path = listPath(kind);
    QueryItems query = firstQuery(kind, since);
    ShopSales::Records all;
    for (int request = 0; request < requestsPerPoll; ++request) {
        const json reply = co_await self->get(account, path, query, scope.token());
        self = currentFor(scope, account);
        if (!self) throw cancelled();
        const ShopSales::Records page = records(kind, reply);
        all.append(page);
        const auto next = nextQuery(kind, query, reply, page.size());
        if (!next) break;
        query = *next;
    }
    co_return all;
}

QList<ShopSlap> ShopWatcher::decide(const ShopSales::Records& records, Instant since, bool test,
                                    ShopMemory& memory) const {
    // The refund preference is read once per call.
    switch (platform_) {
    case ShopKind::polar: return ShopSales::polar(records, since, test, refundNotes_(), memory);
    case ShopKind::lemon: return ShopSales::lemon(records, since, refundNotes_(), memory);
    case ShopKind::dodo: return ShopSales::dodo(records, since, test, refundNotes_(), memory);
    case ShopKind::whop: return ShopSales::whop(records, since, test, memory);
    case ShopKind::stripe:
    case ShopKind::paddle:
    case ShopKind::revenueCat:
    case ShopKind::appStore:
    case ShopKind::relay: break;
    }
    return {};
}

QCoro::Task<> ShopWatcher::pollOnce() {
    if (!account_) {
        if (state() != WatchState::off()) setState(WatchState::off());
        co_return;
    }
    // Rebaselining here also resets the memory's refunded amounts and subscriptions.
    if (!since()) {
        // The settings lost the baseline while the keychain kept the key:
        // orders from before now are old news, not up to 300 new sales.
        log(rawOf(platform_) + QStringLiteral(": no baseline stored; announcing orders from now on"));
        rebaseline();
    }
    const PollScope scope = pollScope();
    const ShopAccount account = *account_;
    const ShopKind kind = platform_;
    // Rounded down to the whole second that the queries send. Now is used only if the baseline is
    // still unreadable.
    const Instant since = Instant::fromUnix(std::floor(this->since().value_or(clock().now().unix())));
    ShopSales::Records records;
    try {
        records = co_await pages(account, since, scope);
    } catch (const APIError& e) {
        // An API error marks the key as rejected, any other failure marks the shop unreachable,
        // and both only if the poll still owns the watcher.
        if (ShopWatcher* w = currentFor(scope, account)) w->markRejected(explain(e, kind));
        co_return;
    } catch (const std::exception& e) {
        if (ShopWatcher* w = currentFor(scope, account)) w->markUnreachable(e);
        co_return;
    }
    // A QPointer, because a delivery may destroy the watcher; each note checks it first.
    QPointer<ShopWatcher> self(currentFor(scope, account));
    if (!self) co_return;
    ShopMemory memory = self->memory();
    const QList<ShopSlap> slaps = self->decide(records, since, account.testHost, memory);
    // The notes of this poll count as announced once stored, so if the watcher goes during
    // delivery the rest are not sent again.
    self->storeMemory(memory); // before any note leaves
    for (const ShopSlap& slap : slaps) {
        if (!self) co_return;
        if (self->deliver_) self->deliver_(event(slap, kind, self->clock()));
    }
    // Marked OK only if the watcher survived every delivery.
    if (self) self->markOK();
}
