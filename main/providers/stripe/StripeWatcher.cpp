/*
 * Polls one Stripe account's charges and turns newly captured sales, refunds and failed payments
 * into events for `deliver_`. pollOnce reads the account's settings (since, seen, baselineDue) and
 * requests v1/charges with refunds embedded. On a first or renewed baseline it records what Stripe
 * already lists as seen. newCharges filters the page, and each fresh charge may fetch its invoice
 * before saleNote builds the note. noteRefunds then reads v1/invoices and runs RefundWatch against
 * the stored RefundMemory. key_, activePoll_ and polls_ keep polls from overlapping, and after
 * every await currentFor drops a poll whose watcher is gone or whose key was replaced.
 */
#include "providers/stripe/StripeWatcher.h"

#include <algorithm>

#include <QPointer>
#include <QRegularExpression>

#include "base/FormatMoney.h"
#include "base/Log.h"
#include "base/Sleeper.h"
#include "net/ApiSession.h"
#include "net/BaseAddress.h"
#include "platform/Defaults.h"
#include "providers/ProviderValues.h"
#include "settings/RefundPrefs.h"

using nlohmann::json;

namespace {

// Handed to the Watcher base as its interval; the same for every account.
constexpr double kInterval = 30;
// 9999-12-31T23:59:59Z: later creation times are not times Stripe sends.
constexpr qint64 kLatestCreated = 253402300799;
// Joins "Stripe" and the account's display name in every note's detail, e.g. "Stripe · Shop".
const QString kSeparator = QStringLiteral(" \u00B7 ");

// Ids from a reply become settings values, event ids and log text: only the
// form Stripe uses passes ("ch_…", "py_…": letters, digits and "_").
bool isStripeID(const QString& id) { return isPlainID(id); }

// An invoice id goes into the next request's path: only "in_" and letters,
// digits and "_" are sent.
bool isInvoiceID(const QString& id) {
    // The size check rejects a bare "in_". By the rule described above isStripeID, "in_1Ab"
    // passes, while "in_1-A" fails on its hyphen.
    return id.startsWith(QLatin1String("in_")) && id.size() > 3 && isStripeID(id);
}

} // namespace

// The legacy account logs as plain "Stripe", others as "Stripe[<id>]". Without an injected
// request, the base address comes from the environment.
StripeWatcher::StripeWatcher(StripeAccount account, Deliver deliver, Options options, QObject* parent)
    : Watcher(account.isLegacy() ? QStringLiteral("Stripe") : QStringLiteral("Stripe[") + account.id + QLatin1Char(']'),
              kInterval, parent),
      account_(std::move(account)), deliver_(std::move(deliver)), defaults_(options.defaults),
      credentials_(std::move(options.credentials)),
      request_(options.request ? std::move(options.request) : httpRequest(baseFromEnvironment())),
      autostart_(options.autostart), refundNotes_(std::move(options.refundNotes)) {
    // The default reads the preference on every call, so switching refund notes takes effect at
    // the next poll without rebuilding the watcher.
    if (!refundNotes_) refundNotes_ = [this] { return defaults().boolValue(RefundPrefs::key()); };
    // Either source given alone is paired with the system one for the other.
    if (options.clock || options.sleeper)
        setTimeSources(options.clock ? *options.clock : Clock::system(),
                       options.sleeper ? *options.sleeper : Sleeper::system());
    // The key is read once here; with no read function the watcher has no key at all.
    key_ = credentials_.read ? credentials_.read(account_.keychainAccount()) : std::nullopt;
    // Without a key the watcher shows the problem and its loop is never started here; apply() can
    // later supply a key and start it.
    if (!key_) {
        setState(WatchState::problem(
            QStringLiteral("This account's key could not be read. Replace its key or try again later.")));
        return;
    }
    // An account whose Stripe id is still unknown, and that is not legacy, stays stopped until
    // startLoop() or apply() is called.
    if (autostart_ && options.startImmediately && (account_.accountID || account_.isLegacy())) startLoop();
}

StripeWatcher::~StripeWatcher() = default;

