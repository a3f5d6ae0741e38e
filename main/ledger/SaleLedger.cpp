/*
 * Turns incoming notification fields into ledger inputs and folds each accepted input into a
 * LedgerState document. input() normalises the identifier, time and money parts. considerResult()
 * then refuses duplicates and non-money events, records identifiers through remember(), and
 * updates per-currency totals, day totals and best days. It also collects first-sale, club and
 * best-day candidates and returns the highest by priority(). The seen list may be mirrored by a
 * SeenIndex that these calls keep in step, repointBusinessMilestones() merges per-business
 * progress after businesses are combined, and the club functions build milestone texts.
 */
#include "ledger/SaleLedger.h"

#include <cmath>

#include <unicode/numberformatter.h>

namespace SaleLedger {

namespace {

// Titles for the two milestones that have no threshold; club titles are built per threshold and
// currency by clubTitle().
const QString kFirstSaleTitle = QStringLiteral("First sale!");
const QString kBestDayTitle = QStringLiteral("New best day!");
const QString kAllTimeSuffix = QStringLiteral(" in all-time sales");

// Clamps a unit count to at least one: zero, negatives and one all give 1, so units -3 becomes 1
// while units 5 stays 5.
qint64 atLeastOne(qint64 count) {
    return count < 2 ? 1 : count;
}

// A part that can move totals: a positive amount and a non-empty currency code. input() copies
// parts without this check, and considerResult() filters with it.
bool isValidPart(const LedgerPart& p) {
    return p.amount > 0 && !p.currency.isEmpty();
}

// A whole decimal number as the platform's integer parser reads it: an
// optional sign, then ASCII digits only, within 64 bits.
std::optional<qint64> wholeNumber(const QString& text) {
    int i = 0;
    bool negative = false;
    // A single leading sign is consumed; an empty text or a lone sign has no digits left and is
    // refused on the next line.
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    if (i == text.size()) return std::nullopt;
    quint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        // Checked before multiplying so value * 10 cannot wrap: the bound is 2^63 / 10 =
        // 922337203685477580, and anything above it times ten already exceeds 2^63.
        if (value > (quint64(1) << 63) / 10) return std::nullopt;
        value = value * 10 + (c - u'0');
        // The magnitude may reach exactly 2^63 because -2^63 is representable; 922337203685477580
        // followed by 9 goes one past it and is refused.
        if (value > (quint64(1) << 63)) return std::nullopt;
    }
    // A positive 2^63 does not fit in qint64, so that magnitude is accepted only with a minus
    // sign.
    if (!negative && value == (quint64(1) << 63)) return std::nullopt;
    // Negating value - 1 and then subtracting one reaches -2^63 without forming +2^63 as a signed
    // value; for 5 it gives -(4) - 1 = -5.
    return negative ? -qint64(value - 1) - 1 : qint64(value);
}

// Short number for club titles: 1000 and 10000 (after rounding) read as 1k and 10k, and any other
// threshold as grouped digits, so 100 reads 100 and 2500 reads 2,500.
QString clubNumber(double threshold) {
    const double n = std::round(threshold);
    if (n == 1000) return QStringLiteral("1k");
    if (n == 10000) return QStringLiteral("10k");
    return grouped(static_cast<qint64>(n));
}

} // namespace

// Built once on first use and returned by reference, so every caller shares one list.
const QStringList& moneyKinds() {
    static const QStringList kinds{QStringLiteral("sale"), QStringLiteral("mobile_sale"),
                                   QStringLiteral("renewal"), QStringLiteral("mobile_renewal")};
    return kinds;
}

bool isMoneyKind(const QString& kind) {
    return moneyKinds().contains(kind);
}

// Ordered from the highest threshold down. considerResult() relies on this: when one part crosses
// several thresholds, the first one crossed, which is the highest, becomes the club hit. The mark
// is the text after the colon in an achieved key such as USD:1000.
const std::array<Step, 3>& steps() {
    static const std::array<Step, 3> s{{{10000, MilestoneKind::tenThousand, "10000"},
                                        {1000, MilestoneKind::thousand, "1000"},
                                        {100, MilestoneKind::hundred, "100"}}};
    return s;
}

// Larger clubs outrank smaller ones, and any club outranks a best day and a first sale. The
// trailing 0 covers a value outside the listed enumerators.
int priority(MilestoneKind kind) {
    switch (kind) {
    case MilestoneKind::tenThousand:
        return 5;
    case MilestoneKind::thousand:
        return 4;
    case MilestoneKind::hundred:
        return 3;
    case MilestoneKind::bestDay:
        return 2;
    case MilestoneKind::firstSale:
        return 1;
    }
    return 0;
}

