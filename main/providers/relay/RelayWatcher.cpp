/*
 * Polls one relay inbox on a Watcher loop and turns its events into notes passed to deliver_. The
 * inbox record lives in the credentials store; connected sources, ack cursor, seen ids, draining
 * flag and attribution records live in Defaults, and load() rebuilds memory from both. connect()
 * creates the inbox on first use through ensureInbox, registers the source's secret with a PUT and
 * issues a fresh connection id; disconnect() deletes the source, or the whole inbox for the last
 * one. pollEpoch_ is bumped by startLoop, stopLoop and rebaseline, and each coroutine re-checks
 * epoch, inbox id and key after every await, so a late reply is dropped.
 * connectionOperationInFlight_ admits one connect or disconnect at a time.
 */
#include "providers/relay/RelayWatcher.h"

#include <QPointer>

#include "base/Log.h"
#include "net/ApiSession.h"
#include "platform/Defaults.h"
#include "platform/Keychain.h"
#include "providers/ConnectionSwitch.h"
#include "providers/ProviderValues.h"
#include "providers/relay/RelayNotes.h"

using nlohmann::json;

namespace {

// Poll interval handed to the Watcher base class.
constexpr double kInterval = 30;
// Cursors and counts beyond this are not numbers the relay sends.
constexpr qint64 kLargestCount = qint64(1) << 53;
// Event ids become settings values and ledger ids: longer ones are skipped.
constexpr int kLongestEventID = 256;

const QString kAlreadyInProgress = QStringLiteral("A relay connection change is still in progress.");
const QString kRelaySaid = QStringLiteral("The Bonk Bell relay said: ");
const QString kExpired = QStringLiteral("Your relay inbox expired. Set up RevenueCat / Shopify webhooks again.");

// Status 0: no HTTP reply stands behind this error. connect() shows its message after kRelaySaid.
APIError setupChanged() {
    return APIError(0, QStringLiteral("Setup changed before it completed. Check the current connection before "
                                      "trying again."));
}

QString inboxPath(const Relay::Inbox& inbox) { return QStringLiteral("v1/inboxes/") + pathSegment(inbox.inbox); }

QString sourcePath(const Relay::Inbox& inbox, RelaySource source) {
    // For an id that pathSegment leaves unchanged, inbox "abc" and Shopify give
    // "v1/inboxes/abc/sources/shopify".
    return inboxPath(inbox) + QStringLiteral("/sources/") + Relay::rawValue(source);
}

std::optional<QString> textAt(const json* object, const char* key) {
    const json* v = member(object, key);
    if (!v || !v->is_string()) return std::nullopt;
    return QString::fromStdString(v->get<std::string>());
}

// The canonical 8-4-4-4-12 form, any case, no braces.
bool isConnectionID(const QString& text) {
    // 36 = 32 hex digits + 4 hyphens. The size check refuses the 38-character braced form, which
    // QUuid::fromString also accepts.
    return text.size() == 36 && !QUuid::fromString(text).isNull();
}

// Outside the coroutines: GCC refuses a braced JSON initializer with string
// literals inside one.
json secretBody(const QString& secret) { return json{{"secret", secret.toStdString()}}; }

void logConnected(RelaySource source, const QUrl& base) {
    log(QStringLiteral("relay: %1 connected (%2)").arg(Relay::rawValue(source), Relay::host(base)));
}
void logDisconnected(RelaySource source) {
    log(QStringLiteral("relay: %1 disconnected").arg(Relay::rawValue(source)));
}
void logRemoveFailed(RelaySource source, const QString& failure) {
    log(QStringLiteral("relay: couldn't remove %1 on the relay (%2); an inbox nobody polls deletes itself there "
                       "after 30 days")
            .arg(Relay::rawValue(source), failure));
}

QString plural(qint64 n, const char* one, const char* many) {
    // plural(1, "more sale", "more sales") gives "1 more sale", and 3 gives "3 more sales".
    return QString::number(n) + QLatin1Char(' ') + QLatin1String(n == 1 ? one : many);
}

} // namespace