const QUrl& StripeWatcher::createKeyURL() {
    // Built once on first use; later calls return the same URL.
    static const QUrl url = [] {
        // The items as they read, each encoded exactly once here: encoding an
        // already encoded value again would turn "%20" into "%2520".
        const std::pair<const char*, const char*> items[] = {{"name", "Bonk Bell"},
                                                             {"permissions[]", "rak_charge_read"},
                                                             {"permissions[]", "rak_invoice_read"},
                                                             {"permissions[]", "rak_subscription_read"}};
        // Pairs are joined with '&' and each side is percent-encoded, so "permissions[]" is sent
        // as "permissions%5B%5D" and a space as "%20".
        QByteArray query;
        for (const auto& [name, value] : items) {
            if (!query.isEmpty()) query += '&';
            query += QUrl::toPercentEncoding(QString::fromUtf8(name)) + '=' +
                     QUrl::toPercentEncoding(QString::fromUtf8(value));
        }
        QUrl page(QStringLiteral("https://dashboard.stripe.com/apikeys/create"));
        // StrictMode takes the already encoded text as it stands instead of encoding it a second
        // time.
        page.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
        return page;
    }();
    return url;
}

const QUrl& StripeWatcher::publicBase() {
    static const QUrl url(QStringLiteral("https://api.stripe.com/"));
    return url;
}

// An empty result makes every request from httpRequest throw refusedAddress, so the key is never
// sent.
std::optional<QUrl> StripeWatcher::baseFromEnvironment() {
    return BaseAddress::fromEnvironment("BONK_BELL_STRIPE_BASE", publicBase());
}

StripeWatcher::Request StripeWatcher::httpRequest(std::optional<QUrl> base, int timeoutMs) {
    // Base and timeout are captured by value, so the returned Request stays usable after this
    // call. Each call sends the key as a bearer token and pins the API version header.
    return [base, timeoutMs](QString path, QueryItems query, QString key, CancelToken token) -> QCoro::Task<json> {
        if (!base)
            throw NetworkError(NetworkError::Kind::refusedAddress,
                               QStringLiteral("The address in BONK_BELL_STRIPE_BASE may not carry a key."));
        HeaderFields headers{{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + key},
                             {QStringLiteral("Stripe-Version"), apiVersion}};
        co_return co_await getJSON(*base, path, std::move(query), std::move(headers), token, timeoutMs);
    };
}

QString StripeWatcher::serverName() const { return QStringLiteral("Stripe \u00B7 ") + account_.displayName; }

// Shown alongside the watch state; changed() lets the account list redraw.
void StripeWatcher::setIdentityProblem(const std::optional<QString>& problem) {
    identityProblem_ = problem;
    Q_EMIT changed();
}

// Only the account record changes: the key, the loop and the stored baseline are left as they are.
void StripeWatcher::updateMetadata(const StripeAccount& account) {
    account_ = account;
    identityProblem_.reset();
    Q_EMIT changed();
}

void StripeWatcher::retirePolls() {
    // The base's generation retires polls in flight; activePoll lets the next one start.
    Watcher::rebaseline();
    activePoll_.reset();
}

// Polls are retired before the key changes, so a poll still out with the old key fails currentFor
// and delivers nothing. reported_ and the invoice-log flag are reset so problems are logged again
// for the new key.
void StripeWatcher::apply(const StripeAccount& account, const QString& key) {
    retirePolls();
    Watcher::stopLoop();
    account_ = account;
    key_ = key;
    identityProblem_.reset();
    reported_.clear();
    invoiceRefundsLogged_ = false;
    Q_EMIT changed();
    if (autostart_) startLoop();
}

// Clearing the mark lets the new loop's first poll run even if a retired poll has not yet
// returned.
void StripeWatcher::startLoop() {
    activePoll_.reset();
    Watcher::startLoop();
}

void StripeWatcher::stopLoop() {
    retirePolls();
    Watcher::stopLoop();
}

// Marks the baseline due and clears the refund memory, so the next poll starts over from since 0
// and announces none of what Stripe already lists.
void StripeWatcher::rebaseline() {
    retirePolls();
    writeBaseline(defaults(), account_, std::nullopt);
}

