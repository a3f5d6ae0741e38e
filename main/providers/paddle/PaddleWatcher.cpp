/*
 * Polls Paddle's transaction list for completed sales and turns each new one into a MonkeyEvent,
 * with optional notes for past-due payments. connect() checks a key, reads one page as the
 * baseline and stores it before the key through ConnectionSwitch. pollOnce() then reads pages
 * ordered by updated_at from a cursor kept in the settings, with step() choosing between Paddle's
 * next link and a fresh updated_at query. Announced ids go into a seen map with their billed time.
 * All lasting state lives in Defaults keys, and after each await the watcher is looked up again
 * through PollScope or Connection, so a disconnect, a new key or a rebaseline drops the rest of a
 * check.
 */
#include "providers/paddle/PaddleWatcher.h"

#include <algorithm>
#include <cmath>

#include <QLocale>
#include <QPointer>
#include <QRegularExpression>
#include <QUrlQuery>

#include "base/Clock.h"
#include "base/Log.h"
#include "base/Sleeper.h"
#include "net/ApiSession.h"
#include "net/BaseAddress.h"
#include "platform/Defaults.h"
#include "platform/Keychain.h"
#include "providers/ConnectionSwitch.h"
#include "providers/ProviderValues.h"
#include "providers/stripe/StripeWatcher.h"
#include "settings/RefundPrefs.h"

using nlohmann::json;

namespace {

constexpr double kInterval = 30;
const QString kSeparator = QStringLiteral(" \u00B7 ");
// These are the baseline and reading-position keys. All of them appear in baselineKeys, so a
// failed keychain save during connect puts them back.
const QString kSince = QStringLiteral("paddle.since");
const QString kCursor = QStringLiteral("paddle.cursor");
const QString kSeen = QStringLiteral("paddle.seen");
const QString kBehind = QStringLiteral("paddle.behind");
const QString kBaselineDue = QStringLiteral("paddle.baselineDue");

const QString kRefusedKey = QStringLiteral(
    "Paddle stopped accepting this key. Paddle keys expire after 90 days unless set otherwise, and can be revoked: "
    "disconnect, then paste a new key with Transactions: Read and Customers: Read.");

double now(const Clock& clock) { return clock.now().unix(); }

// The item text of a transaction: the first product name, with how many more.
std::optional<QString> itemText(const json& row) {
    // Line items without a non-blank product name are skipped. For example, [Pro, unnamed, Extra]
    // gives "Pro + 1 more", and a list of only unnamed items is absent.
    const json* items = member(member(&row, "details"), "line_items");
    if (!items || !items->is_array()) return std::nullopt;
    QStringList names;
    for (const json& item : *items)
        if (const auto name = nonEmpty(member(member(&item, "product"), "name"))) names << *name;
    if (names.isEmpty()) return std::nullopt;
    if (names.size() == 1) return names.first();
    return names.first() + QStringLiteral(" + ") + QString::number(names.size() - 1) + QStringLiteral(" more");
}

// A blank name falls through to the email; with neither, the caller writes "A customer".
std::optional<QString> customerName(const json* customer) {
    if (auto name = nonEmpty(member(customer, "name"))) return name;
    return nonEmpty(member(customer, "email"));
}

// The totals' currency when they carry one, else the transaction's.
const json* currencyOf(const json* totals, const json* fallback) {
    // Once the totals carry currency_code at all, that value is used even when it is not text.
    // majorUnits then answers absent rather than borrowing the transaction's code.
    if (totals && totals->is_object() && totals->contains("currency_code")) return member(totals, "currency_code");
    return fallback;
}

} // namespace

PaddleWatcher::PaddleWatcher(Deliver deliver, Options options, QObject* parent)
    : Watcher(QStringLiteral("Paddle"), kInterval, parent), deliver_(std::move(deliver)), defaults_(options.defaults),
      timeoutMs_(options.timeoutMs), autostart_(options.autostart), refundNotes_(std::move(options.refundNotes)),
      onConnected_(std::move(options.onConnected)) {
    // A missing one of the pair is filled with the system source; with neither given, Watcher
    // keeps its own.
    if (options.clock || options.sleeper)
        setTimeSources(options.clock ? *options.clock : Clock::system(),
                       options.sleeper ? *options.sleeper : Sleeper::system());
    // The default reads the setting on every call, so a change takes effect on the next check
    // without a reload.
    if (!refundNotes_) refundNotes_ = [this] { return defaults().boolValue(RefundPrefs::key()); };
    // An explicit base in the options wins over the environment. A refused environment value sets
    // overrideRefused_, so base() answers none and every get throws before a request is made.
    if (options.base) {
        override_ = options.base;
    } else if (const QString text = qEnvironmentVariable("BONK_BELL_PADDLE_BASE"); !text.isEmpty()) {
        // A refused address carries no key anywhere, not even to Paddle itself.
        override_ = BaseAddress::checked(text, QStringLiteral("BONK_BELL_PADDLE_BASE"));
        overrideRefused_ = !override_;
    }
    key_ = Keychain::read(keychainAccount);
    // A connect with nothing completed yet stores 0: only an absent baseline is none.
    if (key_ && !defaults().hasStoredValue(kSince)) rebaseline();
    if (key_ && autostart_) startLoop();
}