// A snapshot taken when a poll begins; accepted() compares it with the live watcher after each
// await.
struct RelayWatcher::Scope {
    PollScope poll;
    quint64 epoch;
    QString inbox;
    QString key;
};

RelayWatcher::Credentials RelayWatcher::Credentials::system() {
    return {[](const QString& account) { return Keychain::read(account); },
            [](const QString& value, const QString& account) { return Keychain::save(value, account); },
            [](const QString& account) { Keychain::remove(account); }};
}

RelayWatcher::RelayWatcher(Deliver deliver, Options options, QObject* parent)
    : Watcher(QStringLiteral("Bonk Bell relay"), kInterval, parent), deliver_(std::move(deliver)),
      defaults_(options.defaults), credentials_(std::move(options.credentials)),
      makeID_(options.makeID ? std::move(options.makeID) : [] { return QUuid::createUuid(); }),
      onConnected_(std::move(options.onConnected)), autostart_(options.autostart) {
    // Stored state is loaded at construction. The loop starts only with a connected source and
    // autostart set.
    load();
    if (!connected_.empty() && autostart_) startLoop();
}

RelayWatcher::~RelayWatcher() = default;

// A null defaults_ means the shared standard settings.
Defaults& RelayWatcher::defaults() const { return defaults_ ? *defaults_ : Defaults::standard(); }

std::optional<QString> RelayWatcher::hookURL(RelaySource source) const {
    if (!inbox_) return std::nullopt;
    auto it = inbox_->hooks.find(Relay::rawValue(source));
    return it == inbox_->hooks.end() ? std::nullopt : std::optional(it->second);
}

std::optional<QString> RelayWatcher::revenueCatAuth() const {
    return credentials_.read ? credentials_.read(revenueCatAuthAccount) : std::nullopt;
}

QStringList RelayWatcher::seen() const { return defaults().stringList(seenKey).value_or(QStringList()); }

void RelayWatcher::setSeen(QStringList ids) {
    // Keeps the newest kSeenLimit ids: new ids are appended at the end, so the front is cut.
    if (ids.size() > kSeenLimit) ids = ids.mid(ids.size() - kSeenLimit);
    defaults().setStringList(seenKey, ids);
}

void RelayWatcher::saveSources() {
    QStringList raw;
    for (RelaySource s : connected_) // std::set keeps raw-value order
        raw << Relay::rawValue(s);
    defaults().setStringList(sourcesKey, raw);
}

void RelayWatcher::load() {
    const auto stored = credentials_.read ? credentials_.read(keychainAccount) : std::nullopt;
    inbox_ = stored ? Relay::Inbox::decode(*stored) : std::nullopt;
    connected_.clear();
    // Sources are read only when the inbox decodes. Without one, connected_ stays empty even if
    // the setting lists sources.
    if (inbox_)
        for (const QString& raw : defaults().stringList(sourcesKey).value_or(QStringList()))
            if (const auto source = Relay::sourceNamed(raw)) connected_.insert(*source);
    for (RelaySource s : connected_)
        ensureBusinessSourceID(s, false);
    Q_EMIT changed();
}

void RelayWatcher::startLoop() {
    // The new epoch makes the scope of any poll still running fail accepted().
    ++pollEpoch_;
    Watcher::startLoop();
}

void RelayWatcher::stopLoop() {
    ++pollEpoch_;
    Watcher::stopLoop();
}

void RelayWatcher::reload() {
    // Stopping first invalidates a running poll before its state is replaced.
    stopLoop();
    load();
    // Connected but with autostart off, the state is left as it is.
    if (!connected_.empty() && autostart_)
        startLoop();
    else if (connected_.empty())
        setState(WatchState::off());
}

void RelayWatcher::rebaseline() {
    ++pollEpoch_;
    Watcher::rebaseline();
    // While draining, polls record ids and the ack cursor but deliver nothing, until a reply
    // without "more" clears the flag in receive().
    defaults().setBool(drainingKey, true);
}