namespace {

QString dueKey(const StripeAccount& account) { return account.preferencesPrefix() + QStringLiteral(".baselineDue"); }
QString seenKey(const StripeAccount& account) { return account.preferencesPrefix() + QStringLiteral(".seen"); }
QString sinceKey(const StripeAccount& account) { return account.preferencesPrefix() + QStringLiteral(".since"); }

// The newest kSeenLimit ids, oldest first.
void storeSeen(Defaults& defaults, const StripeAccount& account, QStringList ids) {
    // Keeps the tail: with kSeenLimit L and L+3 ids, the first three, which are the oldest, are
    // dropped.
    if (ids.size() > StripeWatcher::kSeenLimit) ids = ids.mid(ids.size() - StripeWatcher::kSeenLimit);
    defaults.setStringList(seenKey(account), ids);
}

} // namespace

QStringList StripeWatcher::baselineKeys(const StripeAccount& account) {
    // Every setting a baseline writes, the refund record included.
    return {sinceKey(account), seenKey(account), dueKey(account), account.refundKey()};
}

// No baseline when the reply has no data array. At most kPageLimit entries are read, and an entry
// without a usable creation time is left out of since. If none has one, b.since keeps its default.
std::optional<StripeWatcher::Baseline> StripeWatcher::baselineOf(const json& reply, bool testMode) {
    const json* data = member(&reply, "data");
    if (!data || !data->is_array()) return std::nullopt;
    const std::size_t count = std::min(data->size(), std::size_t(kPageLimit));
    std::optional<qint64> oldest;
    std::optional<qint64> newest;
    for (std::size_t i = 0; i < count; ++i) {
        const auto created = wholeNumber(member(&(*data)[i], "created"), 0, kLatestCreated);
        if (!created) continue;
        if (!oldest || *created < *oldest) oldest = created;
        if (!newest || *created > *newest) newest = created;
    }
    Baseline b;
    // Stripe lists the newest first: every charge left out of the list was
    // created at or before its oldest. A list that holds them all leaves none
    // out; a cut list may leave out some of its oldest second, so the cut
    // passes that second unless the whole list lies in it (a charge after
    // the connect is never created before the newest listed).
    const json* more = member(&reply, "has_more");
    // Example with kPageLimit 100: a full page created 1000…1050 gives since 1001, and a full page
    // all at 1000 gives 1000. A list of five, oldest 1000, with has_more false also gives 1000.
    const bool cut = data->size() >= std::size_t(kPageLimit) || (more && *more == true);
    if (oldest) b.since = cut && *newest > *oldest ? *oldest + 1 : *oldest;
    // Since 0 and an empty seen set: every charge that would be announced now is recorded as
    // already seen.
    for (const NewCharge& c : newCharges(reply, 0, {}, testMode).fresh) b.seen.append(c.id);
    return b;
}

void StripeWatcher::writeBaseline(Defaults& defaults, const StripeAccount& account,
                                  const std::optional<Baseline>& baseline) {
    // Stored ids are kept and new ones appended without duplicates, then trimmed to kSeenLimit.
    // Clearing the due flag ends priming. Both branches reset the Stripe refund memory.
    if (baseline) {
        defaults.setInteger(sinceKey(account), baseline->since);
        QStringList ids = defaults.stringList(seenKey(account)).value_or(QStringList());
        for (const QString& id : baseline->seen)
            if (!ids.contains(id)) ids.append(id);
        storeSeen(defaults, account, ids);
        defaults.remove(dueKey(account));
    } else {
        defaults.setBool(dueKey(account), true);
    }
    RefundMemory::resetStripe(defaults, account.refundKey());
}

// Removes the keychain entry but leaves the account's settings in place; the watcher ends in the
// off state with no last-checked time.
void StripeWatcher::disconnect() {
    retirePolls();
    Watcher::stopLoop();
    if (credentials_.remove) credentials_.remove(account_.keychainAccount());
    key_.reset();
    setLastChecked(std::nullopt);
    setState(WatchState::off());
}

// Without injected settings the standard ones are used.
Defaults& StripeWatcher::defaults() const { return defaults_ ? *defaults_ : Defaults::standard(); }

qint64 StripeWatcher::since() const {
    return defaults().integerValue(sinceKey(account_));
}

QStringList StripeWatcher::seen() const { return defaults().stringList(seenKey(account_)).value_or(QStringList()); }

bool StripeWatcher::baselineDue() const { return defaults().boolValue(dueKey(account_)); }

void StripeWatcher::setSeen(QStringList ids) { storeSeen(defaults(), account_, std::move(ids)); }