// Cancels the token that customer lookups run under, so lookups still out end with the watcher.
PaddleWatcher::~PaddleWatcher() { lifetime_.cancel(); }

const QUrl& PaddleWatcher::liveBase() {
    static const QUrl url(QStringLiteral("https://api.paddle.com/"));
    return url;
}

const QUrl& PaddleWatcher::sandboxBase() {
    static const QUrl url(QStringLiteral("https://sandbox-api.paddle.com/"));
    return url;
}

Defaults& PaddleWatcher::defaults() const { return defaults_ ? *defaults_ : Defaults::standard(); }

// A refused override wins over everything. Without an override, the sandbox host is chosen by the
// key's prefix.
std::optional<QUrl> PaddleWatcher::base(const QString& key) const {
    if (overrideRefused_) return std::nullopt;
    if (override_) return override_;
    return key.startsWith(sandboxMarker) ? sandboxBase() : liveBase();
}

// The address and timeout are read before the first suspension. The key travels only as a Bearer
// Authorization header, next to the Paddle-Version header.
QCoro::Task<json> PaddleWatcher::get(QString path, QueryItems query, QString key, CancelToken token) const {
    const auto address = base(key);
    const int timeoutMs = timeoutMs_;
    if (!address)
        throw NetworkError(NetworkError::Kind::refusedAddress,
                           QStringLiteral("The address in BONK_BELL_PADDLE_BASE may not carry a key."));
    HeaderFields headers{{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + key},
                         {QStringLiteral("Paddle-Version"), apiVersion}};
    co_return co_await getJSON(*address, path, std::move(query), std::move(headers), token, timeoutMs);
}

// Returns the message to show, or none on success. Nothing is written until Paddle has accepted
// the key and listed transactions, and the stored state changes only through baselineThenKey.
QCoro::Task<std::optional<QString>> PaddleWatcher::connect(QString text) {
    const QString key = text.trimmed();
    // Only letters, digits and "_" follow the prefix: nothing else can reach a header.
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9_]{1,512}$"));
    if ((!key.startsWith(livePrefix) && !key.startsWith(sandboxPrefix)) || !form.match(key).hasMatch())
        co_return QStringLiteral("Paddle API keys start with ") + livePrefix + QStringLiteral(" (or ") + sandboxPrefix +
            QStringLiteral(" for a sandbox account). Paddle Classic accounts aren't supported yet.");
    setState(WatchState::connecting());
    // Detects the watcher being destroyed while the listing request is out; no member is touched
    // after that.
    QPointer<PaddleWatcher> self(this);
    std::optional<QString> failure;
    // The completed transactions Paddle lists now are the new key's baseline.
    json listed;
    try {
        listed = co_await get(QStringLiteral("transactions"), baselineQuery(), key, CancelToken());
    } catch (const APIError& e) {
        failure = e.status == 401 || e.status == 403
                      ? QStringLiteral("Paddle didn't accept this key. Check it has Transactions: Read and hasn't "
                                       "expired or been revoked.")
                      : QStringLiteral("Paddle said: ") + e.message;
    } catch (const std::exception& e) {
        failure = QStringLiteral("Couldn't reach Paddle: ") + QString::fromUtf8(e.what());
    }
    if (!self) co_return QStringLiteral("Connection cancelled.");
    if (failure) {
        // The old key, if any, stays live and is still being watched; the settings were not
        // touched.
        setState(key_ ? WatchState::watching() : WatchState::off());
        co_return failure;
    }
    // The lambdas run synchronously inside the call, which is why capturing `listed` and `key` by
    // reference is enough. If the reply has no data array, baselineOf answers none and
    // takeBaseline only marks the baseline due.
    const bool saved = ConnectionSwitch::baselineThenKey(
        defaults(), QStringLiteral("paddle"), baselineKeys(), [this, &listed] { takeBaseline(baselineOf(listed)); },
        [&key] { return Keychain::save(key, keychainAccount); });
    if (!saved) {
        setState(WatchState::off());
        co_return QStringLiteral("Couldn't save the key to your keychain.");
    }
    // onConnected runs only when there was no key before, so replacing a key does not count as a
    // new connection.
    const bool wasConnected = key_.has_value();
    key_ = key;
    log(QStringLiteral("paddle: connected (") +
        (key.startsWith(sandboxMarker) ? QStringLiteral("sandbox") : QStringLiteral("live")) + QLatin1Char(')'));
    startLoop();
    if (!wasConnected && onConnected_) onConnected_();
    co_return std::nullopt;
}