double thousandths(double value) {
    return std::round(value * 1000.0);
}

QString grouped(qint64 n) {
    const bool negative = n < 0;
    // The magnitude in unsigned arithmetic, so the most negative value has one too.
    const QString digits = QString::number(negative ? quint64(0) - quint64(n) : quint64(n));
    // The minus sign goes in front of the grouped digits, so it is never counted inside a group of
    // three.
    return negative ? QStringLiteral("-") + groupedDigits(digits) : groupedDigits(digits);
}

QString groupedDigits(const QString& digits) {
    QString out;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the digits from it to the end number a multiple of
        // three. For 1234567 that is before 2 (six left) and before 5 (three left), giving
        // 1,234,567. An empty text gives an empty result.
        if (i > 0 && (digits.size() - i) % 3 == 0) out.append(u',');
        out.append(digits[i]);
    }
    return out;
}

QString dayKey(Instant at, const Calendar& calendar) {
    const auto c = calendar.components(at);
    // When the calendar cannot split the instant, every field prints as zero, so all such instants
    // share the key 0000-00-00.
    return QString::asprintf("%04d-%02d-%02d", c ? c->year : 0, c ? c->month : 0, c ? c->day : 0);
}

Instant date(const QString& on, const Calendar& calendar, const Clock& clock) {
    QList<qint64> numbers;
    // Splitting on '-' means a piece never carries a minus sign, and empty pieces from doubled
    // separators are skipped. Pieces that are not whole numbers are dropped rather than failing
    // the whole text, so only the count of numeric pieces decides.
    for (const QString& piece : on.split(u'-', Qt::SkipEmptyParts))
        if (const auto n = wholeNumber(piece)) numbers.append(*n);
    if (numbers.size() == 3) {
        // Each number must fit an int before it is narrowed for the calendar call.
        const auto fits = [](qint64 v) { return v >= INT32_MIN && v <= INT32_MAX; };
        if (fits(numbers[0]) && fits(numbers[1]) && fits(numbers[2])) {
            // Noon of the named day. When the calendar rejects the date (month 13, say), control
            // falls through to the clock.
            if (const auto noon = calendar.date(int(numbers[0]), int(numbers[1]), int(numbers[2]), 12))
                return *noon;
        }
    }
    return clock.now();
}

std::optional<LedgerInput> input(const NoteFields& f, const Calendar& calendar, const Clock& clock) {
    // Test events and kinds outside moneyKinds() yield nothing before any other field is read.
    if (f.test || !isMoneyKind(f.kind)) return std::nullopt;
    LedgerInput in;
    in.test = false;
    in.kind = f.kind;
    // Time precedence: an explicit ledger day (its noon, or the clock when the day is unreadable),
    // then the event time, then the clock.
    in.at = f.ledgerDay ? date(*f.ledgerDay, calendar, clock) : f.at ? *f.at : clock.now();
    const QString source = f.source.value_or(QStringLiteral("inbox"));
    // Without an external identifier, the id is the pipe-joined source, time text, headline, who
    // and detail, with absent optionals as empty texts. The same fields therefore always give the
    // same id, which considerResult() uses to refuse repeats.
    in.id = f.externalID ? *f.externalID
                         : QStringList{source, f.atString.value_or(QString()), f.headline,
                                       f.who.value_or(QString()), f.detail.value_or(QString())}
                               .join(u'|');
    if (f.moneyParts && !f.moneyParts->isEmpty()) {
        for (const LedgerPart& p : *f.moneyParts) {
            LedgerPart part;
            // A part without its own id gets the input id plus its currency as given (before
            // upper-casing), so parts of one input in different currencies get distinct ids.
            part.id = p.id.isEmpty() ? in.id + u'|' + p.currency : p.id;
            part.amount = p.amount;
            part.currency = p.currency.toUpper();
            part.count = atLeastOne(p.count);
            // Parts are copied even when invalid; considerResult() filters them later. A part
            // without a customer inherits the event's customer.
            part.who = p.who ? p.who : f.who;
            in.parts.append(part);
        }
    } else if (f.amount && f.currency && *f.amount > 0 && !f.currency->isEmpty()) {
        in.parts.append(
            LedgerPart{in.id, *f.amount, f.currency->toUpper(), atLeastOne(f.units.value_or(1)), f.who});
    }
    in.who = f.who;
    in.source = source;
    in.aggregate = f.aggregate;
    // The input count always comes from units, clamped to at least one, even when parts carry
    // their own counts.
    in.count = atLeastOne(f.units.value_or(1));
    in.sourceProjectID = f.sourceProjectID;
    in.demo = f.demo;
    in.madeAt = f.madeAt;
    return in;
}