void RelayWatcher::forgetInbox() {
    if (credentials_.remove) {
        // Both keychain items go: the inbox record and the RevenueCat authorization.
        credentials_.remove(keychainAccount);
        credentials_.remove(revenueCatAuthAccount);
    }
    // Runs before connected_ is cleared, because the loop walks connected_.
    for (RelaySource s : connected_)
        removeAttribution(s);
    inbox_.reset();
    // The ack cursor belongs to the old inbox and is dropped; the seen list is kept.
    defaults().remove(ackKey);
    connected_.clear();
    saveSources();
    Q_EMIT changed();
}

// Attribution ---------------------------------------------------------------

json RelayWatcher::attributionRecords() const {
    auto stored = defaults().dictionaryValue(attributionKey);
    return stored && stored->is_object() ? *stored : json::object();
}

// The records are changed as stored now, under the settings lock: the command
// line and the application each change their own source's record.
void RelayWatcher::removeAttribution(RelaySource source) {
    defaults().update(attributionKey, [&source](std::optional<json>& records) {
        // Returns true only when a record was erased.
        return records && records->is_object() && records->erase(Relay::rawValue(source).toStdString()) > 0;
    });
}

std::optional<QString> RelayWatcher::sourceID(RelaySource source) const {
    if (!isConnected(source) || !inbox_) return std::nullopt;
    const json records = attributionRecords();
    const json* record = member(&records, Relay::rawValue(source).toStdString().c_str());
    const auto connection = textAt(record, "connection");
    // The record must name the current inbox and hold a canonical UUID. Otherwise there is no id,
    // and notes for this source carry none.
    if (textAt(record, "inbox") != inbox_->inbox || !connection || !isConnectionID(*connection)) return std::nullopt;
    // For example, "relay:shopify:" followed by the stored connection UUID.
    return QStringLiteral("relay:") + Relay::rawValue(source) + QLatin1Char(':') + *connection;
}

void RelayWatcher::ensureBusinessSourceID(RelaySource source, bool replacing) {
    if (!inbox_) return;
    defaults().update(attributionKey, [&](std::optional<json>& records) {
        if (!records || !records->is_object()) records = json::object();
        const std::string raw = Relay::rawValue(source).toStdString();
        const json* record = member(&*records, raw.c_str());
        const auto connection = textAt(record, "connection");
        // Only a non-replacing call keeps a matching record. connect() passes true, so a reconnect
        // always gets a new connection id.
        if (!replacing && textAt(record, "inbox") == inbox_->inbox && connection && isConnectionID(*connection))
            return false;
        (*records)[raw] = {{"inbox", inbox_->inbox.toStdString()},
                           {"connection", makeID_().toString(QUuid::WithoutBraces).toUpper().toStdString()},
                           {"ready", "false"}};
        return true;
    });
}

void RelayWatcher::completeAttributionBoundary(const std::map<QString, QString>& boundary) {
    defaults().update(attributionKey, [&](std::optional<json>& records) {
        if (!records || !records->is_object()) return false;
        bool changedAny = false;
        for (const auto& [raw, connection] : boundary) {
            auto it = records->find(raw.toStdString());
            // Only records whose connection still equals the one captured when the poll began. A
            // connection replaced mid-poll is left unready.
            if (it == records->end() || !it->is_object() || textAt(&*it, "connection") != connection) continue;
            const auto inbox = textAt(&*it, "inbox");
            // With an inbox, the record's inbox must match it; without one, only records lacking
            // an "inbox" entry qualify.
            if (inbox_ ? inbox != inbox_->inbox : it->contains("inbox")) continue;
            if (textAt(&*it, "ready") == QLatin1String("true")) continue;
            (*it)["ready"] = "true";
            changedAny = true;
        }
        return changedAny;
    });
}

// Warnings ------------------------------------------------------------------