void PaddleWatcher::reload() {
    key_ = Keychain::read(keychainAccount);
    followConnection(key_.has_value());
}

// Only the key and the state go; the baseline settings stay, and the next connect overwrites them.
void PaddleWatcher::disconnect() {
    stopLoop();
    Keychain::remove(keychainAccount);
    key_.reset();
    setState(WatchState::off());
    setLastChecked(std::nullopt);
    log(QStringLiteral("paddle: disconnected"));
}

// RefundMemory's key is included because writeBaseline resets that memory.
QStringList PaddleWatcher::baselineKeys() {
    return {kSince, kCursor, kSeen, kBehind, kBaselineDue, RefundMemory::key()};
}

void PaddleWatcher::rebaseline() { takeBaseline(std::nullopt); }

// Newest first, one page: the most recent completed transactions make up the baseline.
QueryItems PaddleWatcher::baselineQuery() {
    return {{QStringLiteral("status"), QStringLiteral("completed")},
            {QStringLiteral("order_by"), QStringLiteral("updated_at[DESC]")},
            {QStringLiteral("per_page"), QString::number(pageSize)}};
}

// `since` becomes the newest updated_at among the first pageSize rows, including rows skipped
// below. For example, rows updated at 100 and 250 give 250, and rows without one leave it at 0.
// Only completed rows with a plain id and a billed time enter `seen`.
std::optional<PaddleWatcher::Baseline> PaddleWatcher::baselineOf(const json& reply) {
    const json* data = member(&reply, "data");
    if (!data || !data->is_array()) return std::nullopt;
    Baseline b;
    const std::size_t count = std::min(data->size(), std::size_t(pageSize));
    for (std::size_t i = 0; i < count; ++i) {
        const json& row = (*data)[i];
        if (const auto updated = instant(member(&row, "updated_at")); updated && *updated > b.since) b.since = *updated;
        const json* id = member(&row, "id");
        const json* status = member(&row, "status");
        const auto at = billed(row);
        if (!id || !id->is_string() || !isPlainID(QString::fromStdString(id->get<std::string>())) || !status ||
            *status != "completed" || !at)
            continue;
        b.seen[id->get<std::string>()] = *at;
    }
    return b;
}

// Bumping baseline_ makes every Connection taken before this answer null from current().
void PaddleWatcher::takeBaseline(const std::optional<Baseline>& baseline) {
    Watcher::rebaseline(); // retires checks in flight
    ++baseline_;           // and the notes they were describing
    writeBaseline(defaults(), baseline);
}

// With a baseline, since and cursor both move to its newest update. Without one, only the due flag
// is set, and since, cursor and seen stay as they were. Both paths clear behind and the Paddle
// refund memory.
void PaddleWatcher::writeBaseline(Defaults& d, const std::optional<Baseline>& baseline) {
    if (baseline) {
        d.setDouble(kSince, baseline->since);
        d.setDouble(kCursor, baseline->since);
        // The ids already seen stay: the new list may hold sales that were announced.
        json kept = json::object();
        if (const auto stored = d.dictionaryValue(kSeen); stored && stored->is_object()) kept = *stored;
        for (const auto& [id, at] : baseline->seen.items()) kept[id] = at;
        d.set(kSeen, kept);
        d.remove(kBaselineDue);
    } else {
        d.setBool(kBaselineDue, true);
    }
    d.setBool(kBehind, false);
    RefundMemory::resetPaddle(d);
}

bool PaddleWatcher::baselineDue() const { return defaults().boolValue(kBaselineDue); }

// Falls back to since when no cursor is stored or the stored value is not a number.
double PaddleWatcher::cursor() const {
    const auto stored = defaults().storedObject(kCursor);
    if (stored && stored->is_number()) return stored->get<double>();
    return defaults().doubleValue(kSince);
}

// A single non-number value discards the whole map. pollOnce relies on this when it calls
// get<double>() on every entry.
json PaddleWatcher::seen() const {
    const auto stored = defaults().dictionaryValue(kSeen);
    if (!stored || !stored->is_object()) return json::object();
    for (const auto& [id, at] : stored->items())
        if (!at.is_number()) return json::object();
    return *stored;
}

bool PaddleWatcher::behind() const { return defaults().boolValue(kBehind); }

void PaddleWatcher::storeSeen(const json& seen) { defaults().set(kSeen, seen); }

// Floors to whole milliseconds, so an updated_at[GTE] query never starts after `instant`. If the
// formatted text reads back later than `instant`, one millisecond is taken off. For example,
// 12.3456 formats as 12.345.
QString PaddleWatcher::timestamp(double instant) {
    const double ms = std::floor(instant * 1000);
    QString text = Rfc3339::formatFractional(Instant::fromUnix(ms / 1000));
    const json back(text.toStdString());
    if (const auto read = PaddleWatcher::instant(&back); read && *read > instant)
        text = Rfc3339::formatFractional(Instant::fromUnix(ms / 1000 - 0.001));
    return text;
}

