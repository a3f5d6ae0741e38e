/*
 * Watches App Store Connect for each day's sales summary and hands it to `deliver_`. `load` reads
 * the saved credentials from the keychain, and the seen apps and last status from defaults.
 * `connect` checks the fields and test-fetches the latest due day with up to three tries, saving
 * the key only once Apple answers with a report or no report. `pollOnce` fetches yesterday once it
 * is due and not yet done, stores the done day, then delivers and updates the status. `fetch`
 * signs a token per request, unpacks, decodes and summarises, and sorts every outcome into report,
 * no report, rejected or unreachable.
 */
#include "appstore/AppStoreSalesWatcher.h"

#include <cmath>

#include <QDate>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>

#include "base/JsonText.h"
#include "base/Log.h"
#include "base/Utf8Text.h"
#include "base/Sleeper.h"
#include "net/ApiSession.h"
#include "net/BaseAddress.h"
#include "net/JsonRequest.h"
#include "platform/Defaults.h"
#include "platform/Keychain.h"
#include "providers/ProviderValues.h"
#include "providers/relay/RelayNotes.h"

using AppStoreConnect::Credentials;
using AppStoreConnect::Summary;
using nlohmann::json;

namespace {

// The last status line, the JSON list of apps seen in reports, and the last day delivered or
// rebaselined.
const QString kLast = QStringLiteral("appstore.last");
const QString kApps = QStringLiteral("appstore.apps");
const QString kDone = QStringLiteral("appstore.done");

const QString kUnpack = QStringLiteral("Apple sent a sales report Bonk Bell couldn't unpack.");
const QString kTooLarge = QStringLiteral(
    "Apple sent a sales report larger than Bonk Bell reads (over 64 MiB unpacked), so it was left alone.");
const QString kRefusedBase = QStringLiteral("The address in BONK_BELL_ASC_BASE may not carry a key.");
const QString kUnreadableKey = QStringLiteral("The saved private key can't be read. Connect again.");

// Apple's message in an error reply: the first error's detail, else its title.
QString providerMessage(const QByteArray& body, int status) {
    // Returns the first error's detail, falling back to its title when the detail gives no text. A
    // body that isn't such JSON, or has no usable text, gives "HTTP <status>".
    if (const auto v = JsonText::parse(body, JsonText::kMaxReplyValues, nullptr)) {
        const json* errors = member(&*v, "errors");
        if (errors && errors->is_array() && !errors->empty() && errors->front().is_object()) {
            const json& first = errors->front();
            auto text = nonEmpty(member(&first, "detail"));
            if (!text) text = nonEmpty(member(&first, "title"));
            // Shown and logged as one plain line.
            if (text) return plainLine(*text, 300);
        }
    }
    return QStringLiteral("HTTP %1").arg(status);
}

// The same connection, whatever happened to its app choice and assignments.
bool sameKey(const Credentials& a, const Credentials& b) {
    return a.issuerID == b.issuerID && a.keyID == b.keyID && a.vendorNumber == b.vendorNumber &&
           a.privateKey == b.privateKey;
}

// A null pointer, or an exception that isn't a standard one, gives "unknown error".
QString describe(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const NetworkError& e) {
        return e.description();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

} // namespace

const QUrl& AppStoreSalesWatcher::defaultBase() {
    static const QUrl url(QStringLiteral("https://api.appstoreconnect.apple.com/"));
    return url;
}

AppStoreSalesWatcher::AppStoreSalesWatcher(Deliver deliver, BusinessIDs businessIDs, Options options, QObject* parent)
    : Watcher(QStringLiteral("App Store"), kInterval, parent), deliver_(std::move(deliver)),
      businessIDs_(std::move(businessIDs)), defaults_(options.defaults), timeoutMs_(options.timeoutMs),
      sleeper_(options.sleeper ? options.sleeper : &Sleeper::system()), onConnected_(std::move(options.onConnected)) {
    // The time sources are replaced only when a clock or sleeper is given; a missing clock falls
    // back to the system clock.
    if (options.clock || options.sleeper)
        setTimeSources(options.clock ? *options.clock : Clock::system(), *sleeper_);
    // A given base is used as is. Otherwise the environment decides, and an empty `base_` makes
    // every `fetch` reject before any request.
    if (options.base) {
        base_ = options.base;
    } else {
        // A refused address carries the token nowhere, not even to Apple.
        base_ = BaseAddress::fromEnvironment("BONK_BELL_ASC_BASE", defaultBase(), false);
    }
    readyHour_ = readyHourFrom(qgetenv("BONK_BELL_ASC_READY_HOUR"));
    load();
    // Autostart begins polling only when saved credentials decoded.
    if (options.autostart && creds_) startLoop();
}

AppStoreSalesWatcher::~AppStoreSalesWatcher() = default;

Defaults& AppStoreSalesWatcher::defaults() const { return defaults_ ? *defaults_ : Defaults::standard(); }

Instant AppStoreSalesWatcher::now() const { return clock().now(); }

int AppStoreSalesWatcher::readyHourFrom(const QByteArray& text) {
    // Only an optional sign followed by digits is accepted: "9" gives 9, while " 9", "9am" or an
    // unset variable give the default ready hour.
    static const QRegularExpression form(QStringLiteral("^[+-]?[0-9]+$"));
    bool ok = false;
    const int hour = text.toInt(&ok);
    return ok && form.match(QString::fromLatin1(text)).hasMatch() ? hour : AppStoreConnect::readyHour;
}

// Signed whole days from `from` to `to`, for example a day and the day three after it give 3. Text
// that isn't a "yyyy-MM-dd" day, including empty text, gives none.
std::optional<int> AppStoreSalesWatcher::daysBetween(const QString& from, const QString& to) {
    const QDate a = QDate::fromString(from, QStringLiteral("yyyy-MM-dd"));
    const QDate b = QDate::fromString(to, QStringLiteral("yyyy-MM-dd"));
    if (!a.isValid() || !b.isValid()) return std::nullopt;
    return static_cast<int>(a.daysTo(b));
}

// Only server errors and network timeouts count as passing trouble worth retrying; a null pointer
// and everything else do not.
bool AppStoreSalesWatcher::isAppleHiccup(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const ServerError&) {
        return true;
    } catch (const NetworkError& e) {
        return e.kind() == NetworkError::Kind::timedOut;
    } catch (...) {
    }
    return false;
}