QStringList RelayWatcher::noteWarnings(const json* sources) {
    // A missing or non-object block counts as empty, so every connected source loses its
    // last-event time and warning.
    static const json none = json::object();
    const json& block = sources && sources->is_object() ? *sources : none;
    QStringList lines;
    for (RelaySource s : connected_) {
        const json* found = member(&block, Relay::rawValue(s).toStdString().c_str());
        const json& health = found && found->is_object() ? *found : none;
        // Only connected sources are updated; entries of other sources stay untouched here.
        if (const auto at = RelayNotes::date(member(&health, "last_event_at")))
            lastEvent_[s] = *at;
        else
            lastEvent_.erase(s);
        if (const auto warning = RelayNotes::warning(s, health)) {
            warnings_[s] = *warning;
            lines << Relay::title(s) + QStringLiteral(": ") + *warning;
        } else {
            warnings_.erase(s);
        }
    }
    return lines;
}

// Polling -------------------------------------------------------------------

RelayWatcher* RelayWatcher::accepted(const Scope& scope) {
    // A stale poll scope, changed epoch, different inbox id or key, or no connected source means
    // the result must be dropped. Otherwise the live watcher is returned for use after the await.
    if (!scope.poll.current()) return nullptr;
    auto* self = static_cast<RelayWatcher*>(scope.poll.watcher());
    if (self->pollEpoch_ != scope.epoch || !self->inbox_ || self->inbox_->inbox != scope.inbox ||
        self->inbox_->key != scope.key || self->connected_.empty())
        return nullptr;
    return self;
}

QCoro::Task<> RelayWatcher::pollOnce() {
    // Nothing to poll: the state goes to off, set only when it differs.
    if (!inbox_ || connected_.empty()) {
        if (state() != WatchState::off()) setState(WatchState::off());
        co_return;
    }
    const Scope scope{pollScope(), pollEpoch_, inbox_->inbox, inbox_->key};
    if (!accepted(scope)) co_return;
    // The key goes only to the relay the inbox was made at.
    const QUrl base = inbox_->base;
    const QString path = inboxPath(*inbox_) + QStringLiteral("/events");

    // The connections whose records this poll may mark ready when it drains the inbox.
    std::map<QString, QString> boundary;
    const json records = attributionRecords();
    // Captured before the first fetch, so later reconnects cannot be marked ready by this poll.
    for (RelaySource s : connected_)
        if (const auto c = textAt(member(&records, Relay::rawValue(s).toStdString().c_str()), "connection"))
            boundary[Relay::rawValue(s)] = *c;

    // Counts replies that asked for more; kFetchesPerPoll caps fetches within one poll.
    int fetches = 0;
    std::optional<json> sources;
    for (;;) {
        RelayWatcher* self = accepted(scope);
        if (!self) co_return;
        QueryItems query;
        // The cursor stored from the previous reply goes back as "ack". Without one, the query
        // carries no ack.
        if (const auto ack = self->defaults().storedObject(ackKey); ack && ack->is_number_integer())
            query[QStringLiteral("ack")] = QString::number(ack->get<qint64>());
        json reply;
        try {
            reply = co_await Relay::send(base, "GET", path, std::move(query), std::nullopt, scope.key,
                                         scope.poll.token());
        } catch (const APIError& e) {
            if (RelayWatcher* w = accepted(scope)) {
                // 401: the relay refused the inbox key, so the inbox and every source are
                // forgotten locally.
                if (e.status == 401) {
                    w->forgetInbox();
                    w->markRejected(kExpired);
                } else {
                    w->markRejected(kRelaySaid + plainLine(e.message, 300));
                }
            }
            co_return;
        } catch (const std::exception& e) {
            if (RelayWatcher* w = accepted(scope)) w->markUnreachable(e);
            co_return;
        }
        self = accepted(scope);
        if (!self) co_return;
        // The draining flag is read fresh for each fetch, because receive() may clear it.
        const Next next = self->receive(reply, self->defaults().boolValue(drainingKey), scope, fetches, sources,
                                        boundary);
        if (next == Next::stop) co_return;
        if (next == Next::finish) break;
    }
    RelayWatcher* self = accepted(scope);
    if (!self) co_return;
    const QStringList lines = self->noteWarnings(sources ? &*sources : nullptr);
    self->markOK(lines.isEmpty() ? std::nullopt : std::optional(lines.join(QLatin1Char(' '))));
}