// The first ".digits" run is cut out and added back as a fraction after Rfc3339::parse reads the
// rest. For example, a time ending ".123456Z" gives the whole seconds plus 0.123456.
std::optional<double> PaddleWatcher::instant(const json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    QString text = QString::fromStdString(value->get<std::string>());
    static const QRegularExpression fractionForm(QStringLiteral("\\.\\d+"));
    double fraction = 0;
    if (const auto m = fractionForm.match(text); m.hasMatch()) {
        bool ok = false;
        fraction = QLocale::c().toDouble(QLatin1Char('0') + m.captured(), &ok);
        if (!ok) fraction = 0;
        text.remove(m.capturedStart(), m.capturedLength());
    }
    const auto at = Rfc3339::parse(text);
    if (!at) return std::nullopt;
    return at->unix() + fraction;
}

std::optional<double> PaddleWatcher::billed(const json& row) {
    if (auto at = instant(member(&row, "billed_at"))) return at;
    return instant(member(&row, "created_at"));
}

// Unlike wholeNumber, this accepts fractions and negatives; callers use it to test presence and
// sign.
std::optional<double> PaddleWatcher::minor(const json* value) {
    if (!value) return std::nullopt;
    if (value->is_number()) return value->get<double>();
    if (!value->is_string()) return std::nullopt;
    bool ok = false;
    const double v = QLocale::c().toDouble(QString::fromStdString(value->get<std::string>()), &ok);
    if (!ok) return std::nullopt;
    return v;
}

// The newest captured_at among payments whose status is "captured". Without one, the billed time
// is used.
std::optional<double> PaddleWatcher::taken(const json& row) {
    std::optional<double> newest;
    if (const json* payments = member(&row, "payments"); payments && payments->is_array())
        for (const json& p : *payments) {
            const json* status = member(&p, "status");
            if (!status || *status != "captured") continue;
            if (const auto at = instant(member(&p, "captured_at")); at && (!newest || *at > *newest)) newest = at;
        }
    return newest ? newest : billed(row);
}

// Four tests must pass. The row must be completed. It must be billed within `memory` of now, which
// keeps ids pruned from `seen` from being announced again. The money must be taken no earlier than
// clockSlack before the baseline. The grand total must be above zero.
bool PaddleWatcher::isNewSale(const json& row, double since, double now) {
    const json* status = member(&row, "status");
    if (!status || *status != "completed") return false;
    const auto b = billed(row);
    if (!b || *b < now - memory) return false;
    // Completed after the baseline: the money was taken after it, or within
    // the slack before it (a payment is captured a moment before its
    // transaction completes). Both times are Paddle's; what the baseline
    // listed as completed is seen already.
    if (const auto t = taken(row); !t || *t < since - clockSlack) return false;
    const auto total = minor(member(member(member(&row, "details"), "totals"), "grand_total"));
    return total && *total > 0;
}

// Without a boolean has_more, a full page is taken to mean that more may follow.
bool PaddleWatcher::hasMore(const json& reply, qsizetype rows) {
    const json* more = member(member(member(&reply, "meta"), "pagination"), "has_more");
    if (more && more->is_boolean()) return more->get<bool>();
    return rows >= pageSize;
}