// Each distinct text is logged once until reported_ is cleared by a clean page or by apply().
void StripeWatcher::reportOnce(const QString& text) {
    if (reported_.contains(text)) return;
    reported_.insert(text);
    log(name() + QStringLiteral(": ") + text);
}

// Null when the scope's poll was retired or the watcher's key differs from the one the poll began
// with. The cast relies on the scope coming from a StripeWatcher's pollScope, as pollOnce's does.
StripeWatcher* StripeWatcher::currentFor(const PollScope& scope, const QString& key) {
    if (!scope.current()) return nullptr;
    auto* self = static_cast<StripeWatcher*>(scope.watcher());
    return self->key_ == key ? self : nullptr;
}

// For example, 403 with "Charges" asks to set Charges to Read; any status other than 401 or 403 is
// reported by its number.
QString StripeWatcher::explain(const APIError& error, const QString& permission) {
    if (error.status == 403)
        return QStringLiteral("This key can't read %1. In Stripe, edit the key and set %1 to Read.").arg(permission);
    if (error.status == 401)
        return QStringLiteral(
            "Stripe didn't accept this key. It may have been deleted or rolled; create a new restricted key.");
    return QStringLiteral("Stripe could not read payments (HTTP %1).").arg(error.status);
}

// "2 × Pro (at $10.00 / month)" becomes "Pro": the count is removed only at the start and the
// price only at the end.
QString StripeWatcher::productName(const QString& description) {
    static const QRegularExpression count(QStringLiteral("^\\d+ \u00D7 "));
    static const QRegularExpression price(QStringLiteral(" \\(at .*\\)$"));
    QString name = description;
    const auto c = count.match(name);
    if (c.hasMatch()) name.remove(c.capturedStart(), c.capturedLength());
    const auto p = price.match(name);
    if (p.hasMatch()) name.remove(p.capturedStart(), p.capturedLength());
    return name;
}

// A charge passes only if it is new in `seen` and on this page, succeeded, paid, captured, created
// at or after `since`, in the account's mode, and has a readable amount and currency. Unreadable
// entries add a problem line; ordinary misses are skipped silently.
StripeWatcher::Page StripeWatcher::newCharges(const json& reply, qint64 since, const QSet<QString>& seen,
                                              bool testMode) {
    Page page;
    const json* data = member(&reply, "data");
    if (!data || !data->is_array()) {
        page.problems << QStringLiteral("the reply to v1/charges held no list of charges; nothing was announced");
        return page;
    }
    std::size_t count = data->size();
    // Only the first kPageLimit entries are kept, which are the newest in Stripe's order.
    if (count > std::size_t(kPageLimit)) {
        page.problems << QStringLiteral("the reply held %1 charges, more than the %2 asked for; only the newest %2 "
                                        "were read")
                             .arg(count)
                             .arg(kPageLimit);
        count = kPageLimit;
    }
    QSet<QString> taken;
    // Stripe lists the newest first: walk backwards so the oldest is announced first.
    for (std::size_t i = count; i-- > 0;) {
        const json& charge = (*data)[i];
        const auto id = nonEmpty(member(&charge, "id"));
        if (!charge.is_object() || !id || !isStripeID(*id)) {
            page.problems << QStringLiteral("skipped an entry of the charges list without a Stripe charge id");
            continue;
        }
        // `taken` drops an id repeated within the same page.
        if (seen.contains(*id) || taken.contains(*id)) continue;
        const json* status = member(&charge, "status");
        const json* paid = member(&charge, "paid");
        if (!status || *status != "succeeded" || !paid || *paid != true) continue;
        // A sale is money taken: an authorisation stays unseen until it is
        // captured (then it is announced, at what was captured); one released
        // or expired never is.
        const json* captured = member(&charge, "captured");
        if (!captured || *captured != true) continue;
        const auto created = wholeNumber(member(&charge, "created"), 0, kLatestCreated);
        if (!created) {
            page.problems << QStringLiteral("skipped charge %1: its creation time is not a whole number of seconds")
                                 .arg(*id);
            continue;
        }
        // Since 0, used while priming, lets every creation time through.
        if (*created < since) continue;
        const json* livemode = member(&charge, "livemode");
        // A live account (testMode false) needs livemode true; a missing or non-boolean livemode
        // drops the charge.
        if (!livemode || !livemode->is_boolean() || livemode->get<bool>() == testMode) continue;
        if (!MoneyScale::majorUnits(member(&charge, "amount_captured"), member(&charge, "currency"))) {
            page.problems << QStringLiteral("skipped charge %1: its amount or currency cannot be read").arg(*id);
            continue;
        }
        // A malformed invoice id still lets the charge through as a plain sale, with a problem
        // line.
        NewCharge fresh{charge, *id, std::nullopt};
        if (const json* invoice = member(&charge, "invoice"); invoice && invoice->is_string()) {
            const QString text = QString::fromStdString(invoice->get<std::string>());
            if (isInvoiceID(text))
                fresh.invoice = text;
            else
                page.problems << QStringLiteral("charge %1 names an invoice that is not a Stripe invoice id; "
                                                "announced as a plain sale")
                                     .arg(*id);
        }
        taken.insert(*id);
        page.fresh.append(std::move(fresh));
    }
    return page;
}