RelayWatcher::Next RelayWatcher::receive(const json& reply, bool quiet, const Scope& scope, int& fetches,
                                         std::optional<json>& sources,
                                         const std::map<QString, QString>& boundary) {
    const json* events = member(&reply, "events");
    const QStringList stored = seen();
    QSet<QString> seenIDs(stored.begin(), stored.end());
    QStringList fresh;
    QList<MonkeyEvent> notes;
    const json records = attributionRecords();
    if (events && events->is_array()) {
        for (const json& event : *events) {
            // A missing source text becomes empty text, which names no source, so the event is
            // skipped.
            const auto source = Relay::sourceNamed(textAt(&event, "source").value_or(QString()));
            if (!source) continue;
            const auto id = sourceID(*source);
            // Events for a source without a valid attribution record are skipped without being
            // marked seen.
            if (!id) continue;
            const auto eventID = textAt(&event, "id");
            // seenIDs also grows within this reply, so an id repeated in one batch counts once.
            if (!eventID || eventID->isEmpty() || eventID->size() > kLongestEventID || seenIDs.contains(*eventID))
                continue;
            seenIDs.insert(*eventID);
            fresh << *eventID;
            // Quiet: the id is recorded, but no note is made.
            if (quiet) continue;
            MonkeyEvent note = RelayNotes::note(event);
            const json* record = member(&records, Relay::rawValue(*source).toStdString().c_str());
            // The source id is attached only once this connection's record is ready.
            if (textAt(record, "ready") == QLatin1String("true")) note.source = *id;
            notes << note;
        }
    }
    // Ids and cursor are on disk before a note leaves: a crash never replays them.
    if (!fresh.isEmpty()) setSeen(seen() + fresh);
    // An ack outside 0 to 2^53, or one that is not a whole number, leaves the stored cursor
    // unchanged.
    if (const auto ack = wholeNumber(member(&reply, "ack"), 0, kLargestCount)) defaults().setInteger(ackKey, *ack);
    if (!quiet) {
        QList<MonkeyEvent> summaries;
        // Counts below 1 make no summary.
        if (const auto n = wholeNumber(member(&reply, "dropped"), 1, kLargestCount)) {
            log(QStringLiteral("relay: %1 event(s) dropped over the relay's 500-event limit").arg(*n));
            MonkeyEvent::NowOptions o;
            o.who = plural(*n, "more sale", "more sales");
            o.detail = QStringLiteral("Too many to show one by one");
            summaries << MonkeyEvent::now(QStringLiteral("summary"), QStringLiteral("While you were away"), o, clock());
        }
        if (const auto n = wholeNumber(member(&reply, "expired"), 1, kLargestCount)) {
            log(QStringLiteral("relay: %1 event(s) expired after waiting 24h for this Mac").arg(*n));
            MonkeyEvent::NowOptions o;
            o.who = plural(*n, "event not shown", "events not shown");
            o.detail = QStringLiteral("The relay keeps them for 24 hours");
            summaries << MonkeyEvent::now(QStringLiteral("summary"), QStringLiteral("While you were away"), o, clock());
        }
        // Nothing awaits in between: these notes are delivered together.
        const Deliver deliver = deliver_;
        if (deliver)
            for (const MonkeyEvent& e : notes + summaries)
                deliver(e);
    }
    // Delivery ran outside code, so the scope is checked again before state changes.
    RelayWatcher* self = accepted(scope);
    if (!self) return Next::stop;
    const json* more = member(&reply, "more");
    // Each reply replaces the block; noteWarnings uses the last one.
    if (const json* s = member(&reply, "sources"))
        sources = *s;
    else
        sources.reset();
    // For example, with fetches 0, "more" true gives 1; below kFetchesPerPoll that means fetch
    // again. At the cap the poll finishes but leaves draining set and readiness unchanged.
    if (more && more->is_boolean() && more->get<bool>()) return ++fetches < kFetchesPerPoll ? Next::fetchAgain : Next::finish;
    // Only a reply that drained the inbox clears draining and marks the boundary's connections
    // ready.
    self->defaults().setBool(drainingKey, false);
    self->completeAttributionBoundary(boundary);
    return Next::finish;
}