SeenIndex::SeenIndex(const QStringList& seen) {
    counts_.reserve(seen.size());
    for (const QString& id : seen) add(id);
}

void SeenIndex::add(const QString& id) {
    // Counts rather than a set, so an identifier the list holds twice survives one removal.
    ++counts_[id];
}

void SeenIndex::remove(const QString& id) {
    const auto it = counts_.find(id);
    // Removing an unknown id does nothing. An entry is erased only when its count reaches zero, so
    // contains() stays true while any copy remains.
    if (it != counts_.end() && --*it <= 0) counts_.erase(it);
}

bool SeenIndex::describes(const QStringList& seen) const {
    // Rebuilds an index from `seen` and compares the two hashes, which costs a full pass over the
    // list.
    return SeenIndex(seen).counts_ == counts_;
}

namespace {
bool known(const QString& id, const LedgerState& state, const SeenIndex* index) {
    // With an index the lookup is a hash probe; without one it scans the whole seen list.
    return index ? index->contains(id) : state.seen.contains(id);
}
} // namespace

void remember(const QStringList& ids, LedgerState& state, SeenIndex* index) {
    // Each id is checked against the list or index as already updated, so an id repeated within
    // `ids` is appended once.
    for (const QString& id : ids)
        if (!known(id, state, index)) {
            state.seen.append(id);
            if (index) index->add(id);
        }
    if (state.seen.size() <= maxSeen) return;
    // Over the limit, the oldest entries at the front are dropped: with 4,003 entries, the first
    // three go.
    const qsizetype dropped = state.seen.size() - maxSeen;
    // The index entries for the dropped ids are removed before the list loses them, because they
    // are read from the list by position.
    if (index)
        for (qsizetype i = 0; i < dropped; ++i) index->remove(state.seen.at(i));
    state.seen.remove(0, dropped);
}

std::optional<QString> singleCurrency(const QList<LedgerPart>& parts) {
    if (parts.isEmpty()) return std::nullopt;
    // Currencies compare case-insensitively and the result is upper-cased; an empty list has no
    // currency.
    const QString first = parts.first().currency.toUpper();
    for (const LedgerPart& p : parts)
        if (p.currency.toUpper() != first) return std::nullopt;
    return first;
}

std::optional<double> singleAmount(const QList<LedgerPart>& parts) {
    // A sum is returned only when all parts share a currency; mixed currencies, or no parts, give
    // none.
    if (!singleCurrency(parts)) return std::nullopt;
    double sum = 0;
    for (const LedgerPart& p : parts)
        sum += p.amount;
    return sum;
}