void AppStoreSalesWatcher::load() {
    // State is cleared first, so credentials that fail to decode leave the watcher disconnected.
    // Any parse failure on the stored app list leaves it empty.
    creds_.reset();
    if (const auto text = Keychain::read(keychainAccount)) creds_ = Credentials::decode(text->toUtf8());
    seenApps_.clear();
    lastReport_.reset();
    if (creds_) {
        lastReport_ = defaults().stringValue(kLast);
        if (const auto data = defaults().dataValue(kApps))
            if (const auto v = JsonText::parse(*data))
                if (const auto apps = AppStoreConnect::ReportApp::listFromJson(*v)) seenApps_ = *apps;
    }
    Q_EMIT changed();
}

bool AppStoreSalesWatcher::save(const Credentials& credentials) {
    return Keychain::save(QString::fromUtf8(credentials.encode()), keychainAccount);
}

void AppStoreSalesWatcher::setLastReport(const QString& text) {
    lastReport_ = text;
    defaults().setString(kLast, text);
    Q_EMIT changed();
}

// Returns none on success, or a message for the user. Before the forms are checked, the issuer is
// lowercased and the key id uppercased.
QCoro::Task<std::optional<QString>> AppStoreSalesWatcher::connect(QString issuerID, QString keyID,
                                                                  QString vendorNumber, QString privateKey,
                                                                  CancelToken token) {
    Credentials fresh;
    fresh.issuerID = issuerID.trimmed().toLower();
    fresh.keyID = keyID.trimmed().toUpper();
    fresh.vendorNumber = vendorNumber.trimmed();
    fresh.privateKey = privateKey.trimmed();
    static const QRegularExpression issuerForm(QStringLiteral("^[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}$"));
    static const QRegularExpression keyForm(QStringLiteral("^[A-Z0-9]{6,20}$"));
    static const QRegularExpression vendorForm(QStringLiteral("^[0-9]{5,12}$"));
    if (!issuerForm.match(fresh.issuerID).hasMatch())
        co_return QStringLiteral("The Issuer ID is the long code at the top of Users and Access \u2192 Integrations "
                                 "\u2192 App Store Connect API, like 57246542-96fe-1a63-e053-0824d011072a.");
    if (!keyForm.match(fresh.keyID).hasMatch())
        co_return QStringLiteral("The Key ID is the short code next to the key in that list (and in the file name "
                                 "AuthKey_<Key ID>.p8).");
    if (!vendorForm.match(fresh.vendorNumber).hasMatch())
        co_return QStringLiteral("The vendor number is all digits. In App Store Connect open Payments and Financial "
                                 "Reports; it's at the top left, under your legal entity name.");
    // The key is parsed only to test it, and any failure gets the same message.
    try {
        AppStoreConnect::privateKey(fresh.privateKey);
    } catch (...) {
        co_return QStringLiteral("That isn't an App Store Connect private key. Use the AuthKey_") + fresh.keyID +
            QStringLiteral(".p8 file you downloaded when you made the key (Apple only lets you download it once).");
    }

    setState(WatchState::connecting());
    QPointer<AppStoreSalesWatcher> self(this);
    // However the connect ends, a state still showing "connecting" settles.
    struct Settle {
        QPointer<AppStoreSalesWatcher> w;
        ~Settle() {
            if (w && w->state().kind == WatchState::Kind::connecting)
                w->setState(w->creds_ ? WatchState::watching() : WatchState::off());
        }
    } settle{self};

    // Before the ready hour this is the day before yesterday, so a connect early in the day still
    // tests a day whose report should exist.
    const QString day = AppStoreConnect::latestReportDay(now(), readyHour_);
    Sleeper* sleeper = sleeper_;
    Fetch result;
    for (int attempt = 1;; ++attempt) {
        // `false` summarises with the fresh credentials, which carry no app choice or assignments.
        result = co_await fetch(day, fresh, false, token);
        // `self` is checked after each await because the watcher may have been destroyed while
        // suspended.
        if (!self || token.isCancelled()) co_return QStringLiteral("Cancelled.");
        // At most three attempts, and only passing Apple trouble is retried, after 3 s and then 10
        // s. Any other result ends the loop at once.
        if (attempt == 3 || result.kind != Fetch::Kind::unreachable || !isAppleHiccup(result.error)) break;
        const double pause = attempt == 1 ? 3 : 10;
        co_await sleeper->sleep(pause, token);
        if (!self || token.isCancelled()) co_return QStringLiteral("Cancelled.");
    }

    switch (result.kind) {
    case Fetch::Kind::report:
    // A "no report" answer also proves the key works, so it connects just like a report does.
    case Fetch::Kind::noReport: {
        const QString text =
            AppStoreConnect::label(day) +
            (result.kind == Fetch::Kind::report
                 ? QStringLiteral(": ") + AppStoreConnect::describe(*result.summary)
                 : QStringLiteral(": no report (Apple makes none for a day with no sales)"));
        // Saving comes first, so a keychain failure keeps the old credentials. On success the
        // fresh credentials replace them, dropping any earlier app choice and assignments.
        if (!save(fresh)) co_return QStringLiteral("Couldn't save the key to your keychain.");
        // `onConnected_` fires only for a first connection, not when a key is replaced.
        const bool wasConnected = creds_.has_value();
        creds_ = fresh;
        setLastReport(text);
        log(QStringLiteral("appstore: connected (vendor ") + fresh.vendorNumber + QStringLiteral(", key ") +
            fresh.keyID + QStringLiteral("); newest report ") + text);
        startLoop();
        if (!wasConnected && onConnected_) onConnected_();
        co_return std::nullopt;
    }
    case Fetch::Kind::rejected:
        co_return result.message;
    case Fetch::Kind::unreachable:
        if (isAppleHiccup(result.error))
            co_return QStringLiteral("Couldn't reach App Store Connect after 3 tries: ") + result.message +
                QStringLiteral(" Apple's sales reports are sometimes slow or down for a few minutes, so try again "
                               "shortly.");
        co_return QStringLiteral("Couldn't reach App Store Connect: ") + result.message;
    }
    co_return std::nullopt;
}