// Connections ---------------------------------------------------------------

QCoro::Task<std::optional<QString>> RelayWatcher::connectRevenueCat() {
    // One RevenueCat connection at a time.
    if (isConnected(RelaySource::revenuecat))
        co_return QStringLiteral(
            "RevenueCat is already connected. Disconnect it before setting up a different connection.");
    if (connectionOperationInFlight_) co_return kAlreadyInProgress;
    const auto token = Relay::randomToken();
    if (!token)
        co_return QStringLiteral("Couldn't make a RevenueCat webhook authorization: the system's secure random "
                                 "source failed. No relay setup was sent.");
    // Saved before any request is made; revenueCatAuth() reads this value back.
    const QString value = revenueCatAuthPrefix + *token;
    if (!credentials_.save || !credentials_.save(value, revenueCatAuthAccount))
        co_return QStringLiteral("Couldn't save the RevenueCat webhook authorization to your keychain. No relay "
                                 "setup was sent.");
    co_return co_await connect(RelaySource::revenuecat, value);
}

QCoro::Task<std::optional<QString>> RelayWatcher::connectShopify(QString signingKey) {
    const QString key = signingKey.trimmed();
    // After trimming, any inner whitespace refuses the key, and it needs more than 15 characters.
    const bool blank = std::any_of(key.begin(), key.end(), [](QChar c) { return c.isSpace(); });
    if (key.size() > 15 && !blank) co_return co_await connect(RelaySource::shopify, key);
    co_return QStringLiteral("That doesn't look like Shopify's webhook signing key. It's the long code shown under "
                             "Settings \u2192 Notifications \u2192 Webhooks in your Shopify admin.");
}

QCoro::Task<Relay::Inbox> RelayWatcher::ensureInbox(quint64 epoch) {
    if (!stillCurrent(epoch)) throw setupChanged();
    // A copy: co_return moves from what it is given.
    if (inbox_) co_return Relay::Inbox(*inbox_);
    QPointer<RelayWatcher> self(this);
    // Only a new inbox reads the configured address; an existing inbox keeps the base it was made
    // at.
    const QUrl base = Relay::base(defaults());
    const json reply = co_await Relay::send(base, "POST", QStringLiteral("v1/inboxes"));
    // The watcher may be gone, the epoch changed, or an inbox may have appeared during the await;
    // any of these abandons the reply.
    if (!self || !self->stillCurrent(epoch) || self->inbox_) throw setupChanged();
    const auto inbox = Relay::Inbox::fromReply(reply, base);
    if (!inbox) throw APIError(0, QStringLiteral("unexpected reply"));
    // A new inbox starts with nothing acknowledged or seen.
    const Credentials& credentials = self->credentials_;
    const bool saved = ConnectionSwitch::baselineThenKey(
        self->defaults(), QStringLiteral("relay"), {ackKey, seenKey},
        [&self] {
            self->defaults().remove(ackKey);
            self->setSeen({});
        },
        [&credentials, &inbox] { return credentials.save && credentials.save(inbox->encode(), keychainAccount); });
    // inbox_ is set only after the keychain save succeeds, so memory never holds an inbox that is
    // not stored.
    if (!saved) throw APIError(0, QStringLiteral("couldn't save the inbox to your keychain"));
    self->inbox_ = inbox;
    co_return *inbox;
}