LedgerRecordingResult considerResult(const LedgerInput& in, LedgerState& state, const Calendar& calendar,
                                     SeenIndex* index) {
    if (in.test || in.demo || !isMoneyKind(in.kind)) return {};

    // The input id and every part id must all be new; one known id among them refuses the whole
    // input.
    QStringList ids{in.id};
    for (const LedgerPart& p : in.parts)
        ids.append(p.id);
    for (const QString& id : ids)
        if (known(id, state, index)) return {};

    QList<LedgerPart> valid;
    for (const LedgerPart& p : in.parts)
        if (isValidPart(p)) valid.append(p);
    // An input with no usable part is still recorded, as a count-only sale, when its count is
    // positive.
    if (valid.isEmpty() && in.count <= 0) return {};

    // Reached only after every refusal check, so a refused input changes neither the seen list nor
    // the index.
    remember(ids, state, index);

    QList<MilestoneHit> candidates;
    // First sale fires once per document, even for a count-only sale. Its amount and currency are
    // set only when all valid parts share one currency.
    if (!state.hadLiveSale) {
        state.hadLiveSale = true;
        candidates.append(MilestoneHit{MilestoneKind::firstSale, kFirstSaleTitle, singleAmount(valid),
                                       singleCurrency(valid), in.at, std::nullopt, std::nullopt});
    }

    // One day key serves all parts of this input; it is unused when there are no valid parts.
    const QString day = valid.isEmpty() ? QString() : dayKey(in.at, calendar);
    for (const LedgerPart& p : valid) {
        const QString currency = p.currency.toUpper();
        // Totals are keyed by the upper-cased code, so usd and USD accumulate together.
        const double oldTotal = state.totals.value(currency, 0.0);
        const double newTotal = oldTotal + p.amount;
        state.totals.insert(currency, newTotal);

        // With clubs suppressed, totals still grow, but no achieved key is added and no club hit
        // is produced.
        if (!state.suppressClubs) {
            const double oldT = thousandths(oldTotal);
            const double newT = thousandths(newTotal);
            std::optional<MilestoneHit> club;
            for (const Step& step : steps()) {
                const double stepT = thousandths(step.threshold);
                // Steps run highest first. Each step reached is put in achieved once, and the
                // first step this part crosses becomes the hit. Example: old 950, new 10,050
                // leaves USD:10000, USD:1000 and USD:100 all in achieved and yields only the
                // 10,000 club as the hit, since 1,000 is also crossed but a hit is already set.
                if (newT < stepT) continue;
                const QString key = currency + u':' + QLatin1String(step.mark);
                if (!state.achieved.contains(key)) state.achieved.append(key);
                if (!club && oldT < stepT)
                    club = MilestoneHit{step.kind,
                                        clubTitle(step.threshold, currency),
                                        newTotal,
                                        currency,
                                        in.at,
                                        clubDetail(step.threshold, currency),
                                        clubCompact(step.threshold, currency)};
            }
            if (club) candidates.append(*club);
        }

        const auto running = state.dayTotals.constFind(currency);
        // The running day total restarts from zero when the stored day differs: 40 stored for the
        // same day plus a part of 25 gives 65, while on a new day it gives 25.
        const double base = running != state.dayTotals.cend() && running->day == day ? running->amount : 0.0;
        const double dayTotal = base + p.amount;
        state.dayTotals.insert(currency, DayAmount{day, dayTotal});

        // The first day recorded sets the best day with no hit, and further parts on that same day
        // raise it silently; only a different day overtaking it produces a hit. Example: best 100
        // on day A; on day B, parts of 60 then 50 give 110 and one hit, and a later 20 on B raises
        // the best to 130 with no second hit.
        const auto best = state.bestDays.constFind(currency);
        if (best == state.bestDays.cend()) {
            state.bestDays.insert(currency, DayAmount{day, dayTotal});
        } else if (best->day == day) {
            state.bestDays.insert(currency, DayAmount{day, std::max(best->amount, dayTotal)});
        } else if (dayTotal > best->amount) {
            state.bestDays.insert(currency, DayAmount{day, dayTotal});
            candidates.append(MilestoneHit{MilestoneKind::bestDay, kBestDayTitle, dayTotal, currency, in.at,
                                           std::nullopt, std::nullopt});
        }

        // One sale per valid part, carrying the part id, the upper-cased currency and the part's
        // customer or else the input's.
        state.sales.append(LedgerSale{p.id, in.at, p.amount, currency, p.who ? p.who : in.who, in.source,
                                      atLeastOne(p.count), in.aggregate, in.sourceProjectID});
    }
    // A count-only input leaves one sale with zero amount and no currency, which the sales wall
    // counts but never prices.
    if (valid.isEmpty())
        state.sales.append(LedgerSale{in.id, in.at, 0.0, QString(), in.who, in.source, atLeastOne(in.count),
                                      in.aggregate, in.sourceProjectID});

    // Only the newest 2,000 sales are kept, dropped from the front where the oldest were appended.
    if (state.sales.size() > maxSales) state.sales.erase(state.sales.begin(), state.sales.end() - maxSales);

    return LedgerRecordingResult{true, highestHit(candidates), candidates};
}

std::optional<MilestoneHit> consider(const LedgerInput& input, LedgerState& state, const Calendar& calendar) {
    // No index is passed, so each known-id check scans the seen list.
    return considerResult(input, state, calendar).hit;
}

std::optional<MilestoneHit> highestHit(const QList<MilestoneHit>& hits) {
    std::optional<MilestoneHit> best;
    // Strictly greater keeps the earliest among equal priorities; two best-day hits for different
    // currencies yield the first one.
    for (const MilestoneHit& h : hits)
        if (!best || priority(h.kind) > priority(best->kind)) best = h;
    return best;
}

LedgerState freshState(bool alreadyConnected) {
    LedgerState s;
    s.hadLiveSale = alreadyConnected;
    // Both flags are set together, so this document skips first sale and clubs while totals, day
    // totals and best days still update.
    s.suppressClubs = alreadyConnected;
    return s;
}

