/*
 * Polls one RevenueCat project for the current UTC day's revenue and its active-subscription
 * count, and turns growth of the day's revenue into one aggregate sale note. The helpers in the
 * anonymous namespace build authorized requests from an Access copy, so these coroutines never
 * reach into the watcher after an await. check() uses them to test a key during connect().
 * connect() writes the project and the day's figures to Defaults as a baseline before saving the
 * key, and pollOnce() compares fresh figures with that stored baseline. Every change of connection
 * raises connectionGeneration_, and currentFor() is asked again after each await, so outdated work
 * stops without writing anything.
 */
#include "providers/revenuecat/RevenueCatWatcher.h"

#include <cmath>

#include <QPointer>
#include <QRegularExpression>

#include "base/Clock.h"
#include "base/FormatMoney.h"
#include "base/Log.h"
#include "base/Sleeper.h"
#include "net/ApiSession.h"
#include "net/BaseAddress.h"
#include "platform/Defaults.h"
#include "platform/Keychain.h"
#include "providers/ConnectionSwitch.h"
#include "providers/ProviderValues.h"

using nlohmann::json;

namespace {

// Seconds between polls, handed to Watcher; kDay is one day in seconds, subtracted from now to
// name yesterday's UTC day.
constexpr double kInterval = 60;
constexpr double kDay = 86400;
// Revenue is compared in cents: a difference of doubles such as 10.01 - 10.00
// lands a hair below 0.01.
constexpr double kSmallestGrowth = 0.01 - 1e-9;
// The environment variable that may replace publicBase(), read through
// BaseAddress::fromEnvironment.
const char* const kBaseVariable = "BONK_BELL_RC_BASE";

// Where requests go and how long they may take, copied into each request so
// that none touches the watcher after an await.
struct Access {
    // Empty when the environment address was refused; request() then throws rather than send a key
    // anywhere.
    std::optional<QUrl> base;
    int timeoutMs = 20000;
};

// Sends one GET with the key as a Bearer token; with no base it throws a refusedAddress
// NetworkError before any header is built.
QCoro::Task<json> request(Access access, QString path, QueryItems query, QString key, CancelToken token) {
    if (!access.base)
        throw NetworkError(NetworkError::Kind::refusedAddress,
                           QStringLiteral("The address in BONK_BELL_RC_BASE may not carry a key."));
    HeaderFields headers{{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + key}};
    co_return co_await getJSON(*access.base, std::move(path), std::move(query), std::move(headers), token,
                               access.timeoutMs);
}

// The project id goes through pathSegment before the fixed rest is appended, e.g. "abc" with
// "/metrics/overview" gives "v2/projects/abc/metrics/overview" when pathSegment leaves it
// unchanged.
QString projectPath(const QString& project, const char* rest) {
    return QStringLiteral("v2/projects/") + pathSegment(project) + QLatin1String(rest);
}

QCoro::Task<std::pair<double, QString>> revenueOn(Access access, QString day, QString project, QString key,
                                                  CancelToken token) {
    // Start and end are the same day, so the reply covers that one UTC day; revenueOf gives 0 and
    // USD for anything it can't read.
    QueryItems query{{QStringLiteral("start_date"), day},
                     {QStringLiteral("end_date"), day},
                     {QStringLiteral("revenue_type"), QStringLiteral("revenue")}};
    const json reply = co_await request(std::move(access), projectPath(project, "/metrics/revenue"), std::move(query),
                                        std::move(key), std::move(token));
    co_return RevenueCatWatcher::revenueOf(reply);
}

QCoro::Task<double> subscriptionsOf(Access access, QString project, QString key, CancelToken token) {
    // The overview takes no query; activeSubscriptionsOf picks the active_subscriptions figure out
    // of its metrics list.
    QueryItems none;
    const json reply = co_await request(std::move(access), projectPath(project, "/metrics/overview"), std::move(none),
                                        std::move(key), std::move(token));
    co_return RevenueCatWatcher::activeSubscriptionsOf(reply);
}

// What a key check found.
struct Checked {
    // When set, connect() stores nothing and shows this sentence; the figures may then be partly
    // filled.
    std::optional<QString> failure;
    QString project;
    QString day;
    double revenue = 0;
    double subscriptions = 0;
};

// Finds the project when none is given and reads both figures of `day`;
// touches nothing of the watcher.
QCoro::Task<Checked> check(Access access, QString key, QString project, QString day, bool askedForList) {
    Checked out;
    out.day = day;
    try {
        if (project.isEmpty()) {
            QueryItems none;
            const json reply =
                co_await request(access, QStringLiteral("v2/projects"), std::move(none), key, CancelToken());
            const QStringList ids = RevenueCatWatcher::projectIDsOf(reply);
            // Both no projects and several projects are ambiguous, so the user is asked for the
            // id, with the dashboard host in the hint, instead of picking one.
            if (ids.size() != 1) {
                out.failure = QStringLiteral("Enter your project ID. It's in the RevenueCat dashboard address: ") +
                              RevenueCatWatcher::dashboardURL().host() + QStringLiteral("/projects/<this part>/\u2026");
                co_return out;
            }
            project = ids.first();
        }
        out.project = project;
        // The currency is dropped here; only the amount becomes the baseline.
        const auto [revenue, currency] = co_await revenueOn(access, day, project, key, CancelToken());
        out.revenue = revenue;
        out.subscriptions = co_await subscriptionsOf(access, project, key, CancelToken());
    } catch (const APIError& e) {
        out.failure = RevenueCatWatcher::explain(e, askedForList);
    } catch (const std::exception& e) {
        out.failure = QStringLiteral("Couldn't reach RevenueCat: ") + QString::fromUtf8(e.what());
    }
    co_return out;
}

// True for empty text and for text of only spaces and tabs; connect() uses it to learn whether the
// project field was left blank, and therefore whether the project list was asked for.
bool onlyBlanks(const QString& text) {
    for (QChar c : text)
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t')) return false;
    return true;
}

} // namespace