QCoro::Task<std::optional<QString>> RelayWatcher::connect(RelaySource source, QString secret) {
    if (isConnected(source))
        co_return QStringLiteral("This source is already connected. Disconnect it before setting up a different "
                                 "connection.");
    if (connectionOperationInFlight_) co_return kAlreadyInProgress;
    connectionOperationInFlight_ = true;
    // Stopping bumps the epoch; the epoch is read after this, so this call's own stop does not
    // invalidate it.
    stopLoop();
    const quint64 epoch = pollEpoch_;
    setState(WatchState::connecting());
    QPointer<RelayWatcher> self(this);
    std::optional<QString> message;
    try {
        const Relay::Inbox inbox = co_await ensureInbox(epoch);
        if (!self || !self->stillCurrent(epoch)) throw setupChanged();
        // The secret travels in the body, with the inbox key, to the inbox's own base.
        co_await Relay::send(inbox.base, "PUT", sourcePath(inbox, source), {}, secretBody(secret), inbox.key);
        // sameAs compares id and key, so an inbox replaced during the PUT is not given this
        // source.
        if (!self || !self->stillCurrent(epoch) || !self->inbox_ || !self->inbox_->sameAs(inbox))
            throw setupChanged();
        const bool wasConnected = !self->connected_.empty();
        self->connected_.insert(source);
        self->saveSources();
        self->ensureBusinessSourceID(source, true);
        self->warnings_.erase(source);
        self->lastEvent_.erase(source);
        // The host only: the secret and the inbox key never reach a log line.
        logConnected(source, inbox.base);
        // onConnected_ fires only for the first connected source.
        if (!wasConnected && self->onConnected_) self->onConnected_();
    } catch (const APIError& e) {
        // A setupChanged error is reported through this branch too.
        message = kRelaySaid + e.message;
    } catch (const std::exception& e) {
        message = QStringLiteral("Couldn't reach the Bonk Bell relay: ") + QString::fromUtf8(e.what());
    }
    // Runs on success and on failure, as long as the watcher still exists.
    if (self) self->finishConnectionChange(epoch);
    co_return message;
}

void RelayWatcher::finishConnectionChange(quint64 epoch) {
    // The flag is cleared even when the epoch has moved on.
    connectionOperationInFlight_ = false;
    if (!stillCurrent(epoch)) return;
    // A connecting state resolves to off or watching; any other state only gets a change notice.
    if (state() == WatchState::connecting())
        setState(connected_.empty() ? WatchState::off() : WatchState::watching());
    else
        Q_EMIT changed();
    if (!connected_.empty() && autostart_) startLoop();
}

QCoro::Task<> RelayWatcher::disconnect(RelaySource source) {
    // A concurrent change makes this call return without doing anything.
    if (connectionOperationInFlight_) co_return;
    connectionOperationInFlight_ = true;
    stopLoop();
    const quint64 epoch = pollEpoch_;
    // Local removal happens before the network call, so the source stops whatever the relay
    // answers.
    connected_.erase(source);
    removeAttribution(source);
    saveSources();
    warnings_.erase(source);
    lastEvent_.erase(source);
    if (source == RelaySource::revenuecat && credentials_.remove) credentials_.remove(revenueCatAuthAccount);
    QPointer<RelayWatcher> self(this);
    if (inbox_) {
        const Relay::Inbox inbox = *inbox_;
        const bool last = connected_.empty();
        std::optional<QString> failure;
        // Chosen outside the await: GCC mishandles temporaries of ?: inside one.
        const QString path = last ? inboxPath(inbox) : sourcePath(inbox, source);
        try {
            co_await Relay::send(inbox.base, "DELETE", path, {}, std::nullopt, inbox.key);
        } catch (const std::exception& e) {
            // A failed delete is only logged; the local removal stands.
            failure = QString::fromUtf8(e.what());
        }
        if (!self) co_return;
        // The state changed during the await: only the flag is released.
        if (!self->stillCurrent(epoch) || !self->inbox_ || !self->inbox_->sameAs(inbox)) {
            self->connectionOperationInFlight_ = false;
            co_return;
        }
        if (failure) logRemoveFailed(source, *failure);
        // The inbox is forgotten only if no source was connected meanwhile.
        if (self->connected_.empty()) self->forgetInbox();
    }
    if (!self->stillCurrent(epoch)) {
        self->connectionOperationInFlight_ = false;
        co_return;
    }
    if (!self->connected_.empty() && self->autostart_) self->startLoop();
    // With no source left, the state goes to off; logging and notification follow.
    if (self->connected_.empty()) self->setState(WatchState::off());
    logDisconnected(source);
    self->connectionOperationInFlight_ = false;
    Q_EMIT self->changed();
}