// Each round of the loop signs a new token. The loop repeats only when Apple refuses the version
// filter.
QCoro::Task<AppStoreSalesWatcher::Fetch> AppStoreSalesWatcher::fetch(QString day, Credentials credentials,
                                                                      bool useCurrentAssignments, CancelToken token) {
    QPointer<AppStoreSalesWatcher> self(this);
    if (!base_) co_return Fetch::rejected(kRefusedBase);
    // The base and timeout are copied before the first await, so they don't depend on the watcher
    // outliving the request.
    const QUrl base = *base_;
    const int timeoutMs = timeoutMs_;
    QueryItems query{{QStringLiteral("filter[frequency]"), QStringLiteral("DAILY")},
                     {QStringLiteral("filter[reportDate]"), day},
                     {QStringLiteral("filter[reportSubType]"), QStringLiteral("SUMMARY")},
                     {QStringLiteral("filter[reportType]"), QStringLiteral("SALES")},
                     {QStringLiteral("filter[vendorNumber]"), credentials.vendorNumber},
                     {QStringLiteral("filter[version]"), QStringLiteral("1_0")}};
    for (;;) {
        QString jwt;
        try {
            // Uses the watcher's clock while it is alive, otherwise the system clock.
            jwt = AppStoreConnect::token(credentials, self ? self->now() : Clock::system().now());
        } catch (...) {
            co_return Fetch::rejected(kUnreadableKey);
        }
        QNetworkRequest request(jsonRequestUrl(base, QStringLiteral("v1/salesReports"), query));
        request.setRawHeader("Authorization", "Bearer " + jwt.toLatin1());
        request.setRawHeader("Accept", "application/a-gzip, application/json");
        HttpOptions options;
        options.timeoutMs = timeoutMs;
        // The same bound as an unpacked gzip body: a plain body past it is refused too.
        options.maxBodyBytes = AppStoreConnect::kMaxReportBytes;
        options.token = token;
        HttpReply reply;
        QByteArray noBody;
        std::exception_ptr failure;
        bool tooLarge = false;
        try {
            reply = co_await ApiSession::send(std::move(request), QByteArray("GET"), std::move(noBody), options);
        } catch (const NetworkError& e) {
            // A body over the size bound is rejected rather than reported unreachable, so
            // `connect` doesn't retry it.
            tooLarge = e.kind() == NetworkError::Kind::tooLarge;
            failure = std::current_exception();
        } catch (...) {
            failure = std::current_exception();
        }
        if (tooLarge) co_return Fetch::rejected(kTooLarge);
        if (failure) co_return Fetch::unreachable(failure, describe(failure));

        const int status = reply.status;
        if (status >= 200 && status <= 299) {
            QByteArray body = reply.body;
            // Only a body that starts like a gzip member is unpacked; a plain body goes straight
            // to decoding.
            if (body.startsWith("\x1f\x8b")) {
                AppStoreConnect::GunzipFailure why = AppStoreConnect::GunzipFailure::malformed;
                const auto unpacked = AppStoreConnect::gunzip(body, &why);
                if (!unpacked)
                    co_return Fetch::rejected(why == AppStoreConnect::GunzipFailure::tooLarge ? kTooLarge : kUnpack);
                body = *unpacked;
            }
            // Bytes that are not valid UTF-8 are treated like a report that couldn't be unpacked.
            const std::optional<QString> decoded = Utf8Text::strict(body);
            if (!decoded) co_return Fetch::rejected(kUnpack);
            const QString& text = *decoded;
            // Polls pass `true` so an app choice or assignment made during the download applies.
            // The passed credentials are used if the watcher is gone or disconnected.
            const Credentials chosen =
                useCurrentAssignments && self && self->creds_ ? *self->creds_ : credentials;
            const QList<AppStoreConnect::ReportApp> seen = self ? self->seenApps_ : QList<AppStoreConnect::ReportApp>();
            std::optional<std::set<QUuid>> valid;
            // Without the callback, `valid` stays none and is passed to `summarize` that way.
            if (self && self->businessIDs_) valid = self->businessIDs_();
            Summary summary;
            try {
                summary = AppStoreConnect::summarize(text, day, AppStoreConnect::selection(chosen.chosenApps(), seen),
                                                     chosen.businessForApp, valid);
            } catch (const AppStoreConnect::ReportError& e) {
                // A report that starts on another day is treated as not out yet, so polling waits
                // instead of failing.
                if (e.kind == AppStoreConnect::ReportError::Kind::wrongDay) {
                    log(QStringLiteral("appstore: asked for ") + day + QStringLiteral(", Apple's report starts ") +
                        plainLine(e.text, 64) + QStringLiteral("; treating it as not out yet"));
                    co_return Fetch::noReport(QStringLiteral("report for another day"));
                }
                co_return Fetch::rejected(QStringLiteral("Apple's sales report has changed (no \u201C") + e.text +
                                          QStringLiteral("\u201D column). Bonk Bell needs an update."));
            } catch (const std::exception& e) {
                co_return Fetch::rejected(QStringLiteral("Couldn't read Apple's sales report: ") +
                                          QString::fromUtf8(e.what()));
            }
            // Stamped with the revision of the same credentials whose assignments split the
            // report.
            summary.businessReportRevision = chosen.businessReportRevision;
            // The apps are remembered only when the watcher is alive and the fetch wasn't
            // cancelled.
            if (self && !token.isCancelled()) self->remember(summary.apps, day);
            co_return Fetch::report(std::move(summary));
        }

        const QString message = providerMessage(reply.body, status);
        // Happens at most once: the filter is erased before retrying, so a second refusal falls
        // through to the other cases.
        if (status == 400 && query.count(QStringLiteral("filter[version]")) &&
            message.toLower().contains(QLatin1String("version"))) {
            log(QStringLiteral("appstore: Apple refused report version 1_0 (") + message +
                QStringLiteral("); asking for its newest version"));
            query.erase(QStringLiteral("filter[version]"));
            continue;
        }
        // Apple answers 404 for a day with no report, which is a normal outcome rather than a
        // failure.
        if (status == 404) co_return Fetch::noReport(message);
        if (status == 429)
            co_return Fetch::rejected(
                QStringLiteral("App Store Connect is rate-limiting this key. Bonk Bell will slow down and retry."));
        if (status == 403)
            co_return Fetch::rejected(
                QStringLiteral("This key isn't allowed to read sales. It needs to be a Team key (not an individual "
                               "key) with the Sales role; if Apple still says no, make one with the Finance role. "
                               "(Apple: ") +
                message + QLatin1Char(')'));
        if (status == 401)
            co_return Fetch::rejected(
                QStringLiteral("Apple didn't accept this key. Check the Issuer ID and Key ID belong to this .p8 file, "
                               "and that the key hasn't been revoked."));
        // 5xx replies become `ServerError` so that `isAppleHiccup` lets `connect` retry them.
        if (status >= 500 && status <= 599) {
            const auto error = std::make_exception_ptr(ServerError(status));
            co_return Fetch::unreachable(error, describe(error));
        }
        co_return Fetch::rejected(QStringLiteral("App Store Connect said: ") + message);
    }
}

