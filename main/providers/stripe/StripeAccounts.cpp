/*
 * Keeps the set of connected Stripe accounts: a JSON list stored as binary bytes under
 * preferencesKey, one StripeWatcher per usable record, and each key in the keychain. reload
 * rebuilds the watchers from the stored list, adopting the legacy key and dropping invalid or
 * duplicate records. connect checks a key against Stripe, writes the baseline and then the key
 * under a shared connect lock, and lists the account only after that. forgetUnnamedKeys takes the
 * lock exclusively and removes the keys and baselines that no listed account names. A revision
 * counter and a cancel token make a pending attempt stale once reload, remove, cancelConnection or
 * a newer connect begins.
 */
#include "providers/stripe/StripeAccounts.h"

#include <algorithm>
#include <string_view>

#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

#include "base/JsonText.h"
#include "base/Log.h"
#include "net/ApiSession.h"
#include "platform/Defaults.h"
#include "platform/FileLock.h"
#include "providers/ConnectionSwitch.h"
#include "providers/ProviderValues.h"
#include "revenue/RevenueHistoryError.h"

using nlohmann::json;

namespace {

const QString kCancelled = QStringLiteral("Connection cancelled.");
const QString kKeyMissing = QStringLiteral(
    "An existing Stripe key could not be read. Resolve or remove that connection before adding another.");
const QString kDuplicateIdentity = QStringLiteral("This account duplicates another connection. Remove one connection.");

// The first `count` characters, never splitting a character in two.
QString leftCharacters(const QString& text, qsizetype count) {
    // Example: count 3 on "ab😀c" (UTF-16 a, b, high, low, c) sees a high surrogate at index 2 and
    // returns "ab", one short of count.
    if (text.size() <= count) return text;
    qsizetype cut = count;
    if (text.at(cut - 1).isHighSurrogate()) --cut;
    return text.left(cut);
}

// The stored list's records as stored: empty when nothing is stored, none
// when what is stored is not a list.
std::optional<json> storedRecords(const std::optional<Defaults::Value>& value) {
    // Nothing stored means no accounts yet. A value that is not binary, or not a JSON array, gives
    // none, so callers can refuse to overwrite it.
    if (!value) return json::array();
    if (!value->is_binary()) return std::nullopt;
    const auto& bytes = value->get_binary();
    const auto parsed = JsonText::parse(
        QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
    if (!parsed || !parsed->is_array()) return std::nullopt;
    return *parsed;
}

// A record's id as stored, readable or not; empty when it has none.
QString recordID(const json& record) {
    const json* id = record.is_object() ? member(&record, "id") : nullptr;
    return id && id->is_string() ? QString::fromStdString(id->get<std::string>()) : QString();
}

// Example: "acct_X:true" and "acct_X:false" differ, so the same Stripe account may be connected
// once in test mode and once in live mode.
QString identityOf(const StripeAccount& a) {
    return a.accountID.value_or(QString()) + QLatin1Char(':') +
           (a.testMode ? QStringLiteral("true") : QStringLiteral("false"));
}

} // namespace

// Without an injected request, requests go over HTTP to the base read from the environment. reload
// runs here so the watchers exist as soon as the object does.
StripeAccounts::StripeAccounts(StripeWatcher::Deliver deliver, Options options, QObject* parent)
    : QObject(parent), deliver_(std::move(deliver)), options_(std::move(options)) {
    if (!options_.request) options_.request = StripeWatcher::httpRequest(StripeWatcher::baseFromEnvironment());
    reload();
}

// Cancelling first makes a pending connect or identity check stale before its watchers stop.
StripeAccounts::~StripeAccounts() {
    work_.cancel();
    for (StripeWatcher* w : watchers_) w->stopLoop();
}

Defaults& StripeAccounts::defaults() const { return options_.defaults ? *options_.defaults : Defaults::standard(); }

bool StripeAccounts::hasLiveAccount() const {
    for (const StripeWatcher* w : watchers_)
        if (!w->isTestMode()) return true;
    return false;
}

// Example: 2 live and 1 test gives "2 live · 1 test accounts"; 1 live gives "1 live account"; 0
// live and 1 test gives "0 live · 1 test account".
QString StripeAccounts::summary() const {
    int live = 0;
    int test = 0;
    for (const StripeWatcher* w : watchers_) (w->isTestMode() ? test : live)++;
    if (live + test == 0) return QStringLiteral("not connected");
    QString text = QString::number(live) + QStringLiteral(" live");
    if (test > 0) text += QStringLiteral(" \u00B7 ") + QString::number(test) + QStringLiteral(" test");
    text += QStringLiteral(" account");
    if (live + test != 1) text += QLatin1Char('s');
    return text;
}

QList<StripeAccount> StripeAccounts::savedAccounts(const Defaults& defaults) {
    // Lenient: an unreadable list gives no accounts, and an unreadable record or one with an
    // invalid id is skipped.
    const std::optional<json> records = storedRecords(defaults.storedObject(preferencesKey));
    if (!records) return {};
    QList<StripeAccount> accounts;
    for (const json& record : *records) {
        // One record that cannot be read costs only itself: the others stay usable.
        const auto account = StripeAccount::fromJson(record);
        // The id becomes a keychain account and a settings key.
        if (account && StripeAccount::isValidID(account->id)) accounts.append(*account);
    }
    return accounts;
}

// Strict, because the sweep removes every key this list does not name: one unreadable record makes
// the whole answer none rather than leaving its key unnamed. Ids are not validated here.
std::optional<QList<StripeAccount>> StripeAccounts::listedAccounts(const Defaults& defaults) {
    // A list moved aside with a damaged file, or out of reach, names nothing for certain.
    if (!defaults.intact()) return std::nullopt;
    const std::optional<json> records = storedRecords(defaults.storedObject(preferencesKey));
    if (!records) return std::nullopt;
    QList<StripeAccount> accounts;
    for (const json& record : *records) {
        const auto account = StripeAccount::fromJson(record);
        if (!account) return std::nullopt;
        accounts.append(*account);
    }
    return accounts;
}

// Connects take this file shared and the launch sweep takes it exclusive.
QString StripeAccounts::connectLockPath(const Defaults& defaults) {
    return defaults.filePath() + QStringLiteral(".connect.lock");
}

// `change` edits the decoded list inside Defaults::update, and false leaves the stored value
// untouched. For an unreadable list, `change` still runs on an empty scratch list, so callers'
// captured results (reload's `kept`) come out empty while nothing is written. An unchanged list is
// not written either.
void StripeAccounts::storeList(const std::function<void(json& records)>& change) {
    defaults().update(preferencesKey, [&change](std::optional<Defaults::Value>& value) {
        std::optional<json> records = storedRecords(value);
        if (!records) {
            log(QStringLiteral("WARN Stripe: the stored list of accounts cannot be read; it is left as it is"));
            json none = json::array();
            change(none);
            return false;
        }
        const json before = *records;
        change(*records);
        if (*records == before) return false;
        std::string text;
        // nlohmann's dump throws on a string that is not valid UTF-8.
        try {
            text = records->dump();
        } catch (const std::exception& e) {
            log(QStringLiteral("ERROR Stripe: cannot encode the list of accounts: ") + QString::fromUtf8(e.what()));
            return false;
        }
        // Stored as the bytes of the JSON text, which storedRecords parses back.
        value = json::binary(std::vector<std::uint8_t>(text.begin(), text.end()));
        return true;
    });
}

// An existing record is replaced in place and keeps its position. A missing one is added only when
// addIfMissing is set, so an identity update (false) cannot bring back an account removed
// meanwhile.
void StripeAccounts::storeAccount(const StripeAccount& account, bool addIfMissing) {
    storeList([&account, addIfMissing](json& records) {
        for (json& record : records) {
            if (recordID(record) == account.id) {
                record = account.toJson();
                return;
            }
        }
        if (addIfMissing) records.push_back(account.toJson());
    });
}

// Disconnecting first keeps a watcher seen by an earlier call from being connected twice and
// forwarding each change twice.
void StripeAccounts::observeWatchers() {
    for (StripeWatcher* w : watchers_) {
        QObject::disconnect(w, &Watcher::changed, this, nullptr);
        QObject::connect(w, &Watcher::changed, this, &StripeAccounts::changed);
    }
    Q_EMIT changed();
}

// Signals are cut first, so a watcher being stopped can no longer make this object emit changed.
void StripeAccounts::dropWatcher(StripeWatcher* watcher) {
    QObject::disconnect(watcher, nullptr, this, nullptr);
    watcher->stopLoop();
    // Later: a caller up the stack may still be inside one of its signals.
    watcher->deleteLater();
}

StripeWatcher* StripeAccounts::makeWatcher(const StripeAccount& account, bool startImmediately) {
    StripeWatcher::Options o;
    o.autostart = options_.autostart;
    o.startImmediately = startImmediately;
    o.defaults = &defaults();
    o.credentials = options_.credentials;
    o.request = options_.request;
    o.clock = options_.clock;
    o.sleeper = options_.sleeper;
    o.refundNotes = options_.refundNotes;
    return new StripeWatcher(account, deliver_, o, this);
}

// With duplicate ids, the first watcher in list order is returned.
StripeWatcher* StripeAccounts::watcherWithID(const QString& id) const {
    for (StripeWatcher* w : watchers_)
        if (w->account().id == id) return w;
    return nullptr;
}

// Every new attempt cancels the old token, swaps in a fresh one and bumps the revision. The
// connecting flag is cleared because whatever set it is now stale.
StripeAccounts::Attempt StripeAccounts::invalidateConnectionWork() {
    ++revision_;
    work_.cancel();
    work_ = CancelToken();
    setConnecting(false);
    return {revision_, work_};
}

// Stale when a newer attempt has begun or this attempt's token was cancelled.
bool StripeAccounts::isCurrent(const Attempt& attempt) const {
    return revision_ == attempt.revision && !attempt.token.isCancelled();
}

void StripeAccounts::setConnecting(bool connecting) {
    if (connecting_ == connecting) return;
    connecting_ = connecting;
    Q_EMIT changed();
}

void StripeAccounts::cancelConnection() { invalidateConnectionWork(); }

// Runs inside storeList: `records` is edited in place and written back, and the return value is
// the accounts to watch. A usable legacy key without a "legacy" record gets a placeholder at the
// front.
QList<StripeAccount> StripeAccounts::reloaded(json& records, const std::optional<QString>& legacyKey) const {
    const bool hasLegacy = std::any_of(records.begin(), records.end(),
                                       [](const json& r) { return recordID(r) == StripeAccount::legacyID; });
    if (legacyKey && !hasLegacy) records.insert(records.begin(), StripeAccount::placeholder(*legacyKey).toJson());

    QSet<QString> ids;
    QSet<QString> identities;
    QList<StripeAccount> kept;
    int unreadable = 0;
    // Order per record: an unreadable record is kept but not watched; an invalid or repeated id is
    // erased; a replaced key becomes a placeholder; a repeated identity is erased, and the first
    // one wins.
    for (auto it = records.begin(); it != records.end();) {
        const std::optional<StripeAccount> record = StripeAccount::fromJson(*it);
        if (!record) {
            // Perhaps another version's: kept as it is, and its key with it.
            ++unreadable;
            ++it;
            continue;
        }
        if (!StripeAccount::isValidID(record->id) || ids.contains(record->id)) {
            it = records.erase(it);
            continue;
        }
        ids.insert(record->id);
        const auto key = options_.credentials.read(record->keychainAccount());
        // A key that cannot be read leaves the record as it is; only a key whose fingerprint
        // differs resets the record.
        if (key && StripeAccount::fingerprint(*key) != record->keyFingerprint) {
            // Another key was put in its place: its identity must be read again.
            const StripeAccount placeholder = StripeAccount::placeholder(*key, record->id);
            *it = placeholder.toJson();
            kept.append(placeholder);
            ++it;
            continue;
        }
        // Pending records (no accountID) are not checked here; resolveUnknownIdentities checks
        // them once Stripe names them.
        if (record->accountID) {
            const QString identity = identityOf(*record);
            if (identities.contains(identity)) {
                it = records.erase(it);
                continue;
            }
            identities.insert(identity);
        }
        kept.append(*record);
        ++it;
    }
    if (unreadable > 0)
        log(QStringLiteral("WARN Stripe: %1 stored account record(s) cannot be read; kept as stored, not used")
                .arg(unreadable));
    return kept;
}

void StripeAccounts::reload() {
    const Attempt attempt = invalidateConnectionWork();
    // Stopped before the list is read again, so no old watcher polls while the set is rebuilt.
    for (StripeWatcher* w : watchers_) w->stopLoop();

    // The key of older set-ups, adopted as the account "legacy".
    const StripeAccount legacy{StripeAccount::legacyID};
    std::optional<QString> legacyKey = options_.credentials.read(legacy.keychainAccount());
    // Only the trimmed copy is tested; the adopted key is kept exactly as the keychain returned
    // it.
    if (legacyKey && !legacyKey->trimmed().startsWith(StripeKeys::livePrefix) &&
        !legacyKey->trimmed().startsWith(StripeKeys::testPrefix)) {
        log(QStringLiteral("WARN Stripe: the key saved under the keychain account \"stripe\" is not a restricted "
                           "key (%1 or %2); it is not used")
                .arg(StripeKeys::livePrefix, StripeKeys::testPrefix));
        legacyKey.reset();
    }
    // A key that never had a baseline here announces only what comes after it,
    // not the account's last 100 charges: a baseline is marked due (its first
    // poll takes it from Stripe's reply, on Stripe's clock) before a list
    // names the account.
    if (legacyKey && !defaults().hasStoredValue(legacy.preferencesPrefix() + QStringLiteral(".since")))
        StripeWatcher::writeBaseline(defaults(), legacy, std::nullopt);

    // Read and written back in one step under the settings lock: an account
    // another process listed meanwhile is neither missed nor written over.
    QList<StripeAccount> kept;
    storeList([&](json& records) { kept = reloaded(records, legacyKey); });

    // The old watchers are dropped only after the new list is computed. Reloaded watchers start
    // immediately, unlike those made by connect.
    const QList<StripeWatcher*> old = watchers_;
    watchers_.clear();
    for (StripeWatcher* w : old) dropWatcher(w);
    for (const StripeAccount& record : kept) watchers_.append(makeWatcher(record, true));
    observeWatchers();
    // Pending identities are looked up only with autostart; the returned task's answer is not used
    // here.
    if (options_.autostart) resolveUnknownIdentities(attempt);
}

// Unknown id: nothing changes and the answer is false.
bool StripeAccounts::remove(const QString& id) {
    StripeWatcher* watcher = watcherWithID(id);
    if (!watcher) return false;
    invalidateConnectionWork();
    // The list first, then the key: a crash between leaves the new list and
    // a key no account names, which the next launch removes (the original
    // account's key it adopts again), never a listed account without its key.
    QList<StripeWatcher*> gone;
    // Walking backwards lets takeAt remove every watcher with this id without skipping the next
    // index.
    for (qsizetype i = watchers_.size(); i-- > 0;)
        if (watchers_.at(i)->account().id == id) gone.append(watchers_.takeAt(i));
    storeList([&id](json& records) {
        records.erase(std::remove_if(records.begin(), records.end(), [&id](const json& r) { return recordID(r) == id; }),
                      records.end());
    });
    watcher->disconnect();
    for (StripeWatcher* w : gone) dropWatcher(w);
    observeWatchers();
    return true;
}

void StripeAccounts::forgetUnnamedKeys(Defaults& defaults, const StripeCredentials& credentials) {
    // Without a way to list or remove keys there is nothing to sweep.
    if (!credentials.accounts || !credentials.remove) return;
    // No connect may save a key or a baseline, nor list its account, until
    // this is done; one that holds the lock now may still name what it wrote.
    const FileLock alone = FileLock::tryTake(connectLockPath(defaults), FileLock::Kind::exclusive);
    // tryTake, not wait: a launch does not block behind a connect and simply skips the sweep.
    if (!alone.held()) {
        log(QStringLiteral("Stripe: a connect is under way; keys no account names are looked for at a later launch"));
        return;
    }
    // What a connect listed before the lock.
    defaults.sync();
    const std::optional<QList<StripeAccount>> listed = listedAccounts(defaults);
    if (!listed) {
        log(QStringLiteral("WARN Stripe: the settings or the list of accounts cannot all be read; no key is removed"));
        return;
    }
    const std::optional<QStringList> held = credentials.accounts();
    // If the keychain cannot list its accounts, nothing is removed.
    if (!held) return;
    QSet<QString> named;
    for (const StripeAccount& account : *listed) named.insert(account.id);
    // An id of ours that no account names: not "legacy", adopted by the reload.
    const auto unnamed = [&named](const QString& id) {
        return id != StripeAccount::legacyID && StripeAccount::isValidID(id) && !named.contains(id);
    };
    const QString prefix = QStringLiteral("stripe.");
    // Example: "stripe.<uuid>" with an unlisted uuid is removed along with its baseline keys.
    // "stripe" does not match the prefix, and "stripe.legacy" is excluded by `unnamed`.
    for (const QString& item : *held) {
        if (!item.startsWith(prefix)) continue;
        StripeAccount account;
        account.id = item.mid(prefix.size());
        if (!unnamed(account.id)) continue;
        credentials.remove(item);
        for (const QString& key : StripeWatcher::baselineKeys(account)) defaults.remove(key);
        log(QStringLiteral("Stripe: removed the key \"%1\", which no connected account names").arg(item));
    }
    // A connect killed before its key leaves its baseline alone.
    QSet<QString> left;
    // Example: "stripe.<uuid>.since" yields the id "<uuid>". Only keys that baselineKeys lists for
    // that id are removed; other keys under the prefix stay.
    for (const QString& key : defaults.storedKeys()) {
        StripeAccount account;
        account.id = key.mid(prefix.size()).section(QLatin1Char('.'), 0, 0);
        if (key.startsWith(prefix) && unnamed(account.id) && StripeWatcher::baselineKeys(account).contains(key)) {
            defaults.remove(key);
            left.insert(account.keychainAccount());
        }
    }
    for (const QString& account : left)
        log(QStringLiteral("Stripe: removed the settings of \"%1\", which no connected account names").arg(account));
}

// The identity string has the form "fingerprint|accountID or pending|displayName". Test accounts
// are excluded without a keychain read; each live account's key is read again on every call.
QList<RevenueConnection> StripeAccounts::revenueConnections(const QUrl& baseURL) const {
    QList<RevenueConnection> connections;
    for (const StripeWatcher* w : watchers_) {
        const StripeAccount& a = w->account();
        const QString identity = a.keyFingerprint + QLatin1Char('|') + a.accountID.value_or(QStringLiteral("pending")) +
                                 QLatin1Char('|') + a.displayName;
        RevenueConnection::Kind kind =
            RevenueConnection::Excluded{QStringLiteral("Test account; excluded from live revenue totals.")};
        if (!a.testMode) {
            if (const auto key = options_.credentials.read(a.keychainAccount()))
                kind = RevenueConnection::Stripe{*key, baseURL};
            else
                kind = RevenueConnection::Unsupported{
                    QStringLiteral("This account's key could not be read. Its revenue is incomplete.")};
        }
        connections.append(RevenueConnection(a.sourceID(), QStringLiteral("Stripe \u00B7 ") + a.label(), identity,
                                             std::move(kind)));
    }
    return connections;
}

// Throws when the reply's "id" is missing or malformed. The name is taken from the dashboard
// display name, then the business profile name, then the company name, falling back to "Stripe
// account", and is cut to 100 characters.
StripeAccount StripeAccounts::metadata(const json& reply, const QString& id, const QString& key) {
    static const QRegularExpression accountForm(QStringLiteral("^acct_[A-Za-z0-9_]{1,250}$"));
    const json* given = member(&reply, "id");
    const QString accountID = given && given->is_string() ? QString::fromStdString(given->get<std::string>()) : QString();
    // The newline test is needed because "$" also matches before a trailing line break.
    if (!accountForm.match(accountID).hasMatch() || accountID.contains(QLatin1Char('\n')))
        throw RevenueHistoryError::invalidData(QStringLiteral("Stripe returned an invalid account identity."));
    std::optional<QString> name = nonEmpty(member(member(member(&reply, "settings"), "dashboard"), "display_name"));
    if (!name) name = nonEmpty(member(member(&reply, "business_profile"), "name"));
    if (!name) name = nonEmpty(member(member(&reply, "company"), "name"));
    return StripeAccount{id, accountID, leftCharacters(name.value_or(StripeAccount::pendingName), 100),
                         StripeKeys::isTestKey(key), StripeAccount::fingerprint(key)};
}

// 401, 403 and 429 get their own sentences; any other HTTP status is named by its number. Errors
// of unknown type read as unreachable.
QString StripeAccounts::connectionError(const std::exception& error) {
    if (const auto* api = dynamic_cast<const APIError*>(&error)) {
        switch (api->status) {
        case 401: return QStringLiteral("Stripe rejected this key. Check that it is still active.");
        case 403:
            return QStringLiteral(
                "The key cannot read account details, Charges or Invoices. Check its read permissions in Stripe.");
        case 429: return QStringLiteral("Stripe's request limit was reached. Try again later.");
        default: return QStringLiteral("Stripe could not check the connection (HTTP %1).").arg(api->status);
        }
    }
    if (const auto* revenue = dynamic_cast<const RevenueHistoryError*>(&error)) return revenue->errorDescription();
    // Stripe was reached: trying again later would not help, and the sentence says why.
    if (const auto* network = dynamic_cast<const NetworkError*>(&error);
        network && network->kind() == NetworkError::Kind::tooLarge)
        return network->description();
    return QStringLiteral("Couldn't reach Stripe. Try again later.");
}

QCoro::Task<std::optional<QString>> StripeAccounts::add(QString key) {
    // New accounts get a fresh UUID id and may not reuse "legacy".
    co_return co_await connect(std::move(key), std::nullopt, false);
}

QCoro::Task<std::optional<QString>> StripeAccounts::replace(QString id, QString key) {
    // The id must still belong to a connected watcher, and the key must be for the same Stripe
    // account and mode.
    co_return co_await connect(std::move(key), std::move(id), false);
}

QCoro::Task<std::optional<QString>> StripeAccounts::connectLegacy(QString key) {
    // Allowed even when no "legacy" watcher exists, so the legacy account can be created.
    co_return co_await connect(std::move(key), StripeAccount::legacyID, true);
}

QCoro::Task<std::optional<QString>> StripeAccounts::connect(QString key, std::optional<QString> replacing,
                                                           bool allowNewLegacy) {
    // Checked before any invalidation, so a second connect is refused instead of cancelling the
    // first.
    if (connecting_) co_return QStringLiteral("Another Stripe account is being checked. Wait for it to finish.");
    key = key.trimmed();
    if (key.startsWith(StripeKeys::secretPrefix))
        co_return QStringLiteral("Use a restricted Stripe key (%1). Full secret keys can move money and are not "
                                 "accepted.")
            .arg(StripeKeys::restrictedPrefix);
    if (!key.startsWith(StripeKeys::livePrefix) && !key.startsWith(StripeKeys::testPrefix))
        co_return QStringLiteral("Stripe restricted keys start with %1 or %2.")
            .arg(StripeKeys::livePrefix, StripeKeys::testPrefix);
    if (replacing && !allowNewLegacy && !watcherWithID(*replacing))
        co_return QStringLiteral("That Stripe connection was removed. Add it again.");

    // From here every await is followed by a staleness check; a stale attempt answers kCancelled
    // instead of its error.
    const Attempt attempt = invalidateConnectionWork();
    setConnecting(true);
    QPointer<StripeAccounts> self(this);
    const StripeWatcher::Request request = options_.request;
    // Ends the attempt with `text`; the flag belongs to whoever replaced the attempt.
    auto giveUp = [&self, &attempt](const QString& text) -> std::optional<QString> {
        if (self && self->revision_ == attempt.revision) self->setConnecting(false);
        return text;
    };
    auto stale = [&self, &attempt] { return !self || !self->isCurrent(attempt); };

    json reply;
    try {
        reply = co_await request(QStringLiteral("v1/account"), QueryItems{}, key, attempt.token);
    } catch (const std::exception& e) {
        const QString text = stale() ? kCancelled : connectionError(e);
        co_return giveUp(text);
    }
    if (stale()) co_return giveUp(kCancelled);
    // A new id is a lowercase UUID without braces, which isValidID accepts.
    const QString id = replacing ? *replacing : QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    StripeAccount account;
    try {
        account = metadata(reply, id, key);
    } catch (const std::exception& e) {
        co_return giveUp(connectionError(e));
    }

    // Resolves pending identities first, so the duplicate checks below compare real identities. A
    // failure there ends this connect with that sentence.
    if (const auto problem = co_await self->resolveUnknownIdentities(attempt)) co_return giveUp(*problem);
    if (stale()) co_return giveUp(kCancelled);

    QString finalID = id;
    // If the replaced watcher vanished during the awaits, the checks are skipped and finalID stays
    // the requested id.
    if (replacing) {
        if (const StripeWatcher* w = self->watcherWithID(*replacing)) {
            if (w->account().accountID != account.accountID || w->isTestMode() != account.testMode)
                co_return giveUp(QStringLiteral(
                    "This key belongs to a different Stripe account or mode. Use Add account instead."));
            finalID = w->account().id;
        }
    }
    // Same accountID and mode under another id is refused; a pending watcher's missing accountID
    // never equals the metadata's.
    for (const StripeWatcher* w : self->watchers_) {
        if (w->account().id != finalID && w->account().accountID == account.accountID &&
            w->isTestMode() == account.testMode)
            co_return giveUp(QStringLiteral("This Stripe account is already connected in %1 mode. Replace its key "
                                            "instead.")
                                 .arg(account.testMode ? QStringLiteral("test") : QStringLiteral("live")));
    }

    // Read permission for what the watcher and the refund notes read. The
    // charges Stripe lists now are the new connection's baseline: a page as
    // long as a poll's, so that it covers what the first poll will see.
    json charges;
    // Only permission is tested for invoices (limit 1). The charges page, as long as a poll's,
    // becomes the baseline.
    for (const char* probe : {"v1/charges", "v1/invoices"}) {
        const bool baseline = probe == std::string_view("v1/charges");
        QueryItems one{{QStringLiteral("limit"), baseline ? QString::number(StripeWatcher::kPageLimit) : QStringLiteral("1")}};
        try {
            json reply = co_await request(QString::fromLatin1(probe), std::move(one), key, attempt.token);
            if (baseline) charges = std::move(reply);
        } catch (const std::exception& e) {
            const QString text = stale() ? kCancelled : connectionError(e);
            co_return giveUp(text);
        }
        if (stale()) co_return giveUp(kCancelled);
    }

    account.id = finalID;
    // A new key for a connected account keeps that account's baseline; a new
    // connection counts what Stripe holds until now as seen.
    StripeWatcher* existing = self->watcherWithID(finalID);
    Defaults& defaults = self->defaults();
    // The page is dropped once the baseline is computed.
    const auto baseline = StripeWatcher::baselineOf(charges, account.testMode);
    charges = json();
    const StripeCredentials& credentials = self->options_.credentials;
    // Held from before the first write until the account is listed, so that
    // the launch's sweep never takes this connect's baseline or key.
    FileLock connecting = FileLock::wait(connectLockPath(defaults), FileLock::Kind::shared);
    // For an existing account no baseline keys are named and no baseline is written, so its own
    // baseline stays. A new account's baseline is written before its key is saved.
    const bool saved = ConnectionSwitch::baselineThenKey(
        defaults, QStringLiteral("stripe"), existing ? QStringList() : StripeWatcher::baselineKeys(account),
        [&] {
            if (!existing) StripeWatcher::writeBaseline(defaults, account, baseline);
        },
        [&] { return credentials.save && credentials.save(key, account.keychainAccount()); });
    if (!saved)
        co_return giveUp(QStringLiteral("Couldn't save the key to your keychain. The current connection was kept."));
    // Only a new connection gets a watcher, which starts through startLoop with autostart rather
    // than immediately, and triggers onConnected.
    if (existing) {
        existing->apply(account, key);
    } else {
        StripeWatcher* w = self->makeWatcher(account, false);
        self->watchers_.append(w);
        if (self->options_.autostart) w->startLoop();
        if (self->options_.onConnected) self->options_.onConnected();
    }
    self->observeWatchers();
    // Listed last, then the lock is released: from this point on, the sweep sees the account
    // named.
    self->storeAccount(account, true);
    connecting.release();
    if (self->revision_ == attempt.revision) self->setConnecting(false);
    co_return std::nullopt;
}

// Walks a snapshot of the watchers as QPointers, because the list and the watchers may change
// across each await. It stops at the first missing key, failure or duplicate, so later pending
// accounts stay pending.
QCoro::Task<std::optional<QString>> StripeAccounts::resolveUnknownIdentities(Attempt attempt) {
    QPointer<StripeAccounts> self(this);
    const StripeWatcher::Request request = options_.request;
    const StripeCredentials credentials = options_.credentials;
    const bool autostart = options_.autostart;
    QList<QPointer<StripeWatcher>> fixed;
    for (StripeWatcher* w : watchers_) fixed.append(w);

    for (const QPointer<StripeWatcher>& watcher : fixed) {
        if (!self || !self->isCurrent(attempt)) co_return kCancelled;
        if (!watcher || !self->watchers_.contains(watcher.data())) continue;
        if (watcher->account().accountID) continue;
        const auto key = credentials.read ? credentials.read(watcher->account().keychainAccount()) : std::nullopt;
        // A pending account whose key cannot be read ends the whole pass.
        if (!key) co_return kKeyMissing;
        json reply;
        std::optional<QString> failure;
        try {
            reply = co_await request(QStringLiteral("v1/account"), QueryItems{}, *key, attempt.token);
        } catch (const std::exception& e) {
            failure = connectionError(e);
        }
        // A watcher removed or an attempt replaced during the request turns any result into
        // kCancelled.
        if (!self || !self->isCurrent(attempt) || !watcher || !self->watchers_.contains(watcher.data()))
            co_return kCancelled;
        std::optional<StripeAccount> identity;
        if (!failure) {
            try {
                identity = metadata(reply, watcher->account().id, *key);
            } catch (const std::exception& e) {
                failure = connectionError(e);
            }
        }
        if (failure) {
            const QString text = QStringLiteral("Couldn't verify this account's identity. ") + *failure;
            watcher->setIdentityProblem(text);
            co_return text;
        }
        // A duplicate is stopped and marked, but stays listed and keeps its key until the user
        // removes one of the two.
        for (const StripeWatcher* other : self->watchers_) {
            if (other != watcher.data() && other->account().accountID == identity->accountID &&
                other->isTestMode() == identity->testMode) {
                watcher->stopLoop();
                watcher->setIdentityProblem(kDuplicateIdentity);
                co_return kDuplicateIdentity;
            }
        }
        watcher->updateMetadata(*identity);
        // The legacy account is not started here even after its identity resolves.
        if (autostart && !identity->isLegacy()) watcher->startLoop();
        // false: an account removed from the list meanwhile is not added back.
        self->storeAccount(watcher->account(), false);
    }
    co_return std::nullopt;
}