// What a poll started from.
struct RevenueCatWatcher::Snapshot {
    PollScope scope;
    QString key;
    QString project;
    // connectionGeneration_ when the poll began; currentFor compares it after every await.
    quint64 generation;
};

// A function-local static, built once on first use and shared by every caller.
const QUrl& RevenueCatWatcher::publicBase() {
    static const QUrl url(QStringLiteral("https://api.revenuecat.com/"));
    return url;
}

const QUrl& RevenueCatWatcher::dashboardURL() {
    static const QUrl url(QStringLiteral("https://app.revenuecat.com/"));
    return url;
}

std::optional<QUrl> RevenueCatWatcher::baseFromEnvironment() {
    return BaseAddress::fromEnvironment(kBaseVariable, publicBase());
}

RevenueCatWatcher::RevenueCatWatcher(Deliver deliver, Options options, QObject* parent)
    : Watcher(QStringLiteral("RevenueCat"), kInterval, parent), deliver_(std::move(deliver)),
      defaults_(options.defaults), timeoutMs_(options.timeoutMs), autostart_(options.autostart),
      onConnected_(std::move(options.onConnected)) {
    // Time sources are replaced only when a test supplies a clock or a sleeper; the missing one of
    // the pair falls back to the system one.
    if (options.clock || options.sleeper)
        setTimeSources(options.clock ? *options.clock : Clock::system(),
                       options.sleeper ? *options.sleeper : Sleeper::system());
    // Read (and a refused address logged) once; a refused one sends nothing anywhere.
    base_ = baseFromEnvironment();
    // A key already in the keychain starts polling at once, unless autostart is off.
    key_ = Keychain::read(keychainAccount);
    if (key_ && autostart_) startLoop();
}

RevenueCatWatcher::~RevenueCatWatcher() = default;

// Falls back to Defaults::standard() when the options gave no store.
Defaults& RevenueCatWatcher::defaults() const { return defaults_ ? *defaults_ : Defaults::standard(); }

QString RevenueCatWatcher::project() const { return defaults().stringValue(projectKey).value_or(QString()); }

void RevenueCatWatcher::setProject(const QString& project) { defaults().setString(projectKey, project); }

// Cuts the RFC 3339 text after ten characters, leaving only its date part.
QString RevenueCatWatcher::utcDay(Instant at) { return Rfc3339::format(at).left(10); }

