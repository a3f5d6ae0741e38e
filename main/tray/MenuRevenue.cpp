/*
 * Turns revenue snapshots into tray figures and their text, using ICU for currency and date
 * formatting in the given locale. figures builds up to three MenuFigure values through figure,
 * which drops zero amounts. row, barTitle and tooltip each render one figure, and all of them
 * format amounts through money. QString and ICU strings both hold UTF-16, so the two helpers copy
 * code units without re-encoding. readIsDue stands apart and only decides the read schedule.
 */
#include "tray/MenuRevenue.h"

#include <algorithm>
#include <memory>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>

#include "base/FormatMoney.h"
#include "revenue/RevenueMoney.h"

namespace MenuRevenue {

namespace {

const QString kSeparator = QStringLiteral(" \u00B7 ");

QString fromIcu(const icu::UnicodeString& s) {
    return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

icu::UnicodeString toIcu(const QString& s) {
    return icu::UnicodeString(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<int32_t>(s.size()));
}

// A date in the locale's own pattern for the skeleton's fields, in the local zone.
QString formatDate(Instant at, const char* skeleton, const QString& locale) {
    // The skeleton names fields only; ICU chooses the locale's order and punctuation for them.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createInstanceForSkeleton(
        icu::UnicodeString(skeleton), icu::Locale(locale.toUtf8().constData()), status));
    // Any ICU failure gives an empty date rather than an error.
    if (U_FAILURE(status) || !format) return {};
    icu::UnicodeString text;
    // UDate is milliseconds since the epoch as a double, so fractions of a second are kept.
    format->format(static_cast<UDate>(at.unix() * 1000.0), text);
    return fromIcu(text);
}

QString amountsText(const MenuFigure& figure, const QString& locale) {
    QStringList parts;
    // The map is keyed by code, so amounts appear in ascending code order, for example EUR before
    // USD, joined by a middle dot.
    for (const auto& [code, amount] : figure.amounts) parts << money(amount, code, locale);
    return parts.join(kSeparator);
}

std::optional<MenuFigure> figure(MenuBarMetric metric, const std::optional<CurrencyAmounts>& totals,
                                 std::optional<Instant> checkedAt) {
    if (!totals) return std::nullopt;
    MenuFigure f{metric, {}, checkedAt};
    for (auto it = totals->cbegin(); it != totals->cend(); ++it)
        if (!it.value().isZero()) f.amounts.emplace(it.key(), it.value());
    if (f.amounts.empty()) return std::nullopt;
    return f;
}

} // namespace

QString defaultLocale() { return QLocale::system().name(); }

std::optional<Instant> recurringCheckDate(const RecurringSnapshot& recurring) {
    std::optional<Instant> earliest;
    for (const auto& s : recurring.sources) {
        // Sources with any other coverage, or without an MRR, cannot make the date older.
        const bool counts = (s.coverage == RevenueCoverage::complete || s.coverage == RevenueCoverage::stale) && s.mrr;
        // Keeps the smallest fetchedAt, so the figure never claims a fresher check than its oldest
        // counted source.
        if (counts && s.fetchedAt && (!earliest || *s.fetchedAt < *earliest)) earliest = s.fetchedAt;
    }
    return earliest;
}

QList<MenuFigure> figures(const RevenueSnapshot& history, const RecurringSnapshot& recurring) {
    const std::optional<Instant> recurringCheckedAt = recurringCheckDate(recurring);
    QList<MenuFigure> out;
    // All three are built; absent ones are skipped, so the list may hold fewer than three but
    // keeps the order all time, MRR, ARR. MRR and ARR share one check date.
    for (auto f : {figure(MenuBarMetric::allTime, history.lastKnownAllTime(), history.lastKnownAllTimeCheckedAt()),
                   figure(MenuBarMetric::mrr, recurring.knownRecurringTotals(RecurringMetric::mrr), recurringCheckedAt),
                   figure(MenuBarMetric::arr, recurring.knownRecurringTotals(RecurringMetric::arr), recurringCheckedAt)})
        if (f) out << *f;
    return out;
}