QCoro::Task<> AppStoreSalesWatcher::pollOnce() {
    if (!creds_) {
        setState(WatchState::off());
        co_return;
    }
    // `started` pins the key this poll runs with, so a key changed meanwhile can be detected after
    // the fetch.
    const PollScope scope = pollScope();
    const Credentials started = *creds_;
    const Instant at = now();
    const QString day = AppStoreConnect::reportDay(at);
    // A day already done, or one not yet due, needs no request.
    if (defaults().stringValue(kDone) == day || !AppStoreConnect::reportIsDue(at, readyHour_)) {
        markOK();
        co_return;
    }
    const Fetch result = co_await fetch(day, started, true, scope.token());
    // A poll that has been retired, for example by `rebaseline` or a stopped loop, drops its
    // result.
    if (!scope.current()) co_return;
    auto* self = static_cast<AppStoreSalesWatcher*>(scope.watcher());
    // Disconnected or connected again with another key meanwhile: not ours to report.
    if (!self->creds_ || !sameKey(*self->creds_, started)) co_return;

    switch (result.kind) {
    case Fetch::Kind::report: {
        const Summary& summary = *result.summary;
        const QString text = AppStoreConnect::describe(summary);
        // The gap is measured before the done day is overwritten. When there is no stored day,
        // there is no gap.
        const auto gap = daysBetween(self->defaults().stringValue(kDone).value_or(QString()), day);
        // Stored before the notes leave: a crash can never deliver a day twice.
        self->defaults().setString(kDone, day);
        // `deliver_` runs code outside this watcher, so `guard` is checked before the status is
        // touched again.
        QPointer<AppStoreSalesWatcher> guard(self);
        if (self->deliver_) self->deliver_(summary);
        log(QStringLiteral("appstore: ") + day + QStringLiteral(": ") + text +
            (summary.isEmpty() && summary.downloads == 0 ? QStringLiteral("; nothing to slap") : QString()));
        if (!summary.unknownTypes.isEmpty())
            log(QStringLiteral("appstore: ") + day +
                QStringLiteral(": product types not in Apple's list, counted as sales: ") +
                summary.unknownTypes.join(QStringLiteral(", ")));
        if (summary.unreadableRows > 0)
            log(QStringLiteral("appstore: ") + day + QStringLiteral(": %1 row(s) with numbers out of range left out")
                                                        .arg(summary.unreadableRows));
        // Example: the done day three days before this one gives a gap of 3, so 2 days were
        // skipped.
        if (gap && *gap > 1)
            log(QStringLiteral("appstore: %1 earlier day(s) were never checked (computer off, asleep or not "
                               "running); only yesterday slaps")
                    .arg(*gap - 1));
        if (!guard) co_return;
        self->setLastReport(AppStoreConnect::label(day) + QStringLiteral(": ") + text);
        self->markOK();
        break;
    }
    case Fetch::Kind::noReport: {
        // The waiting message is logged once per day, although the status line is refreshed on
        // every poll.
        if (self->waitingLogged_ != day) {
            self->waitingLogged_ = day;
            const double interval = self->normalInterval();
            // Intervals of a minute or more show in whole minutes, truncated: 300 gives "5 min"
            // and 90 gives "1 min". A 45 s interval shows as "45 s".
            const QString every = interval >= 60 ? QString::number(static_cast<qint64>(interval / 60)) + QStringLiteral(" min")
                                                 : QString::number(static_cast<qint64>(interval)) + QStringLiteral(" s");
            log(QStringLiteral("appstore: no report for ") + day + QStringLiteral(" yet (Apple: ") + result.message +
                QStringLiteral("). None comes for a day with no sales; checking every ") + every +
                QStringLiteral(" until midnight Pacific"));
        }
        self->setLastReport(AppStoreConnect::label(day) +
                            QStringLiteral(": no report yet (none comes for a day with no sales)"));
        self->markOK();
        break;
    }
    case Fetch::Kind::rejected:
        self->markRejected(result.message);
        break;
    case Fetch::Kind::unreachable:
        // `markUnreachable` takes an exception, so the stored error is rethrown. When there is
        // none, the message is carried in a `runtime_error`.
        try {
            if (result.error) std::rethrow_exception(result.error);
            throw std::runtime_error(result.message.toStdString());
        } catch (const std::exception& e) {
            self->markUnreachable(e);
        }
        break;
    }
}