// The payer is the billing name, then the billing email, then the receipt email. With an invoice,
// billing_reason picks the headline, and only subscription_cycle changes the kind to "renewal".
MonkeyEvent StripeWatcher::saleNote(const NewCharge& charge, const json* invoice, const StripeAccount& account,
                                    const Clock& clock) {
    const json* c = &charge.object;
    const json* billing = member(c, "billing_details");
    std::optional<QString> payer = nonEmpty(member(billing, "name"));
    if (!payer) payer = nonEmpty(member(billing, "email"));
    if (!payer) payer = nonEmpty(member(c, "receipt_email"));
    const auto description = nonEmpty(member(c, "description"));
    const auto money = MoneyScale::amountText(member(c, "amount_captured"), member(c, "currency"));
    const QString place = QStringLiteral("Stripe") + kSeparator + account.displayName;

    QString kind = QStringLiteral("sale");
    QString headline = QStringLiteral("New sale!");
    MonkeyEvent::NowOptions o;
    if (invoice) {
        const json* reason = member(invoice, "billing_reason");
        if (reason && *reason == "subscription_create") {
            headline = QStringLiteral("New subscriber!");
        } else if (reason && *reason == "subscription_cycle") {
            kind = QStringLiteral("renewal");
            headline = QStringLiteral("Renewal!");
        } else {
            headline = QStringLiteral("Invoice paid!");
        }
        std::optional<QString> who = payer;
        if (!who) who = nonEmpty(member(invoice, "customer_name"));
        if (!who) who = nonEmpty(member(invoice, "customer_email"));
        // An invoice can name the customer when the charge does not; "A customer" is the last
        // fallback.
        o.who = who.value_or(QStringLiteral("A customer"));
        const json* lines = member(member(invoice, "lines"), "data");
        const json* first = lines && lines->is_array() && !lines->empty() ? &lines->front() : nullptr;
        std::optional<QString> item = nonEmpty(member(first, "description"));
        // The first invoice line, stripped by productName, wins over the charge's own description.
        item = item ? std::optional(productName(*item)) : description;
        o.detail = joinPresent({money, item, place});
    } else {
        o.who = payer.value_or(QStringLiteral("A customer"));
        o.detail = joinPresent({money, description, place});
    }
    const json* livemode = member(c, "livemode");
    o.test = livemode && livemode->is_boolean() && !livemode->get<bool>();
    // Amount and currency are set only when readable; newCharges has already dropped charges where
    // they are not.
    if (const auto units = MoneyScale::majorUnits(member(c, "amount_captured"), member(c, "currency"))) {
        o.amount = units->first;
        o.currency = units->second;
    }
    o.source = account.sourceID();
    o.externalID = account.eventID(charge.id);
    // On Stripe's clock, as the business's history cut is.
    o.madeAt = wholeNumber(member(c, "created"), 0, kLatestCreated);
    return MonkeyEvent::now(kind, headline, o, clock);
}

namespace {

// Clears the watcher's active poll when the poll that set it ends, however it ends.
struct ActivePoll {
    // The QPointer keeps the destructor from touching a deleted watcher. Comparing ids keeps an
    // older poll's end from clearing a newer poll's mark.
    QPointer<StripeWatcher> watcher;
    std::optional<quint64>* slot;
    quint64 id;
    ~ActivePoll() {
        if (watcher && *slot == id) slot->reset();
    }
};

} // namespace