QString money(const Decimal& amount, const QString& currency, const QString& locale) {
    // The fallback needs no ICU: the code as given, a space and the amount's plain text.
    const QString fallback = currency + QLatin1Char(' ') + amount.toString();
    // A NaN amount, or a code that is not a currency code even in upper case, goes straight to the
    // fallback.
    if (amount.isNaN() || !isCurrencyCode(currency.toUpper())) return fallback;
    UErrorCode status = U_ZERO_ERROR;
    // CurrencyUnit needs a terminated code buffer, and a code it rejects is reported through
    // status.
    const icu::CurrencyUnit unit(toIcu(currency).getTerminatedBuffer(), status);
    if (U_FAILURE(status)) return fallback;
    // Fixed fraction digits, so with two digits 12.345 shows as 12.35 and 7 shows as 7.00.
    const int digits = RevenueMoney::minorDigits(currency);
    // The decimal's own string goes to formatDecimal, so no binary floating-point rounding happens
    // before ICU rounds.
    const std::string plain = amount.toStdString();
    const icu::UnicodeString text = icu::number::NumberFormatter::withLocale(icu::Locale(locale.toUtf8().constData()))
                                        .unit(unit)
                                        .precision(icu::number::Precision::fixedFraction(digits))
                                        .roundingMode(UNUM_ROUND_HALFUP)
                                        // A figure that rounds to zero shows no minus sign.
                                        .sign(UNUM_SIGN_NEGATIVE)
                                        .formatDecimal(plain, status)
                                        .toString(status);
    // An empty result is treated like a failure, so an amount is never blank.
    if (U_FAILURE(status) || text.isEmpty()) return fallback;
    return fromIcu(text);
}

QString row(const MenuFigure& figure, Instant now, const QString& locale) {
    QString text = MenuBarMetrics::label(figure.metric) + QStringLiteral(": ") + amountsText(figure, locale);
    // 86400 is one day in seconds; a figure checked exactly a day ago gets no date yet.
    if (figure.checkedAt && now - *figure.checkedAt > 86400)
        text += QStringLiteral(" (as of ") + formatDate(*figure.checkedAt, "MMMd", locale) + QLatin1Char(')');
    return text;
}

QString barTitle(const MenuFigure& figure, const QString& locale) {
    // Zero or several currencies give Mixed; only a single amount is shown beside the icon.
    if (figure.amounts.size() != 1) return QStringLiteral("Mixed");
    const auto& [code, amount] = *figure.amounts.begin();
    return money(amount, code, locale) + QLatin1Char(' ') + MenuBarMetrics::barSuffix(figure.metric);
}

QString tooltip(MenuBarMetric metric, const std::optional<MenuFigure>& figure, const QString& locale) {
    if (!figure)
        return QStringLiteral("No ") + MenuBarMetrics::title(metric) +
               QStringLiteral(" to show yet. Open Revenue for details.");
    QString text = MenuBarMetrics::label(metric) + QStringLiteral(": ") + amountsText(*figure, locale);
    if (figure->checkedAt)
        text += kSeparator + QStringLiteral("checked ") + formatDate(*figure->checkedAt, "MMMdjm", locale);
    return text;
}

bool readIsDue(std::optional<double> sinceLastRead, bool moneyMoved, double lastReadTook) {
    // A figure that has never been read is due at once.
    if (!sinceLastRead) return true;
    // The wait is at least 300 or 1800 seconds and stretches to twenty read durations for slow
    // reads: a read that took 30 s, with money moving, gives max(600, 300) = 600.
    const double threshold = std::max(20 * lastReadTook, moneyMoved ? 300.0 : 1800.0);
    return *sinceLastRead >= threshold;
}

} // namespace MenuRevenue