QString RevenueCatWatcher::explain(const APIError& error, bool askedForProjectList) {
    switch (error.status) {
    case 401:
        return QStringLiteral("RevenueCat didn't accept this key. Check it's a V2 secret key that hasn't been deleted.");
    case 403:
        return askedForProjectList
                   ? QStringLiteral("This key can't list projects. Enter your project ID instead (from the dashboard "
                                    "address).")
                   : QStringLiteral("This key needs the \"Charts & metrics \u2192 overview: Read\" permission.");
    case 404: return QStringLiteral("RevenueCat can't find that project ID.");
    case 429: return QStringLiteral("RevenueCat is rate-limiting this key. Bonk Bell will slow down and retry.");
    // Any other status quotes the service's message through plainLine with 300 as the limit.
    default: return QStringLiteral("RevenueCat said: ") + plainLine(error.message, 300);
    }
}

std::pair<double, QString> RevenueCatWatcher::revenueOf(const json& reply) {
    double value = 0;
    if (const json* v = member(&reply, "value"); v && v->is_number()) {
        const double read = v->get<double>();
        // NaN, infinities and amounts beyond largestRevenue in either sign leave 0; a negative
        // amount within range is kept.
        if (std::isfinite(read) && std::abs(read) <= largestRevenue) value = read;
    }
    // USD unless the reply names a code that isCurrencyCode accepts after upper-casing, so "eur"
    // is read as EUR.
    QString currency = QStringLiteral("USD");
    if (const json* c = member(&reply, "currency"); c && c->is_string()) {
        const QString code = QString::fromStdString(c->get<std::string>()).toUpper();
        if (isCurrencyCode(code)) currency = code;
    }
    return {value, currency};
}

double RevenueCatWatcher::activeSubscriptionsOf(const json& reply) {
    const json* metrics = member(&reply, "metrics");
    if (!metrics || !metrics->is_array()) return 0;
    // Only the first metric with the id active_subscriptions counts; if its value is missing or
    // not a number the answer is 0 without looking further.
    for (const json& metric : *metrics) {
        const json* id = member(&metric, "id");
        if (!id || *id != "active_subscriptions") continue;
        const json* value = member(&metric, "value");
        if (!value || !value->is_number()) return 0;
        const double read = value->get<double>();
        // A negative count also reads as 0.
        return std::isfinite(read) && read >= 0 && read <= largestSubscriptions ? read : 0;
    }
    return 0;
}

QStringList RevenueCatWatcher::projectIDsOf(const json& reply) {
    QStringList ids;
    const json* items = member(&reply, "items");
    if (!items || !items->is_array()) return ids;
    // Items without a non-empty string id are skipped, so check() counts only usable ids.
    for (const json& item : *items)
        if (const json* id = member(&item, "id"); id && id->is_string() && !id->get<std::string>().empty())
            ids << QString::fromStdString(id->get<std::string>());
    return ids;
}

qint64 RevenueCatWatcher::newSubscribers(double now, double before) {
    // int64Of gives none when the rounded figure can't be a qint64, which reads as 0; e.g. 12 now
    // and 10.4 before round 1.6 up to 2.
    return int64Of(std::round(now - before)).value_or(0);
}

MonkeyEvent RevenueCatWatcher::note(const QString& headline, double growth, double total, const QString& currency,
                                    const QString& day, bool today, const QString& project, const Clock& clock) {
    MonkeyEvent::NowOptions o;
    o.who = QStringLiteral("+") + formatMoney(growth, currency);
    o.detail = QStringLiteral("RevenueCat \u00B7 ") + formatMoney(total, currency) +
               (today ? QStringLiteral(" today") : QStringLiteral(" yesterday"));
    o.test = false;
    o.amount = growth;
    o.currency = currency;
    o.source = QStringLiteral("revenuecat");
    // The day the total belongs to: a later note of another day with an equal
    // total keeps an id of its own.
    o.externalID = QStringLiteral("rc-") + day + QLatin1Char('-') + QString::number(total, 'f', 2);
    o.aggregate = true;
    o.sourceProjectID = project;
    return MonkeyEvent::now(QStringLiteral("sale"), headline, o, clock);
}