// Only when has_more is exactly true and `next` is a strict URL with a query. Items are fully
// decoded, and a repeated name keeps its last value.
std::optional<QueryItems> PaddleWatcher::nextQuery(const json& reply) {
    const json* pagination = member(member(&reply, "meta"), "pagination");
    const json* more = member(pagination, "has_more");
    const json* next = member(pagination, "next");
    if (!more || *more != true || !next || !next->is_string()) return std::nullopt;
    const QUrl url(QString::fromStdString(next->get<std::string>()), QUrl::StrictMode);
    if (!url.isValid() || !url.hasQuery()) return std::nullopt;
    QueryItems items;
    for (const auto& [name, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) items[name] = value;
    if (items.empty()) return std::nullopt;
    return items;
}

// For example, 12.3456 gives (12345 + 1.5) / 1000 = 12.3465, which timestamp floors to 12.346, the
// next millisecond. The extra half keeps the floor from landing one millisecond early.
double PaddleWatcher::nextMillisecond(double instant) { return (std::floor(instant * 1000) + 1.5) / 1000; }

QueryItems PaddleWatcher::pageQuery(double start) {
    return {{QStringLiteral("status"), QStringLiteral("completed")},
            {QStringLiteral("updated_at[GTE]"), timestamp(start)},
            {QStringLiteral("order_by"), QStringLiteral("updated_at[ASC]")},
            {QStringLiteral("per_page"), QString::number(pageSize)}};
}

// With nothing more to read, the paging is returned unchanged with the default kind. A page wholly
// before the starting cursor counts as a stall, and after overlapPages stalls the query jumps to
// cursor0. Otherwise the query restarts at the page's newest update when that moved past start.
// For example, with start 100, cursor0 130 and a page up to 120, the next query starts at 120.
PaddleWatcher::PageStep PaddleWatcher::step(const Paging& paging, const json& reply, qsizetype rows,
                                            std::optional<double> pageMax) {
    PageStep out;
    out.next = paging;
    if (!hasMore(reply, rows)) return out;
    std::optional<double> start;
    if (pageMax) {
        if (*pageMax < paging.cursor0) {
            ++out.next.stalls;
            if (out.next.stalls >= overlapPages) start = paging.cursor0;
        }
        if (!start && *pageMax > paging.start) start = *pageMax;
    }
    // `pages` counts the pages already read, so this page is the last a check may read.
    const bool last = paging.pages == maxPagesPerCheck - 1;
    // The page did not move past start: every row shares that updated_at, or none has one.
    // Paddle's next link is followed, and without one a millisecond is skipped, losing any unread
    // rows at that instant.
    if (!start) {
        if (const auto next = nextQuery(reply)) {
            for (const auto& [name, value] : *next) out.next.query[name] = value;
            out.kind = last ? PageStep::Kind::behind : PageStep::Kind::read;
            if (!last) ++out.next.pages;
            return out;
        }
        out.skipped = true;
        start = nextMillisecond(paging.start);
    }
    out.next.query = pageQuery(*start);
    // A behind check stops here. The next check restarts from the stored cursor, with no overlap.
    if (last) {
        out.kind = PageStep::Kind::behind;
        return out;
    }
    out.kind = PageStep::Kind::read;
    out.next.start = *start;
    ++out.next.pages;
    return out;
}

// Key and baseline_ must both be unchanged, so a disconnect, a new key or a rebaseline since the
// Connection was taken makes it answer null.
PaddleWatcher* PaddleWatcher::Connection::current() const {
    return watcher && watcher->key_ == key && watcher->baseline_ == baseline ? watcher.data() : nullptr;
}

PaddleWatcher::Connection PaddleWatcher::connection(const QString& key) {
    return Connection{QPointer<PaddleWatcher>(this), key, baseline_};
}

// Liveness is the scope's. The key must also match, so a reconnect with another key drops the
// check.
PaddleWatcher* PaddleWatcher::currentFor(const PollScope& scope, const QString& key) {
    if (!scope.current()) return nullptr;
    auto* self = static_cast<PaddleWatcher*>(scope.watcher());
    return self->key_ == key ? self : nullptr;
}

// Errors that are not API errors, and 429, count as unreachable. 401 and 403 reject the key with
// kRefusedKey, and any other status rejects with Paddle's message. A stale check reports nothing.
void PaddleWatcher::failed(const PollScope& scope, const QString& key, const std::exception& error) {
    PaddleWatcher* w = currentFor(scope, key);
    if (!w) return;
    const auto* api = dynamic_cast<const APIError*>(&error);
    if (!api)
        w->markUnreachable(error);
    else if (api->status == 429)
        w->markUnreachable(ServerError(429));
    else if (api->status == 401 || api->status == 403)
        w->markRejected(kRefusedKey);
    else
        w->markRejected(QStringLiteral("Paddle said: ") + api->message);
}

// Requires at least one character after "ctm_".
bool PaddleWatcher::isCustomerID(const QString& id) {
    return id.startsWith(QLatin1String("ctm_")) && id.size() > 4 && isPlainID(id);
}

// Runs under lifetime_, so destroying the watcher cancels the lookup, and every failure reads as
// no customer.
QCoro::Task<std::optional<json>> PaddleWatcher::customer(std::optional<QString> customerID, Connection connection) {
    PaddleWatcher* self = connection.current();
    if (!self || !customerID || !isCustomerID(*customerID)) co_return std::nullopt;
    try {
        QueryItems none;
        json reply = co_await self->get(QStringLiteral("customers/") + pathSegment(*customerID), std::move(none),
                                        connection.key, self->lifetime_);
        if (const json* data = member(&reply, "data"); data && data->is_object()) co_return *data;
    } catch (const std::exception&) {
        // A failed lookup never fails a note: it says "A customer".
    }
    co_return std::nullopt;
}

// Tries the payout earnings (in the payout's own currency) first, then the totals' earnings, then
// the grand total, each with currencyOf's fallback. The first that reads as money wins.
std::optional<std::pair<double, QString>> PaddleWatcher::figures(const json* details, const json* fallback) {
    const json* totals = member(details, "totals");
    const json* payout = member(details, "payout_totals");
    if (totals && !totals->is_object()) totals = nullptr;
    if (payout && !payout->is_object()) payout = nullptr;
    if (payout && minor(member(payout, "earnings")) && payout->contains("currency_code"))
        if (auto m = MoneyScale::majorUnits(member(payout, "earnings"), member(payout, "currency_code"))) return m;
    const json* currency = currencyOf(totals, fallback);
    if (minor(member(totals, "earnings")))
        if (auto m = MoneyScale::majorUnits(member(totals, "earnings"), currency)) return m;
    return MoneyScale::majorUnits(member(totals, "grand_total"), currency);
}

// Follows the same order as figures. Earnings get " to you" and the grand total does not, so the
// detail shows whether fees were taken off.
std::optional<QString> PaddleWatcher::money(const json* details, const json* fallback) {
    const json* totals = member(details, "totals");
    const json* payout = member(details, "payout_totals");
    if (totals && !totals->is_object()) totals = nullptr;
    if (payout && !payout->is_object()) payout = nullptr;
    const QString toYou = QStringLiteral(" to you");
    if (minor(member(payout, "earnings")))
        if (auto t = MoneyScale::amountText(member(payout, "earnings"), member(payout, "currency_code"))) return *t + toYou;
    const json* currency = currencyOf(totals, fallback);
    if (minor(member(totals, "earnings")))
        if (auto t = MoneyScale::amountText(member(totals, "earnings"), currency)) return *t + toYou;
    if (minor(member(totals, "grand_total"))) return MoneyScale::amountText(member(totals, "grand_total"), currency);
    return std::nullopt;
}

MonkeyEvent PaddleWatcher::event(const json& row, const json* customer, bool sandbox) {
    QString kind = QStringLiteral("sale");
    QString headline = QStringLiteral("New sale!");
    const json* origin = member(&row, "origin");
    // The kind stays "sale" for every origin but recurring renewals. For example, a web or API
    // origin with a subscription_id becomes "New subscriber!", and any other origin keeps "New
    // sale!".
    if (origin && *origin == "subscription_recurring") {
        kind = QStringLiteral("renewal");
        headline = QStringLiteral("Renewal!");
    } else if (origin && *origin == "subscription_update") {
        headline = QStringLiteral("Upgrade!");
    } else if (origin && (*origin == "web" || *origin == "api") && nonEmpty(member(&row, "subscription_id"))) {
        headline = QStringLiteral("New subscriber!");
    }
    MonkeyEvent::NowOptions o;
    o.who = customerName(customer).value_or(QStringLiteral("A customer"));
    const json* details = member(&row, "details");
    const json* fallback = member(&row, "currency_code");
    if (const auto f = figures(details, fallback)) {
        o.amount = f->first;
        o.currency = f->second;
    }
    QStringList parts;
    if (const auto m = money(details, fallback)) parts << *m;
    if (const auto items = itemText(row)) parts << *items;
    // Money and items joined, either missing; with neither, the detail is empty.
    o.detail = parts.join(kSeparator);
    o.test = sandbox;
    o.source = QStringLiteral("paddle");
    if (const json* id = member(&row, "id"); id && id->is_string()) o.externalID = QString::fromStdString(id->get<std::string>());
    return MonkeyEvent::now(kind, headline, o);
}

// The grand total is rounded to whole minor units; a value outside the 64-bit range leaves
// amountMinor absent. The currency comes from the totals when it is text, otherwise from the
// transaction.
PaddlePastDueView PaddleWatcher::pastDueView(const json& row, bool sandbox) {
    PaddlePastDueView v;
    // Ids become memory entries and event ids: only Paddle's plain form counts.
    if (const json* id = member(&row, "id"); id && id->is_string()) {
        const QString text = QString::fromStdString(id->get<std::string>());
        if (isPlainID(text)) v.id = text;
    }
    if (const json* status = member(&row, "status"); status && status->is_string())
        v.status = QString::fromStdString(status->get<std::string>());
    const json* totals = member(member(&row, "details"), "totals");
    if (const auto total = minor(member(totals, "grand_total"))) v.amountMinor = int64Of(std::round(*total));
    const json* currency = member(totals, "currency_code");
    if (!currency || !currency->is_string()) currency = member(&row, "currency_code");
    if (currency && currency->is_string()) v.currency = QString::fromStdString(currency->get<std::string>());
    v.who = QStringLiteral("A customer");
    v.what = itemText(row);
    v.test = sandbox;
    return v;
}

// Reads one page of past-due transactions newest first. RefundWatch rules which of them become
// notes; customers are looked up for those notes, and then memory, save and delivery happen in one
// step.
QCoro::Task<> PaddleWatcher::notePastDue(Connection connection, PollScope scope) {
    PaddleWatcher* self = connection.current();
    if (!self || !scope.current() || !self->refundNotes_()) co_return;
    const QString key = connection.key;
    json reply;
    QueryItems query{{QStringLiteral("status"), QStringLiteral("past_due")},
                     {QStringLiteral("order_by"), QStringLiteral("updated_at[DESC]")},
                     {QStringLiteral("per_page"), QString::number(pageSize)}};
    try {
        // A reload cancels this request with the loop: nothing was read, so
        // nothing is kept, and the next check asks again.
        reply = co_await self->get(QStringLiteral("transactions"), std::move(query), key, scope.token());
    } catch (const APIError& e) {
        self = connection.current();
        // Logged only while pastDueBlocked_ is still unset, so a key without that permission is
        // reported once.
        if (self && (e.status == 401 || e.status == 403) && !self->pastDueBlocked_) {
            self->pastDueBlocked_ = true;
            log(QStringLiteral("paddle: past-due payments aren't readable with this key, so those notes stay off. "
                               "Sales are unaffected."));
        }
        co_return;
    } catch (const std::exception&) {
        co_return;
    }
    // A disconnect, a new key or a reconnect while the request was out: the
    // reply belongs to the old connection and leaves no trace.
    self = connection.current();
    if (!self || !self->refundNotes_()) co_return;

    const bool sandbox = key.startsWith(sandboxMarker);
    QList<PaddlePastDueView> views;
    std::map<QString, QString> customers;
    if (const json* data = member(&reply, "data"); data && data->is_array()) {
        // Capped at pageSize rows, and non-object rows are skipped. Only rows whose id passed
        // isPlainID get a customer mapping.
        const std::size_t count = std::min(data->size(), std::size_t(pageSize));
        for (std::size_t i = 0; i < count; ++i) {
            const json& row = (*data)[i];
            if (!row.is_object()) continue;
            views.append(pastDueView(row, sandbox));
            const auto customerID = member(&row, "customer_id");
            if (!views.last().id.isEmpty() && customerID && customerID->is_string())
                customers[views.last().id] = QString::fromStdString(customerID->get<std::string>());
        }
    }
    // Releases the reply before the customer lookups suspend.
    reply = json();
    // For example, "paddle:txn_1#missed" gives "txn_1", the key into `customers`.
    auto transactionOf = [](QString factID) {
        return factID.remove(QStringLiteral("paddle:")).remove(QStringLiteral("#missed"));
    };

    // The customers of the notes this reply gives, looked up before anything is
    // kept: the memory is saved only in the step that delivers its notes.
    RefundMemory preview = RefundMemory::load(self->defaults());
    std::map<QString, QString> who;
    for (const RefundFact& fact : RefundWatch::paddle(views, preview)) {
        const QString transaction = transactionOf(fact.id);
        const auto it = customers.find(transaction);
        if (it == customers.end()) continue;
        const auto found = co_await customer(it->second, connection);
        if (auto name = customerName(found ? &*found : nullptr)) who[transaction] = *name;
    }
    self = connection.current();
    if (!self || !self->refundNotes_()) co_return;

    // Load, rule, save and deliver with no await in between: the record is
    // shared with the legacy Stripe account and with a check that a reload
    // started meanwhile, so each fact is noted once.
    RefundMemory memory = RefundMemory::load(self->defaults());
    const QList<RefundFact> facts = RefundWatch::paddle(views, memory);
    RefundMemory::save(memory, self->defaults());
    const Deliver deliver = self->deliver_; // the watcher may go with a note
    const Clock& clock = self->clock();
    for (RefundFact fact : facts) {
        if (const auto it = who.find(transactionOf(fact.id)); it != who.end()) fact.who = it->second;
        if (deliver) deliver(StripeWatcher::event(fact, QStringLiteral("paddle"), clock));
    }
}

// An optional baseline listing comes first, then pages read until step() says done or behind.
// Past-due notes follow, then the behind flag is stored and old seen ids are pruned. Every await
// is followed by a fresh currentFor or Connection check.
QCoro::Task<> PaddleWatcher::pollOnce() {
    if (!key_) {
        if (state() != WatchState::off()) setState(WatchState::off());
        co_return;
    }
    const PollScope scope = pollScope();
    const QString key = *key_;
    const Connection connection = this->connection(key);
    const bool sandbox = key.startsWith(sandboxMarker);
    PaddleWatcher* self = this;
    // Set by a connect whose listing held no data array, or by rebaseline.
    if (baselineDue()) {
        // What Paddle lists as completed now is from before: seen, never
        // announced. The reading below then starts from its newest update.
        json listed;
        try {
            listed = co_await self->get(QStringLiteral("transactions"), baselineQuery(), key, scope.token());
        } catch (const std::exception& e) {
            failed(scope, key, e);
            co_return;
        }
        self = currentFor(scope, key);
        if (!self) co_return;
        const auto baseline = baselineOf(listed);
        if (!baseline) co_return; // still due: the next check asks again
        writeBaseline(self->defaults(), baseline);
    }
    json seen = self->seen();
    bool behind = self->behind();
    Paging paging;
    paging.cursor0 = self->cursor();
    // Nothing was completed before the baseline (0): read from the start of time.
    paging.start = std::max(0.0, behind ? paging.cursor0 : paging.cursor0 - overlap);
    paging.query = pageQuery(paging.start);

    for (;;) {
        json reply;
        try {
            reply = co_await self->get(QStringLiteral("transactions"), paging.query, key, scope.token());
        } catch (const std::exception& e) {
            failed(scope, key, e);
            co_return;
        }
        self = currentFor(scope, key);
        if (!self) co_return;

        const json* data = member(&reply, "data");
        // A missing data array reads as zero rows, so hasMore depends on has_more alone.
        const qsizetype rows = data && data->is_array() ? qsizetype(data->size()) : 0;
        const double arrived = now(self->clock());
        // Read per page, since another check may have rebaselined in between.
        const double since = self->defaults().doubleValue(kSince);
        QList<json> fresh;
        std::optional<double> pageMax;
        // pageMax covers every object row, already seen or not, so the cursor and step() still
        // move past pages of old sales.
        for (qsizetype i = 0; i < rows; ++i) {
            const json& row = (*data)[std::size_t(i)];
            if (!row.is_object()) continue;
            if (const auto updated = instant(member(&row, "updated_at")); updated && (!pageMax || *updated > *pageMax))
                pageMax = updated;
            const json* id = member(&row, "id");
            if (!id || !id->is_string() || seen.contains(id->get<std::string>())) continue;
            if (!isPlainID(QString::fromStdString(id->get<std::string>()))) continue;
            if (!isNewSale(row, since, arrived)) continue;
            // Marks the id in the local copy, so a row repeated in the same check is not queued
            // twice.
            seen[id->get<std::string>()] = *billed(row);
            fresh.append(row);
        }
        QList<MonkeyEvent> notes;
        for (const json& row : fresh) {
            const json* customerID = member(&row, "customer_id");
            std::optional<QString> id;
            if (customerID && customerID->is_string()) id = QString::fromStdString(customerID->get<std::string>());
            // Each note waits for its customer lookup; the notes are built before anything is
            // stored.
            const auto found = co_await customer(id, connection);
            notes.append(event(row, found ? &*found : nullptr, sandbox));
        }
        if (!fresh.isEmpty()) {
            // Only needed after the lookups' awaits; with no fresh rows, the check made after the
            // page still holds.
            self = connection.current();
            if (!self) co_return; // nothing stored: the next check reads these sales again
        }
        // The ids, then the cursor, then the notes, with no await in between:
        // an id is never stored for a note that did not go out, and the cursor
        // never passes a sale that was not announced. Another check (a reload
        // started one) may have announced some of them meanwhile.
        json stored = self->seen();
        QList<MonkeyEvent> out;
        for (qsizetype i = 0; i < fresh.size(); ++i) {
            // Every fresh row passed the string-id test, so at() finds its id.
            const std::string id = fresh[i].at("id").get<std::string>();
            if (stored.contains(id)) continue;
            stored[id] = *billed(fresh[i]);
            out.append(notes[i]);
        }
        if (!out.isEmpty()) self->storeSeen(stored);
        // The cursor only moves forward, even if this page's newest update is older than one
        // stored by another check.
        if (pageMax && *pageMax > self->cursor()) self->defaults().setDouble(kCursor, *pageMax);
        const Deliver deliver = self->deliver_; // the watcher may go with a note
        for (const MonkeyEvent& e : out)
            if (deliver) deliver(e);
        self = currentFor(scope, key);
        if (!self) co_return;
        const PageStep next = step(paging, reply, rows, pageMax);
        // The log names the instant whose rows were left unread.
        if (next.skipped)
            log(QStringLiteral("paddle: over ") + QString::number(pageSize) + QStringLiteral(" changes inside ") +
                timestamp(paging.start) + QStringLiteral(" and no next link; skipping past it"));
        if (next.kind == PageStep::Kind::done) {
            behind = false;
            break;
        }
        if (next.kind == PageStep::Kind::behind) {
            behind = true;
            break;
        }
        paging = next.next;
    }

    co_await notePastDue(connection, scope);
    self = currentFor(scope, key);
    if (!self) co_return;
    // Written only after the loop finishes, so a check that ends early leaves the previous flag.
    self->defaults().setBool(kBehind, behind);
    // Entries billed before the memory window are dropped. isNewSale already refuses such rows, so
    // none of them can be announced again.
    const double cutoff = now(self->clock()) - memory;
    json kept = json::object();
    bool dropped = false;
    seen = self->seen(); // with what other checks stored meanwhile
    for (const auto& [id, at] : seen.items()) {
        if (at.get<double>() < cutoff)
            dropped = true;
        else
            kept[id] = at;
    }
    if (dropped) self->storeSeen(kept);
    self->markOK();
}