QCoro::Task<> StripeWatcher::pollOnce() {
    // With no key nothing is requested; the off state is set only when it differs, to avoid
    // needless changes.
    if (!key_) {
        if (state() != WatchState::off()) setState(WatchState::off());
        co_return;
    }
    // At most one poll runs at a time; a timer tick during a poll returns at once.
    if (activePoll_) co_return;
    const PollScope scope = pollScope();
    // Copied so currentFor can detect a key swapped by apply() during any await.
    const QString key = *key_;
    const quint64 pollID = ++polls_;
    activePoll_ = pollID;
    const ActivePoll active{QPointer<StripeWatcher>(this), &activePoll_, pollID};
    // Copied: the watcher may be gone when the request comes back.
    const Request request = request_;
    // A baseline still to be taken reads the newest charges of all.
    const bool priming = baselineDue();
    qint64 since = priming ? 0 : this->since();

    // The refunds come embedded: only those that succeeded are money that
    // went back (Stripe's amount_refunded counts pending ones too).
    QueryItems query{{QStringLiteral("created[gte]"), QString::number(since)},
                     {QStringLiteral("expand[]"), QStringLiteral("data.refunds")},
                     {QStringLiteral("limit"), QString::number(kPageLimit)}};
    json reply;
    try {
        reply = co_await request(QStringLiteral("v1/charges"), std::move(query), key, scope.token());
    } catch (const APIError& e) {
        // A rejected request shows the explanation; any other failure marks the watcher
        // unreachable. Neither is applied if the poll was retired.
        if (StripeWatcher* self = currentFor(scope, key)) self->markRejected(explain(e, QStringLiteral("Charges")));
        co_return;
    } catch (const std::exception& e) {
        if (StripeWatcher* self = currentFor(scope, key)) self->markUnreachable(e);
        co_return;
    }
    StripeWatcher* self = currentFor(scope, key);
    if (!self) co_return;
    // The baseline is written before newCharges reads `seen`, so every charge listed now is
    // skipped. If the reply has no list, the baseline stays due and the problem is logged below.
    if (priming) {
        // What Stripe lists now is from before: seen, announced never.
        if (const auto baseline = baselineOf(reply, self->account_.testMode)) {
            writeBaseline(self->defaults(), self->account_, baseline);
            since = baseline->since;
        }
    }

    const QStringList stored = self->seen();
    const QSet<QString> seenIDs(stored.begin(), stored.end());
    const Page page = newCharges(reply, since, seenIDs, self->account_.testMode);
    // The refund views are taken before the reply is discarded.
    QList<StripeChargeView> refundViews = chargeViews(reply);
    reply = json(); // a large page is not kept across the invoice requests
    for (const QString& problem : page.problems)
        self->reportOnce(problem);
    // A clean page clears the memory, so a problem that comes back later is logged again.
    if (page.problems.isEmpty()) self->reported_.clear();

    for (const NewCharge& charge : page.fresh) {
        std::optional<json> invoice;
        // Invoices are fetched one charge at a time. After each await the watcher is checked
        // again, since it may have been retired or rekeyed.
        if (charge.invoice) {
            const QString path = QStringLiteral("v1/invoices/") + pathSegment(*charge.invoice);
            try {
                invoice = co_await request(path, QueryItems{}, key, scope.token());
            } catch (const std::exception&) {
                // A failed lookup announces the charge as a plain sale.
            }
            self = currentFor(scope, key);
            if (!self) co_return;
        }
        const MonkeyEvent event = saleNote(charge, invoice ? &*invoice : nullptr, self->account_, self->clock());
        // Stored before the note leaves: a crash in between never announces it twice.
        QStringList ids = self->seen();
        ids.append(charge.id);
        self->setSeen(ids);
        // With no deliver function the charge is still marked seen.
        if (self->deliver_) self->deliver_(event);
        self = currentFor(scope, key);
        if (!self) co_return;
    }
    // The same since is used, so refunds and invoices cover the window the sales did.
    co_await noteRefunds(std::move(refundViews), key, scope, request, since);
    self = currentFor(scope, key);
    if (!self) co_return;
    // OK is marked only once sales and refunds have both finished for the current watcher.
    self->markOK();
}