QCoro::Task<std::optional<QString>> RevenueCatWatcher::connect(QString keyText, QString projectText) {
    const QString key = keyText.trimmed();
    // Only letters, digits, "_" and "-" follow the prefix: nothing else can reach a header.
    static const QRegularExpression form(QStringLiteral("^sk_[A-Za-z0-9_-]{1,512}$"));
    // A key failing either test gets the prefix hint before any request; the pattern allows 1 to
    // 512 characters after the prefix.
    if (!key.startsWith(secretKeyPrefix) || !form.match(key).hasMatch())
        co_return QStringLiteral("Use a RevenueCat secret API key (V2). It starts with ") + secretKeyPrefix +
            QLatin1Char('.');
    if (connecting_) co_return QStringLiteral("Another RevenueCat key is being checked. Wait for it to finish.");
    connecting_ = true;
    // Remembered before the check: a disconnect, reload, rebaseline or another connect raises the
    // generation and makes this check's result stale.
    const quint64 generation = connectionGeneration_;
    setState(WatchState::connecting());
    // The QPointer turns null if the watcher is destroyed during the await, so nothing of it is
    // touched afterwards.
    QPointer<RevenueCatWatcher> self(this);

    // Arguments computed first: GCC cannot keep temporaries across the await.
    Access access{base_, timeoutMs_};
    QString project = projectText.trimmed();
    QString today = utcDay(clock().now());
    // Tested on the untrimmed text; the trimmed project is empty in exactly the same case.
    const bool askedForList = onlyBlanks(projectText);
    const Checked found = co_await check(std::move(access), key, std::move(project), std::move(today), askedForList);
    if (!self) co_return QStringLiteral("Connection cancelled.");
    // Cleared before the generation test, so a stale check never blocks later ones.
    self->connecting_ = false;
    std::optional<QString> failure = found.failure;
    if (self->connectionGeneration_ != generation) {
        // Disconnected or reloaded meanwhile: the later choice stands.
        co_return QStringLiteral("Connection cancelled.");
    }
    // The project and its day's figures are the baseline: the day's revenue
    // so far counts as seen.
    if (!failure && !ConnectionSwitch::baselineThenKey(
                        self->defaults(), QStringLiteral("revenuecat"), baselineKeys(),
                        [self, &found] {
                            self->setProject(found.project);
                            self->defaults().setString(dayKey, found.day);
                            self->defaults().setDouble(revenueKey, found.revenue);
                            self->defaults().setDouble(subscriptionsKey, found.subscriptions);
                        },
                        [&key] { return Keychain::save(key, keychainAccount); }))
        failure = QStringLiteral("Couldn't save the key to your keychain.");
    if (!failure) {
        // Raised once more, so polls begun under the old key or project are dropped by currentFor.
        ++self->connectionGeneration_;
        const bool wasConnected = self->key_.has_value();
        self->key_ = key;
        log(QStringLiteral("revenuecat: connected (project ") + found.project + QLatin1Char(')'));
        self->startLoop();
        // onConnected runs only when there was no key before, not when a key is replaced.
        if (!wasConnected && self->onConnected_) self->onConnected_();
    }
    // The state is reset only while it still reads connecting, so a state set meanwhile is kept;
    // after a failure, an earlier key brings back watching.
    if (self->state() == WatchState::connecting())
        self->setState(self->key_ ? WatchState::watching() : WatchState::off());
    co_return failure;
}

void RevenueCatWatcher::reload() {
    // Raised first so that checks and polls begun under the old key are retired before the
    // keychain is read again.
    ++connectionGeneration_;
    key_ = Keychain::read(keychainAccount);
    followConnection(key_.has_value());
}

void RevenueCatWatcher::disconnect() {
    // Raised before anything else so that a check or poll finishing after the key is removed
    // stores nothing.
    ++connectionGeneration_;
    stopLoop();
    Keychain::remove(keychainAccount);
    key_.reset();
    setState(WatchState::off());
    setLastChecked(std::nullopt);
    log(QStringLiteral("revenuecat: disconnected"));
}

QStringList RevenueCatWatcher::baselineKeys() { return {projectKey, dayKey, revenueKey, subscriptionsKey}; }

void RevenueCatWatcher::rebaseline() {
    Watcher::rebaseline(); // retires polls in flight
    ++connectionGeneration_;
    // An empty stored day never equals today or yesterday, so the next poll takes the figures as a
    // baseline without a note.
    defaults().setString(dayKey, QString());
}

