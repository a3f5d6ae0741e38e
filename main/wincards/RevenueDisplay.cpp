/*
 * Builds the text, amounts and share links for revenue win cards. money() formats an amount with
 * rounded(); shareTotals chooses the totals a metric shows, shareCurrencies lists their codes, and
 * shareCard combines both into a card built by card() or recurringCard(). cardCode and
 * cardFromCode turn a card into a base64url JSON code and back, and shareURL and xPostURL wrap
 * that code in links. shareRecurring decides which recurring sources count, and needsShareRefresh
 * and the blocker functions use it to decide whether a recurring card may be shared.
 */
#include "wincards/RevenueDisplay.h"

#include <algorithm>
#include <string>

#include <QTimeZone>

#include "base/JsonText.h"
#include "revenue/RevenueMoney.h"
#include "wincards/ShareLink.h"
#include "wincards/WinCardCopy.h"

namespace RevenueDisplay {
namespace {

const QString relayRevenueCatPrefix = QStringLiteral("relay:revenuecat:");

// Plain decimal digits rounded half away from zero to `digits` places.
std::optional<QString> rounded(const Decimal& amount, int digits) {
    if (amount.isNaN()) return std::nullopt;
    std::string text = amount.toStdString();
    bool negative = !text.empty() && text.front() == '-';
    if (negative) text.erase(0, 1);
    const auto dot = text.find('.');
    std::string whole = dot == std::string::npos ? text : text.substr(0, dot);
    std::string fraction = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    // Only the first dropped digit decides rounding, and that digit is read before the fraction is
    // cut or zero-padded.
    const bool up = int(fraction.size()) > digits && fraction[std::size_t(digits)] >= '5';
    fraction.resize(std::size_t(digits), '0');
    std::string all = whole + fraction;
    if (up) {
        int i = int(all.size()) - 1;
        // Carries through trailing nines; a carry past the first digit prepends a 1, as in 999 to
        // 1000.
        for (; i >= 0 && all[std::size_t(i)] == '9'; --i) all[std::size_t(i)] = '0';
        if (i < 0) all.insert(all.begin(), '1');
        else ++all[std::size_t(i)];
    }
    // A result that rounds to zero loses its minus sign.
    if (std::all_of(all.begin(), all.end(), [](char c) { return c == '0'; })) negative = false;
    whole = all.substr(0, all.size() - std::size_t(digits));
    fraction = all.substr(all.size() - std::size_t(digits));
    std::string out = (negative ? "-" : "") + whole + (digits > 0 ? "." + fraction : std::string());
    return QString::fromStdString(out);
}

QString dateLine(Instant asOf) { return WinCardCopy::dateText(asOf, QTimeZone::utc()) + QStringLiteral(" UTC"); }

bool isRevenueCatDirect(const RecurringSourceSnapshot& s) {
    return s.id == QLatin1String("revenuecat") && s.coverage == RevenueCoverage::complete && s.mrr.has_value();
}

} // namespace

std::optional<QString> cardCode(const WinCardSpec& card) {
    // A plain json object orders its keys; nlohmann never escapes "/".
    const nlohmann::json sorted = card.toJson();
    std::string text;
    try {
        text = JsonText::write(sorted);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const QByteArray code = QByteArray::fromStdString(text).toBase64(QByteArray::Base64UrlEncoding |
                                                                     QByteArray::OmitTrailingEquals);
    // A card whose code exceeds maxCodeLength cannot be shared.
    if (code.size() > maxCodeLength) return std::nullopt;
    return QString::fromLatin1(code);
}

std::optional<WinCardSpec> cardFromCode(const QString& code) {
    // The length check runs before decoding, so an oversized code is refused without decoding it.
    if (code.size() > maxCodeLength) return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(
        code.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return WinCardSpec::fromJsonText(*decoded);
}

std::optional<QUrl> shareURL(const WinCardSpec& card) {
    const auto code = cardCode(card);
    if (!code) return std::nullopt;
    QUrl url = ShareLink::siteRoot().resolved(QUrl(QStringLiteral("share/revenue")));
    // StrictMode refuses a malformed query; such a URL fails the validity check below.
    url.setQuery(QStringLiteral("card=") + *code, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return url;
}

std::optional<QUrl> xPostURL(const WinCardSpec& card) {
    const auto page = shareURL(card);
    if (!page) return std::nullopt;
    // The page link is tagged with "x" before it goes into the post intent.
    return WinCardCopy::intentURL(ShareLink::tagged(*page, QStringLiteral("x")));
}

RecurringSnapshot shareRecurring(const RecurringSnapshot& snapshot) {
    // Only when some source passes isRevenueCatDirect are sources whose id starts with
    // relayRevenueCatPrefix left out; otherwise the snapshot is returned unchanged.
    if (std::none_of(snapshot.sources.begin(), snapshot.sources.end(), isRevenueCatDirect)) return snapshot;
    RecurringSnapshot out;
    for (const auto& s : snapshot.sources)
        if (!s.id.startsWith(relayRevenueCatPrefix)) out.sources.append(s);
    return out;
}

std::optional<CurrencyAmounts> shareTotals(RevenueShareMetric metric, const RevenueSnapshot& history,
                                           const RecurringSnapshot& recurring, bool isBusiness,
                                           const std::optional<QString>& zeroRevenueCurrency) {
    const auto allTime = history.knownTotals(RevenuePeriod::allTime);
    if (const auto period = metric.period()) {
        auto totals = history.knownTotals(*period);
        // An unknown period total, or one with amounts, is returned as it is.
        if (!totals || !totals->isEmpty()) return totals;
        // An empty period with an empty all-time history becomes a single zero in
        // zeroRevenueCurrency, when one is given.
        if (allTime && allTime->isEmpty() && zeroRevenueCurrency) return CurrencyAmounts{{*zeroRevenueCurrency, 0}};
        return totals;
    }
    auto totals = shareRecurring(recurring).totals(*metric.recurring());
    // Empty recurring totals stay empty unless the account is a business.
    if (!totals || !totals->isEmpty() || !isBusiness) return totals;
    if (!allTime) return std::nullopt;
    // A business with no recurring revenue shows a zero in each currency it has ever earned, or in
    // zeroRevenueCurrency when it has none.
    if (!allTime->isEmpty()) {
        CurrencyAmounts zeros;
        for (const QString& code : allTime->keys()) zeros.insert(code, 0);
        return zeros;
    }
    if (zeroRevenueCurrency) return CurrencyAmounts{{*zeroRevenueCurrency, 0}};
    return std::nullopt;
}

QStringList shareCurrencies(RevenueShareMetric metric, const std::optional<CurrencyAmounts>& totals,
                            const std::optional<CurrencyAmounts>& allTime) {
    QStringList codes = totals ? totals->keys() : QStringList();
    // Period cards also offer every all-time currency, so a currency with no sales in this period
    // can still be chosen.
    if (metric.period() && allTime) codes += allTime->keys();
    codes.removeDuplicates();
    codes.sort();
    return codes;
}

WinCardSpec card(RevenuePeriod period, const Decimal& amount, const QString& currency, Instant asOf, bool showAmount,
                 bool converted) {
    QStringList lines = {QStringLiteral("Sales less refunds"), QStringLiteral("Before processing fees")};
    // The last line is added only when no source's totals for this currency carry a currency note.
    if (!converted) lines << QStringLiteral("My revenue with Bonk Bell");
    return WinCardSpec{period.title(), dateLine(asOf),
                       showAmount ? std::optional(money(amount, currency)) : std::nullopt, lines, std::nullopt,
                       std::nullopt};
}

WinCardSpec recurringCard(RecurringMetric metric, const Decimal& amount, const QString& currency, Instant asOf,
                          bool showAmount) {
    const bool monthly = metric == RecurringMetric::mrr;
    QStringList lines = {monthly ? QStringLiteral("Monthly recurring revenue")
                                 : QStringLiteral("Annualized recurring revenue"),
                         monthly ? QStringLiteral("Current subscription snapshot") : QStringLiteral("Current MRR x 12"),
                         currency + ' ' + metric.unit() + QStringLiteral(" with Bonk Bell")};
    return WinCardSpec{metric.title(), dateLine(asOf),
                       showAmount ? std::optional(money(amount, currency)) : std::nullopt, lines, std::nullopt,
                       std::nullopt};
}

std::optional<WinCardSpec> shareCard(RevenueShareMetric metric, const RevenueSnapshot& history,
                                     const RecurringSnapshot& recurring, bool isBusiness,
                                     const std::optional<QString>& zeroRevenueCurrency, bool unassigned,
                                     const QString& currency, bool showAmount) {
    if (unassigned) return std::nullopt;
    const auto totals = shareTotals(metric, history, recurring, isBusiness, zeroRevenueCurrency);
    if (!totals) return std::nullopt;
    const QStringList currencies = shareCurrencies(metric, totals, history.knownTotals(RevenuePeriod::allTime));
    if (isBusiness && currencies.isEmpty()) return std::nullopt;
    // The requested currency when offered, else USD when none are, else the first code in sorted
    // order.
    const QString code = currencies.contains(currency) ? currency
                         : currencies.isEmpty()         ? QStringLiteral("USD")
                                                        : currencies.first();
    std::optional<WinCardSpec> made;
    if (const auto period = metric.period()) {
        // A currency missing from the period totals shows an amount of zero.
        const Decimal amount = totals->value(code, Decimal(0));
        const bool converted = std::any_of(history.sources.begin(), history.sources.end(), [&](const auto& s) {
            if (!s.currencyNote || !s.totals) return false;
            const auto& map = (*s.totals)[*period];
            return map && !map->isEmpty() && map->contains(code);
        });
        made = card(*period, amount, code, history.asOf(), showAmount, converted);
    } else {
        // Recurring cards need an actual amount in the chosen code and never fall back to zero.
        if (!totals->contains(code)) return std::nullopt;
        std::optional<Instant> asOf;
        for (const auto& s : recurring.sources)
            if (s.fetchedAt && (!asOf || *s.fetchedAt < *asOf)) asOf = s.fetchedAt;
        made = recurringCard(*metric.recurring(), totals->value(code), code, asOf.value_or(history.asOf()), showAmount);
    }
    // An amount text longer than maxAmountLength makes the card unsharable.
    if (made->amountText && made->amountText->size() > maxAmountLength) return std::nullopt;
    return made;
}

bool needsShareRefresh(const RecurringSnapshot& snapshot) {
    const RecurringSnapshot counted = shareRecurring(snapshot);
    // Asks for a refresh only when the counted sources are incomplete and at least one is stale.
    return !counted.isComplete() && std::any_of(counted.sources.begin(), counted.sources.end(), [](const auto& s) {
        return s.coverage == RevenueCoverage::stale;
    });
}

QStringList recurringShareBlockers(const RecurringSnapshot& snapshot) {
    const RecurringSnapshot counted = shareRecurring(snapshot);
    QStringList names;
    if (counted.isComplete()) return names;
    for (const auto& s : counted.sources)
        if (s.coverage != RevenueCoverage::complete && s.coverage != RevenueCoverage::excluded) names << s.name;
    return names;
}

std::optional<QString> recurringShareBlockedText(const RecurringSnapshot& snapshot) {
    const QStringList names = recurringShareBlockers(snapshot);
    if (names.isEmpty()) return std::nullopt;
    return QStringLiteral("Can't share this card yet. Still missing full subscription data: ") +
           names.join(QStringLiteral(", "));
}

QString money(const Decimal& amount, const QString& currency) {
    const auto number = rounded(amount, RevenueMoney::minorDigits(currency));
    // An amount that is not a number shows an em dash after the currency code.
    return currency + ' ' + number.value_or(QStringLiteral("\u2014"));
}

} // namespace RevenueDisplay