std::optional<QString> AppStoreSalesWatcher::chooseApps(const QStringList& ids) {
    if (!creds_) return QStringLiteral("App Store isn't connected.");
    std::set<QString> unique;
    for (const QString& id : ids) {
        // White space, not line breaks.
        qsizetype start = 0, end = id.size();
        // Only tabs and space separators are trimmed, so a line break keeps the id from matching.
        // Ids left blank are dropped and duplicates collapse in the set.
        auto blank = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
        while (start < end && blank(id[start])) ++start;
        while (end > start && blank(id[end - 1])) --end;
        if (end > start) unique.insert(id.mid(start, end - start));
    }
    QStringList list(unique.begin(), unique.end());
    // Sorted by code point, so the same choice always saves the same list. An empty list means
    // every app.
    std::sort(list.begin(), list.end(), AppStoreConnect::codePointLess);
    Credentials copy = *creds_;
    copy.chooseApps(list);
    // The change is made on a copy, which becomes current only after the keychain holds it.
    if (!save(copy)) return QStringLiteral("Couldn't save the choice to your keychain.");
    creds_ = copy;
    Q_EMIT changed();
    log(QStringLiteral("appstore: counting ") + (list.isEmpty() ? QStringLiteral("every app on the account")
                                                                 : QStringLiteral("apps ") + list.join(QStringLiteral(", "))));
    return std::nullopt;
}