QString businessKey(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

bool repointBusinessMilestones(LedgerState& state, const QMap<QUuid, QUuid>& mergedInto) {
    if (!state.businessMilestones) return false;
    // Works on a copy and writes back only when something moved. Entries apply in the map's key
    // order, each seeing the result of the earlier ones.
    auto progress = *state.businessMilestones;
    bool changed = false;
    for (auto it = mergedInto.cbegin(); it != mergedInto.cend(); ++it) {
        const QString from = businessKey(it.key());
        const QString into = businessKey(it.value());
        // A business merged into itself, or one with no progress, is skipped.
        if (from == into || !progress.contains(from)) continue;
        const BusinessMilestoneProgress removed = progress.take(from);
        changed = true;
        auto survivor = progress.find(into);
        // With no progress at the target, the source's progress moves over whole and is marked as
        // needing a new baseline.
        if (survivor == progress.end()) {
            BusinessMilestoneProgress moved = removed;
            moved.requiresBaseline = true;
            progress.insert(into, moved);
            continue;
        }
        // Otherwise the two merge into the target: flags combine with OR, and seen and achieved
        // become unions with the target's entries first. Per currency the larger total is kept,
        // not the sum.
        BusinessMilestoneProgress& s = *survivor;
        s.requiresBaseline = true;
        s.hadLiveSale = s.hadLiveSale || removed.hadLiveSale;
        s.suppressClubs = s.suppressClubs || removed.suppressClubs;
        for (const QString& id : removed.seen)
            if (!s.seen.contains(id)) s.seen.append(id);
        for (const QString& key : removed.achieved)
            if (!s.achieved.contains(key)) s.achieved.append(key);
        for (auto t = removed.totals.cbegin(); t != removed.totals.cend(); ++t)
            s.totals.insert(t.key(), std::max(s.totals.value(t.key(), 0.0), t.value()));
        for (auto b = removed.bestDays.cbegin(); b != removed.bestDays.cend(); ++b) {
            const auto mine = s.bestDays.constFind(b.key());
            // A currency the target lacks compares against -1, so the source's best day is taken
            // even at zero; on equal amounts the target's best day is kept.
            const double against = mine == s.bestDays.cend() ? -1.0 : mine->amount;
            if (b->amount > against) s.bestDays.insert(b.key(), *b);
        }
        for (auto c = removed.historyCuts.cbegin(); c != removed.historyCuts.cend(); ++c)
            s.historyCuts.insert(c.key(), std::max(s.historyCuts.value(c.key(), c.value()), c.value()));
    }
    if (changed) state.businessMilestones = progress;
    return changed;
}

QString clubMark(double threshold, const QString& currency) {
    const QString code = currency.toUpper();
    const QString number = clubNumber(threshold);
    // Four codes get a symbol; others show the code and a space, e.g. CHF 1k.
    if (code == u"USD") return u'$' + number;
    if (code == u"EUR") return QStringLiteral("€") + number;
    if (code == u"GBP") return QStringLiteral("£") + number;
    if (code == u"JPY") return QStringLiteral("¥") + number;
    return code + u' ' + number;
}

QString clubAmount(double threshold, const QString& currency) {
    const QString code = currency.toUpper();
    const double n = std::round(threshold);
    QString text;
    UErrorCode st = U_ZERO_ERROR;
    const QByteArray iso = code.toUtf8();
    const icu::CurrencyUnit unit(icu::StringPiece(iso.constData(), iso.size()), st);
    // When ICU rejects the currency code, formatting is skipped and the text stays empty.
    if (U_SUCCESS(st)) {
        // Formatted in the en_US locale with whole-number precision, whatever the user's locale.
        const auto formatted = icu::number::NumberFormatter::withLocale(icu::Locale("en_US"))
                                   .unit(unit)
                                   .precision(icu::number::Precision::integer())
                                   .formatDouble(n, st);
        const icu::UnicodeString out = formatted.toString(st);
        // The UTF-16 buffer is copied into a QString only when both formatting and conversion
        // succeeded.
        if (U_SUCCESS(st)) text = QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
    }
    // Fallback when ICU failed or produced nothing: the code, a space and grouped digits, e.g. XYZ
    // 1,000.
    if (text.isEmpty()) text = code + u' ' + grouped(static_cast<qint64>(n));
    // ICU may separate symbol and number with a no-break or narrow no-break space; both become
    // ordinary spaces.
    text.replace(QChar(0x00A0), u' ');
    text.replace(QChar(0x202F), u' ');
    return text;
}

QString clubTitle(double threshold, const QString& currency) {
    return clubMark(threshold, currency) + QStringLiteral(" club");
}

QString clubDetail(double threshold, const QString& currency) {
    return clubAmount(threshold, currency) + kAllTimeSuffix;
}

QString clubCompact(double threshold, const QString& currency) {
    return clubMark(threshold, currency) + kAllTimeSuffix;
}

} // namespace SaleLedger
