#include "ledger/SaleBook.h"

#include <algorithm>
#include <cmath>

#include <QRegularExpression>

#include "platform/Keychain.h"
#include "base/JsonText.h"
#include "base/ProviderKinds.h"
#include "base/Log.h"
#include "ledger/LedgerEncoder.h"
#include "ledger/SaleLedger.h"
#include "platform/Defaults.h"
#include "settings/RefundPrefs.h"

namespace SaleBook {

namespace {

using json = nlohmann::json;

// The keychain accounts of the stored Stripe account list ("stripe.accounts.v1":
// a JSON array of account records). The list reads as empty when any record
// fails to decode; records whose id is neither "legacy" nor a UUID are left out.
QStringList savedStripeKeychainAccounts(Defaults& defaults) {
    const auto data = defaults.dataValue(QStringLiteral("stripe.accounts.v1"));
    if (!data) return {};
    const auto parsed = JsonText::parse(*data);
    if (!parsed || !parsed->is_array()) return {};
    const json& list = *parsed;
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    QStringList accounts;
    for (const json& record : list) {
        if (!record.is_object()) return {};
        const auto id = record.find("id");
        const auto name = record.find("displayName");
        const auto test = record.find("testMode");
        const auto fingerprint = record.find("keyFingerprint");
        const auto accountID = record.find("accountID");
        if (id == record.end() || !id->is_string() || name == record.end() || !name->is_string() ||
            test == record.end() || !test->is_boolean() || fingerprint == record.end() ||
            !fingerprint->is_string() ||
            (accountID != record.end() && !accountID->is_null() && !accountID->is_string()))
            return {};
        const QString text = QString::fromStdString(id->get<std::string>());
        if (text == u"legacy")
            accounts.append(QStringLiteral("stripe"));
        else if (uuid.match(text).hasMatch())
            accounts.append(QStringLiteral("stripe.") + text);
    }
    return accounts;
}

// Whether a provider is connected, or was at some time: a stored key, or the
// state a watcher keeps once it has started announcing.
bool alreadyConnected(Defaults& defaults) {
    // Each kind's own account (Stripe's older single key among them), in table order.
    for (const QString& account : ProviderKinds::accounts())
        if (Keychain::read(account)) return true;
    for (const QString& account : savedStripeKeychainAccounts(defaults))
        if (Keychain::read(account)) return true;
    for (const QString& key : ProviderKinds::usedKeys())
        if (defaults.object(key)) return true;
    if (!defaults.stringValue(QStringLiteral("rc.day")).value_or(QString()).isEmpty()) return true;
    const auto relay = defaults.stringList(QStringLiteral("relay.sources"));
    return relay && !relay->isEmpty();
}

bool shownSetup(Defaults& defaults) {
    return defaults.boolValue(QStringLiteral("shownSetup"));
}

std::optional<LedgerState> decode(const Defaults::Value& stored) {
    if (!stored.is_binary()) return std::nullopt;
    const auto& bytes = stored.get_binary();
    const auto doc = JsonText::parse(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!doc) return std::nullopt;
    return LedgerState::fromJson(*doc);
}

// The decoded document of the store last read or written, so that a sale
// costs what the sale costs, not a decode of the whole ledger. It answers only
// while the stored bytes are still the ones it was made from: the store's
// revision it last saw, else the bytes compared. Inside a batch
// it holds the changed document until the batch commits.
// It also keeps the encoder of that store's documents, which keeps the text
// of every sale it read or wrote, so that writing the ledger after one sale
// encodes that sale, not the whole ledger, and an index of the document's seen ids,
// made when a second record needs it (one sale's ids are found in the list for
// less than making the index costs) and kept in step by the records made in
// place, and whether the document can be written, once known.
struct Memory {
    const Defaults* owner = nullptr;
    QByteArray bytes;
    quint64 revision = 0;
    LedgerState state;
    std::optional<SaleLedger::SeenIndex> index;
    bool recordedWithoutIndex = false;
    std::optional<bool> writable;
    bool dirty = false;
    int batchDepth = 0;
    LedgerEncoder encoder;
};

Memory& memory() {
    static Memory m;
    return m;
}

// Puts a document into the memory in place of the one it holds.
void hold(Memory& m, LedgerState state) {
    m.state = std::move(state);
    m.index.reset();
    m.recordedWithoutIndex = false;
    m.writable.reset();
}

// The index for a record into the memory's document: none for the first
// record since the document came, made at the second.
SaleLedger::SeenIndex* seenIndex(Memory& m) {
    if (!m.index && !m.recordedWithoutIndex) {
        m.recordedWithoutIndex = true;
        return nullptr;
    }
    if (!m.index) m.index.emplace(m.state.seen);
    return &*m.index;
}

// Drops a document the memory can no longer vouch for: the next read decodes
// what is stored. Changes of an open batch not yet written are lost with it.
void forgetHeld(Memory& m) {
    m.bytes.clear();
    m.dirty = false;
    m.index.reset();
    m.recordedWithoutIndex = false;
    m.writable.reset();
}

bool finite(const CurrencyTotals& totals) {
    return std::all_of(totals.begin(), totals.end(), [](double v) { return std::isfinite(v); });
}
bool finite(const CurrencyDays& days) {
    return std::all_of(days.begin(), days.end(), [](const DayAmount& d) { return std::isfinite(d.amount); });
}

// Whether the document can be written: encoding refuses amounts that are not
// finite numbers. Checked here so that a batch never holds a change it could
// not write.
bool encodable(const LedgerState& s) {
    if (!finite(s.totals) || !finite(s.dayTotals) || !finite(s.bestDays)) return false;
    for (const LedgerSale& sale : s.sales)
        if (!std::isfinite(sale.amount) || !std::isfinite(sale.at.since2001())) return false;
    if (s.businessMilestones)
        for (const BusinessMilestoneProgress& p : *s.businessMilestones)
            if (!finite(p.totals) || !finite(p.dayTotals) || !finite(p.bestDays)) return false;
    return true;
}

// Far below the largest double: sums of numbers this small stay finite.
constexpr double kSafeMagnitude = 1e300;

bool safe(double v) {
    return std::isfinite(v) && std::abs(v) <= kSafeMagnitude;
}
bool safe(const CurrencyTotals& totals, const CurrencyDays& dayTotals, const CurrencyDays& bestDays,
          const QString& code) {
    return safe(totals.value(code)) && safe(dayTotals.value(code).amount) && safe(bestDays.value(code).amount);
}

// Whether recording `in` into the memory's document is sure to leave one
// that can be written. A record stores the input's time and amounts, and sums of the
// input's amounts and a stored total of their currencies (overall, of a day,
// of a business); when the document can be written now and those amounts and
// totals are finite and far below the largest double, no such sum can stop
// being a finite number.
bool surelyWritable(const LedgerInput& in, Memory& m) {
    const LedgerState& s = m.state;
    if (!std::isfinite(in.at.since2001())) return false;
    double sum = 0;
    for (const LedgerPart& p : in.parts) {
        if (!safe(p.amount)) return false;
        sum += std::abs(p.amount);
    }
    if (!(sum <= kSafeMagnitude)) return false;
    for (const LedgerPart& p : in.parts) {
        const QString code = p.currency.toUpper();
        if (!safe(s.totals, s.dayTotals, s.bestDays, code)) return false;
        if (s.businessMilestones)
            for (const BusinessMilestoneProgress& b : *s.businessMilestones)
                if (!safe(b.totals, b.dayTotals, b.bestDays, code)) return false;
    }
    if (!m.writable) m.writable = encodable(s);
    return *m.writable;
}

bool write(const LedgerState& state, Defaults& defaults) {
    Memory& m = memory();
    const bool keeps = m.batchDepth == 0 || m.owner == &defaults; // another store's batch keeps the memory
    QByteArray bytes;
    try {
        // Kept texts would be right for any store (a text is reused only for
        // an equal sale or identifier), but another store's are of no use.
        LedgerEncoder once;
        if (keeps && m.owner != &defaults) m.encoder.clear();
        bytes = (keeps ? m.encoder : once).encode(state);
    } catch (const std::exception&) {
        return false; // a total that is not a finite number: keep what is stored
    }
    defaults.setData(key(), bytes);
    if (!keeps) return true;
    m.owner = &defaults;
    m.bytes = bytes;
    m.revision = defaults.revision();
    if (&state != &m.state) hold(m, state);
    m.writable = true;
    m.dirty = false;
    return true;
}

bool save(const LedgerState& state, Defaults& defaults) {
    Memory& m = memory();
    if (m.batchDepth > 0 && m.owner == &defaults) {
        if (!encodable(state)) return false;
        hold(m, state);
        m.writable = true;
        m.dirty = true;
        return true;
    }
    return write(state, defaults);
}

// The first free key for an unreadable document; never one already used.
QString freeAsideKey(Defaults& defaults) {
    QString candidate = unreadableKey();
    for (int n = 2; defaults.hasStoredValue(candidate); ++n)
        candidate = unreadableKey() + u'.' + QString::number(n);
    return candidate;
}

// The stored document: the memory's own when it holds it (or has just
// decoded it), else `elsewhere`, filled.
LedgerState& read(Defaults& defaults, LedgerState& elsewhere) {
    Memory& m = memory();
    if (m.dirty && m.owner == &defaults) return m.state;
    if (m.owner == &defaults && !m.bytes.isEmpty() &&
        (m.revision == defaults.revision() || defaults.storedDataIs(key(), m.bytes))) {
        m.revision = defaults.revision();
        return m.state;
    }
    const auto stored = defaults.storedObject(key());
    if (!stored) return elsewhere = LedgerState{};
    if (auto state = decode(*stored)) {
        if (m.batchDepth > 0 && m.owner != &defaults) return elsewhere = std::move(*state);
        m.owner = &defaults;
        const auto& bin = stored->get_binary();
        m.bytes = QByteArray(reinterpret_cast<const char*>(bin.data()), static_cast<qsizetype>(bin.size()));
        m.revision = defaults.revision();
        hold(m, std::move(*state));
        // The texts just read serve the next write as the encoder's own would,
        // so the first sale after a launch does not encode the whole ledger.
        m.encoder.adopt(m.bytes, m.state);
        return m.state;
    }

    // Starting from the empty document would announce a first sale and every
    // club again and throw the history away: keep the data, and start as this
    // install's first preparation would.
    const QString aside = freeAsideKey(defaults);
    defaults.set(aside, *stored);
    // The stored flag first: it settles an everyday launch without asking the keyring.
    const bool existingInstall = shownSetup(defaults) || alreadyConnected(defaults);
    LedgerState fresh = SaleLedger::freshState(existingInstall);
    save(fresh, defaults);
    log(QStringLiteral("WARN sale ledger under \"%1\" in %2 is not readable; kept it under \"%3\" and "
                       "started a new one")
            .arg(key(), defaults.filePath(), aside));
    return elsewhere = std::move(fresh);
}

LedgerState load(Defaults& defaults) {
    LedgerState elsewhere;
    return read(defaults, elsewhere);
}

// Stores the memory's document after a record changed it in place (inside a
// batch, at its commit).
bool keepHeld(Defaults& defaults) {
    Memory& m = memory();
    if (m.batchDepth > 0) {
        m.dirty = true;
        return true;
    }
    if (write(m.state, defaults)) return true;
    // Not after surelyWritable(); were it to happen, the memory no longer
    // matches what is stored and is dropped.
    forgetHeld(m);
    log(QStringLiteral("ERROR sale ledger could not be written; its last changes are dropped"));
    return false;
}

} // namespace

Batch::Batch(Defaults& defaults) : defaults_(defaults) {
    Memory& m = memory();
    if (m.batchDepth > 0 && m.owner != &defaults) {
        // One store at a time: records into another one write at once.
        return;
    }
    if (m.owner != &defaults) {
        m = Memory{};
        m.owner = &defaults;
    }
    ++m.batchDepth;
    active_ = true;
}

Batch::~Batch() {
    if (!active_) return;
    Memory& m = memory();
    if (--m.batchDepth == 0) commit();
}

void Batch::commit() {
    Memory& m = memory();
    if (!active_ || !m.dirty || m.owner != &defaults_) return;
    if (!write(m.state, defaults_)) {
        m.dirty = false;
        m.bytes.clear();
        log(QStringLiteral("ERROR sale ledger could not be written; its last changes are dropped"));
    }
}

void prepare(Defaults& defaults) {
    const bool existingInstall = shownSetup(defaults) || alreadyConnected(defaults);
    RefundPrefs::turnOnForFreshInstall(existingInstall, defaults);
    if (defaults.hasStoredValue(key())) {
        load(defaults); // keeps an unreadable document aside
        return;
    }
    save(SaleLedger::freshState(alreadyConnected(defaults)), defaults);
}

void prepare() {
    prepare(Defaults::standard());
}

LedgerState state(Defaults& defaults) {
    return load(defaults);
}
LedgerState state() {
    return load(Defaults::standard());
}

NoteFields fields(const MonkeyEvent& e) {
    NoteFields f;
    f.test = e.isTest();
    f.kind = e.kind;
    f.headline = e.headline;
    f.who = e.who;
    f.detail = e.detail;
    f.at = e.date();
    f.atString = e.at;
    f.ledgerDay = e.ledgerDay;
    f.externalID = e.externalID;
    f.source = e.source;
    f.amount = e.amount;
    f.currency = e.currency;
    f.units = e.units;
    f.aggregate = e.aggregate.value_or(false);
    f.moneyParts = e.moneyParts;
    f.sourceProjectID = e.sourceProjectID;
    f.demo = e.isDemo();
    f.madeAt = e.madeAt;
    return f;
}

ScopedRecording recordScoped(const MonkeyEvent& event, const std::optional<QUuid>& businessID,
                             const QStringList& sourceIDs, std::uint64_t assignmentRevision,
                             Defaults& defaults, const Calendar& calendar) {
    if (event.isDemo()) return {};
    Memory& m = memory();
    LedgerState elsewhere;
    LedgerState& stored = read(defaults, elsewhere);
    const auto input = SaleLedger::input(fields(event), calendar);
    if (!input) return {};
    // The memory's document is changed in place when the change is sure to
    // be written, so its lists are not copied for one sale; otherwise a copy
    // takes the change, and a refused one leaves the memory as it was.
    const bool inPlace = &stored == &m.state && surelyWritable(*input, m);
    if (&stored == &m.state && !inPlace) elsewhere = stored;
    LedgerState& state = inPlace ? stored : elsewhere;
    try {
        const LedgerRecordingResult combined =
            SaleLedger::considerResult(*input, state, calendar, inPlace ? seenIndex(m) : nullptr);
        QList<ScopedMilestone> awards = ScopedMilestones::evaluateAccepted(
            *input, combined, businessID, sourceIDs, assignmentRevision, state, calendar);
        std::optional<BusinessMilestoneStatus> status;
        if (businessID) status = ScopedMilestones::status(*businessID, sourceIDs, assignmentRevision, state);
        if (combined.accepted && (inPlace ? keepHeld(defaults) : save(state, defaults)))
            return {true, awards, status};
        return {false, {}, status};
    } catch (...) {
        if (inPlace) forgetHeld(m); // it may be half changed
        throw;
    }
}

std::optional<MilestoneHit> record(const MonkeyEvent& event, Defaults& defaults, const Calendar& calendar) {
    const ScopedRecording r = recordScoped(event, std::nullopt, {}, 0, defaults, calendar);
    if (!r.accepted) return std::nullopt;
    for (const ScopedMilestone& award : r.awards)
        if (award.scope.isCombined()) return award.hit;
    return std::nullopt;
}

QList<ScopedMilestone> recordAppStoreReport(const MonkeyEvent& report,
                                            const QList<AppStoreReportGroup>& groups,
                                            const std::optional<QUuid>& revision, Defaults& defaults,
                                            const Calendar& calendar) {
    const auto input = SaleLedger::input(fields(report), calendar);
    if (!input) return {};
    LedgerState state = load(defaults);
    const LedgerRecordingResult combined = SaleLedger::considerResult(*input, state, calendar);
    if (!combined.accepted) return {};
    QList<ScopedMilestone> awards;
    if (combined.hit) awards.append(ScopedMilestone{MilestoneScope::combined(), *combined.hit});
    if (revision) {
        for (const AppStoreReportGroup& group : groups) {
            const auto groupInput = SaleLedger::input(fields(group.event), calendar);
            if (!groupInput) continue;
            if (auto own = ScopedMilestones::evaluateBusiness(*groupInput, group.business.id,
                                                              appStoreScopeSources(group.business, *revision),
                                                              group.business.sourceRevision, state, calendar))
                awards.append(*own);
        }
    }
    if (!save(state, defaults)) return {};
    return awards;
}

QStringList appStoreScopeSources(const BusinessProfile& business, const QUuid& revision) {
    QStringList ids;
    for (const BusinessSource& source : business.sources) ids.append(source.revenueSourceID());
    if (!ids.contains(u"appstore")) ids.append(QStringLiteral("appstore"));
    ids.append(QStringLiteral("appstore-report:") + revision.toString(QUuid::WithoutBraces).toLower());
    return ids;
}

BusinessMilestoneStatus businessStatus(const QUuid& businessID, const QStringList& sourceIDs,
                                       std::uint64_t assignmentRevision, Defaults& defaults) {
    LedgerState elsewhere;
    return ScopedMilestones::status(businessID, sourceIDs, assignmentRevision, read(defaults, elsewhere));
}

bool installVerifiedBaseline(const QUuid& businessID, const QStringList& sourceIDs,
                             const LedgerState& completeState, const QString& proofID,
                             std::uint64_t assignmentRevision, Defaults& defaults,
                             const QMap<QString, qint64>& historyCuts) {
    LedgerState state = load(defaults);
    const auto progress = [&state, key = SaleLedger::businessKey(businessID)] {
        return state.businessMilestones ? state.businessMilestones->value(key) : BusinessMilestoneProgress{};
    };
    const BusinessMilestoneProgress before = progress();
    ScopedMilestones::installVerifiedBaseline(businessID, sourceIDs, completeState, proofID,
                                              assignmentRevision, state, historyCuts);
    return progress() == before || save(state, defaults);
}

void repointBusinesses(const QMap<QUuid, QUuid>& mergedInto, Defaults& defaults) {
    if (mergedInto.isEmpty() || !defaults.hasStoredValue(key())) return;
    LedgerState state = load(defaults);
    if (SaleLedger::repointBusinessMilestones(state, mergedInto)) save(state, defaults);
}

} // namespace SaleBook