std::optional<QString> AppStoreSalesWatcher::assignBusiness(const std::optional<QUuid>& business,
                                                            const QString& routingKey) {
    if (!creds_) return QStringLiteral("App Store isn't connected.");
    Credentials copy = *creds_;
    copy.assignBusiness(business, routingKey);
    if (!save(copy)) return QStringLiteral("Couldn't save the app assignment to your keychain.");
    creds_ = copy;
    Q_EMIT changed();
    return std::nullopt;
}

void AppStoreSalesWatcher::remember(const QList<AppStoreConnect::ReportApp>& apps, const QString& day) {
    // An empty list or an unchanged merge writes nothing and emits no `changed`.
    if (apps.isEmpty()) return;
    const auto merged = AppStoreConnect::mergeApps(seenApps_, apps, day);
    if (merged == seenApps_) return;
    seenApps_ = merged;
    defaults().setData(kApps, QByteArray::fromStdString(JsonText::write(AppStoreConnect::ReportApp::listJson(merged))));
    Q_EMIT changed();
}

void AppStoreSalesWatcher::reload() {
    load();
    // Polling follows the credentials just read: it stops without them and starts with them.
    if (!creds_) {
        stopLoop();
        setState(WatchState::off());
    } else {
        startLoop();
    }
}

void AppStoreSalesWatcher::disconnect() {
    stopLoop();
    Keychain::remove(keychainAccount);
    creds_.reset();
    lastReport_.reset();
    seenApps_.clear();
    // The done day is kept, so a day already delivered stays done if the same account connects
    // again.
    defaults().remove(kLast);
    defaults().remove(kApps);
    setState(WatchState::off());
    setLastChecked(std::nullopt);
    Q_EMIT changed();
    log(QStringLiteral("appstore: disconnected"));
}

void AppStoreSalesWatcher::rebaseline() {
    Watcher::rebaseline(); // retires polls in flight
    // Marks yesterday as done, so the next delivery is the next day's report.
    defaults().setString(kDone, AppStoreConnect::reportDay(now()));
}