// Answers the watcher only while the scope is current and the generation, key and project all
// match the snapshot; a project changed through setProject also ends the poll.
RevenueCatWatcher* RevenueCatWatcher::currentFor(const PollScope& scope, const Snapshot& s) {
    if (!scope.current()) return nullptr;
    // The scope comes from this watcher's own pollScope(), so its watcher is a RevenueCatWatcher.
    auto* self = static_cast<RevenueCatWatcher*>(scope.watcher());
    if (self->connectionGeneration_ != s.generation || self->key_ != s.key || self->project() != s.project)
        return nullptr;
    return self;
}

QCoro::Task<> RevenueCatWatcher::pollOnce() {
    // Without a key there is nothing to ask; the state is set to off only when it isn't off
    // already.
    if (!key_) {
        if (state() != WatchState::off()) setState(WatchState::off());
        co_return;
    }
    const Snapshot s{pollScope(), *key_, project(), connectionGeneration_};
    const Access access{base_, timeoutMs_};
    const CancelToken token = s.scope.token();
    const Instant now = clock().now();
    const QString today = utcDay(now);
    const QString yesterday = utcDay(now - kDay);
    QString day = defaults().stringValue(dayKey).value_or(QString());
    // Reassigned from currentFor after every await and never assumed still valid.
    RevenueCatWatcher* self = this;
    try {
        if (day == yesterday) {
            // The first poll of a new UTC day: what arrived after yesterday's
            // last poll is noted once, under yesterday's day.
            const auto [total, currency] = co_await revenueOn(access, yesterday, s.project, s.key, token);
            self = currentFor(s.scope, s);
            if (!self) co_return;
            // E.g. 40.00 stored under yesterday and a final total of 55.00 give a +15.00 note;
            // revenue is then reset to 0 for the new day.
            const double growth = total - self->defaults().doubleValue(revenueKey);
            self->defaults().setString(dayKey, today);
            self->defaults().setDouble(revenueKey, 0);
            if (growth >= kSmallestGrowth && self->deliver_)
                self->deliver_(note(QStringLiteral("New revenue!"), growth, total, currency, yesterday, false,
                                    s.project, self->clock()));
            // Checked again because the delivery may have changed the connection.
            self = currentFor(s.scope, s);
            if (!self) co_return;
            day = today;
        }
        const auto [total, currency] = co_await revenueOn(access, today, s.project, s.key, token);
        self = currentFor(s.scope, s);
        if (!self) co_return;
        const double subscriptions = co_await subscriptionsOf(access, s.project, s.key, token);
        self = currentFor(s.scope, s);
        if (!self) co_return;
        // Also reached after a rebaseline, whose empty day never equals today.
        if (day != today) {
            // Connected on an earlier day, paused for over a day, or rebaselined:
            // today's figures become the baseline without a note.
            self->defaults().setString(dayKey, today);
            self->defaults().setDouble(revenueKey, total);
            self->defaults().setDouble(subscriptionsKey, subscriptions);
            self->markOK();
            co_return;
        }
        // E.g. 20.00 and 10 stored, 23.50 and 12 read: growth 3.50, two joined, headline "2 new
        // subscribers!".
        const double growth = total - self->defaults().doubleValue(revenueKey);
        const qint64 joined = newSubscribers(subscriptions, self->defaults().doubleValue(subscriptionsKey));
        // Stored first: a lower figure becomes the new base, tiny steps never add up.
        self->defaults().setDouble(revenueKey, total);
        self->defaults().setDouble(subscriptionsKey, subscriptions);
        // Growth under a cent, or a fall, sends no note, yet the new figures stay stored.
        if (growth >= kSmallestGrowth && self->deliver_) {
            const QString headline = joined >= 2   ? QString::number(joined) + QStringLiteral(" new subscribers!")
                                     : joined == 1 ? QStringLiteral("New subscriber!")
                                                   : QStringLiteral("New revenue!");
            self->deliver_(note(headline, growth, total, currency, today, true, s.project, self->clock()));
            self = currentFor(s.scope, s);
            if (!self) co_return;
        }
        self->markOK();
    } catch (const APIError& e) {
        // Errors of a poll that is no longer current are dropped without a log line or state
        // change.
        if (RevenueCatWatcher* w = currentFor(s.scope, s)) w->markRejected(explain(e, false));
    } catch (const std::exception& e) {
        if (RevenueCatWatcher* w = currentFor(s.scope, s)) w->markUnreachable(e);
    }
}