// The first kPageLimit entries pass through RefundWatch::stripeCharge; those it turns down are
// dropped.
QList<StripeChargeView> StripeWatcher::chargeViews(const json& reply) {
    QList<StripeChargeView> views;
    const json* data = member(&reply, "data");
    if (!data || !data->is_array()) return views;
    const std::size_t count = std::min(data->size(), std::size_t(kPageLimit));
    for (std::size_t i = 0; i < count; ++i)
        if (auto v = RefundWatch::stripeCharge((*data)[i])) views.append(std::move(*v));
    return views;
}

// Money in the fact's lines is formatted with formatMoney; an empty detail leaves the option
// unset.
MonkeyEvent StripeWatcher::event(const RefundFact& fact, const QString& source, const Clock& clock) {
    const auto [headline, detail] = fact.lines([](double amount, const QString& currency) {
        return formatMoney(amount, currency);
    });
    MonkeyEvent::NowOptions o;
    o.who = fact.who;
    if (!detail.isEmpty()) o.detail = detail;
    o.test = fact.test;
    o.source = source;
    o.externalID = fact.id;
    return MonkeyEvent::now(fact.kind, headline, o, clock);
}

// Same event on the system clock.
MonkeyEvent StripeWatcher::event(const RefundFact& fact, const QString& source) {
    return event(fact, source, Clock::system());
}

QCoro::Task<> StripeWatcher::noteRefunds(QList<StripeChargeView> charges, QString key, PollScope scope,
                                         Request request, qint64 since) {
    StripeWatcher* self = currentFor(scope, key);
    // Refund notes switched off means no invoice request and no change to the memory.
    if (!self || !self->refundNotes_()) co_return;
    std::optional<json> reply;
    // Built before the await: GCC cannot keep a braced temporary across it.
    QueryItems query{{QStringLiteral("created[gte]"), QString::number(since)},
                     {QStringLiteral("limit"), QString::number(kPageLimit)}};
    // A failed invoice request is not fatal; the charges alone still yield refund facts once the
    // memory is ready.
    try {
        reply = co_await request(QStringLiteral("v1/invoices"), std::move(query), key, scope.token());
    } catch (const std::exception&) {
        reply.reset();
    }
    self = currentFor(scope, key);
    // Switched off while the request was out: the memory stays untouched.
    if (!self || !self->refundNotes_()) co_return;

    // Load, rules and save with no await in between: the legacy account shares
    // its record with Paddle.
    Defaults& d = self->defaults();
    const QString storageKey = self->account_.refundKey();
    RefundMemory memory = RefundMemory::load(d, storageKey);
    QList<RefundFact> facts;
    if (reply) {
        QList<StripeInvoiceView> invoices;
        if (const json* data = member(&*reply, "data"); data && data->is_array()) {
            const std::size_t count = std::min(data->size(), std::size_t(kPageLimit));
            for (std::size_t i = 0; i < count; ++i)
                if (auto v = RefundWatch::stripeInvoice((*data)[i])) invoices.append(std::move(*v));
        }
        reply.reset();
        facts = RefundWatch::stripe(charges, invoices, memory);
    } else {
        // Logged once per key; apply() resets the flag.
        if (!self->invoiceRefundsLogged_) {
            self->invoiceRefundsLogged_ = true;
            log(self->name() + QStringLiteral(": invoices could not be read for failed payments. Sales are unaffected."));
        }
        // The first priming waits for a poll that can read the invoices.
        if (!memory.stripeReady) co_return;
        facts = RefundWatch::stripe(charges, {}, memory);
    }
    // Saved before the first note goes out, with no await between load and save.
    RefundMemory::save(memory, d, storageKey);

    for (const RefundFact& fact : facts) {
        // A delivery runs outside code, so the watcher is checked again before each note.
        self = currentFor(scope, key);
        if (!self) co_return;
        MonkeyEvent e = event(fact, self->account_.sourceID(), self->clock());
        // The id is made per account and the place added to the detail, as sale notes do.
        e.externalID = self->account_.eventID(fact.id);
        e.detail = joinPresent({e.detail, QStringLiteral("Stripe") + kSeparator + self->account_.displayName});
        if (self->deliver_) self->deliver_(e);
    }
}
