/*
 * Works out the Revenue window's scope, captions, status words and amount lines from the store's
 * snapshots, without any widget. Each function reads only its arguments and returns a value, so
 * callers may call them in any order. The ICU date format in timeText is built afresh on every
 * call.
 */
#include "revenuewindow/RevenueFigures.h"

#include <memory>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "businesses/BusinessRevenue.h"
#include "wincards/RevenueDisplay.h"

namespace RevenueFigures {

Scope scope(const RevenueSnapshot& history, const RecurringSnapshot& recurring, const BusinessProfile* selected,
            bool unassignedOnly, const QList<BusinessProfile>& businesses,
            const QList<ExistingBusinessSource>& inventory) {
    // A selected business takes priority over the unassigned switch: with both set, the business's
    // cut is shown.
    if (selected)
        return {BusinessRevenue::history(history, *selected, inventory),
                BusinessRevenue::recurring(recurring, *selected, inventory)};
    if (unassignedOnly)
        return {BusinessRevenue::unassignedHistory(history, businesses, inventory),
                BusinessRevenue::unassignedRecurring(recurring, businesses, inventory)};
    return {history, recurring};
}

// Example: a business with 1 source reads "name · 1 assigned connection" and with 3 sources reads
// "… 3 assigned connections"; with none it asks for connections instead.
QString scopeCaption(const BusinessProfile* selected, bool unassignedOnly) {
    if (selected) {
        const auto n = selected->sources.size();
        if (n == 0) return QStringLiteral("Choose connections in Connect Sales for this business.");
        return selected->name + QStringLiteral(" \u00b7 ") + QString::number(n) + QStringLiteral(" assigned connection") +
               (n == 1 ? QString() : QStringLiteral("s"));
    }
    return unassignedOnly ? QStringLiteral("Sources without a verified business assignment.")
                          : QStringLiteral("All connected sources \u00b7 includes unassigned sources");
}

QString statusWord(RevenueCoverage coverage) {
    switch (coverage) {
    case RevenueCoverage::complete:
        return QStringLiteral("Up to date");
    case RevenueCoverage::stale:
        return QStringLiteral("Saved totals");
    case RevenueCoverage::unsupported:
    case RevenueCoverage::unavailable:
        return QStringLiteral("History unavailable");
    case RevenueCoverage::excluded:
        return QStringLiteral("Excluded");
    }
    // Reached only by a value outside the listed cases, which gives an empty word.
    return {};
}

// Examples: stale lists the lines; complete with incomplete history lists them; complete with
// complete history and excluded do not.
bool showsPeriodLines(RevenueCoverage coverage, bool historyComplete) {
    if (coverage == RevenueCoverage::excluded) return false;
    return !(coverage == RevenueCoverage::complete && historyComplete);
}

// Only the first entry with the id counts: if that one is excluded the result is none, even when a
// later entry has the same id.
std::optional<RecurringSourceSnapshot> subscriptionEntry(const RecurringSnapshot& recurring, const QString& id) {
    for (const RecurringSourceSnapshot& entry : recurring.sources)
        if (entry.id == id)
            return entry.coverage == RevenueCoverage::excluded ? std::nullopt : std::optional(entry);
    return std::nullopt;
}

// A source that is not complete but still has a saved MRR value reads "Saved MRR"; without one it
// reads "unavailable".
QString mrrLabel(const RecurringSourceSnapshot& entry) {
    if (entry.coverage == RevenueCoverage::complete) return QStringLiteral("MRR / month");
    return entry.mrr ? QStringLiteral("Saved MRR / month") : QStringLiteral("MRR unavailable");
}

bool showsIncompleteNote(const RecurringSnapshot& recurring) {
    // An empty source list never shows the note, even when the snapshot is not complete.
    return !recurring.isComplete() && !recurring.sources.isEmpty();
}

QString emptyState(bool unassignedOnly) {
    return unassignedOnly ? QStringLiteral("No unassigned provider snapshots are currently available.")
                          : QStringLiteral("Connect a sales provider in Connect Sales to load your revenue.");
}

QStringList missingReasons(const Scope& scope) {
    QStringList reasons;
    const auto add = [&](const QString& name, RevenueCoverage coverage,
                         const std::optional<QString>& message) {
        // Complete sources and sources with no message or an empty one add nothing; duplicates are
        // found by the whole "name: message" line.
        if (coverage == RevenueCoverage::complete || !message || message->isEmpty()) return;
        const QString line = name + QStringLiteral(": ") + *message;
        if (!reasons.contains(line)) reasons.append(line);
    };
    // True as soon as one case has no known value. For example, All time known but This Week
    // unknown is enough to list the history reasons.
    const auto anyUnknown = [](const auto& cases, const auto& known) {
        for (const auto& c : cases)
            if (!known(c)) return true;
        return false;
    };
    const RevenueSnapshot& history = scope.history;
    const RecurringSnapshot& recurring = scope.recurring;
    if (anyUnknown(RevenuePeriod::allCases(),
                   [&](RevenuePeriod p) { return history.knownTotals(p).has_value(); }))
        for (const RevenueSourceSnapshot& s : history.sources)
            add(s.name, s.coverage, s.message);
    if (anyUnknown(RecurringMetric::allCases(),
                   [&](RecurringMetric m) { return recurring.knownRecurringTotals(m).has_value(); }))
        for (const RecurringSourceSnapshot& s : recurring.sources) {
            // Named as the connection's row names it.
            QString name = s.name;
            // The first history source with the same id gives the name; without one the
            // subscription snapshot's own name stays.
            for (const RevenueSourceSnapshot& h : history.sources)
                if (h.id == s.id) {
                    name = h.name;
                    break;
                }
            add(name, s.coverage, s.message);
        }
    return reasons;
}

// Example: amounts {EUR: 5, USD: 10} give two lines, the EUR text first, then USD.
QStringList amountLines(const std::optional<CurrencyAmounts>& amounts) {
    if (!amounts) return {unknownAmount};
    if (amounts->isEmpty()) return {QStringLiteral("0.00")};
    QStringList lines;
    // QMap keeps its codes in ascending order.
    for (auto it = amounts->cbegin(); it != amounts->cend(); ++it) lines << RevenueDisplay::money(it.value(), it.key());
    return lines;
}

QString timeText(Instant at, const QString& locale) {
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(
        icu::DateFormat::kMedium, icu::DateFormat::kShort, icu::Locale(locale.toUtf8().constData())));
    if (!format) return {};
    icu::UnicodeString text;
    // ICU's UDate counts milliseconds since the Unix epoch, hence the factor 1000.
    format->format(static_cast<UDate>(at.unix() * 1000.0), text);
    // ICU's UnicodeString holds UTF-16 code units, the same 16-bit layout as QChar, so the buffer
    // is copied as is.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

} // namespace RevenueFigures
