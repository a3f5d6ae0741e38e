// The texts of a day's App Store note and status line.
#include <algorithm>

#include "appstore/AppStoreConnect.h"
#include "base/FormatMoney.h"
#include "providers/ProviderValues.h"

namespace AppStoreConnect {

namespace {

// Joins the pieces of a note line and of the status line.
const QString kSeparator = QStringLiteral(" \u00B7 ");

// All titles when there are at most two, else the first two and "<n> more".
QStringList shortList(const QStringList& titles) {
    // Each title is made plain. For example, titles A, B, C, D give "A", "B", "2 more".
    QStringList out;
    for (qsizetype i = 0; i < titles.size() && i < 2; ++i) out << plain(titles[i]);
    if (titles.size() > 2) out << QString::number(titles.size() - 2) + QStringLiteral(" more");
    return out;
}

} // namespace

QString plain(const QString& text) { return plainText(text); }

// Only a count of exactly 1 stays singular: 0 gives "0 sales" and 2 gives "2 sales".
QString plural(qint64 count, const QString& word) {
    return QString::number(count) + QLatin1Char(' ') + word + (count == 1 ? QString() : QStringLiteral("s"));
}

QString money(const Summary& summary) {
    // Currencies are ordered by units, most first, and a currency with no units entry counts as 0.
    // Ties go by code point. For example, USD 5, EUR 2, GBP 2, JPY 1 show USD, EUR, GBP and then
    // "1 more", joined with " + ".
    QStringList codes = summary.proceeds.keys();
    std::stable_sort(codes.begin(), codes.end(), [&](const QString& a, const QString& b) {
        const qint64 ua = summary.unitsByCurrency.value(a, 0), ub = summary.unitsByCurrency.value(b, 0);
        if (ua != ub) return ua > ub;
        return codePointLess(a, b);
    });
    QStringList parts;
    for (qsizetype i = 0; i < codes.size() && i < 3; ++i) parts << formatMoney(summary.proceeds.value(codes[i]), codes[i]);
    if (codes.size() > 3) parts << QString::number(codes.size() - 3) + QStringLiteral(" more");
    return parts.join(QStringLiteral(" + "));
}

std::optional<MonkeyEvent> note(const Summary& s, const Clock& clock) {
    QString kind;
    QString first;
    QStringList extra;
    // The note's kind follows the first count present: sales, then renewals, then any non-zero
    // refund count (negative included). A day with none of these becomes the download note, if
    // there is one.
    if (s.sales > 0) {
        kind = QStringLiteral("mobile_sale");
        first = plural(s.sales, QStringLiteral("sale"));
        if (s.renewals > 0) extra << plural(s.renewals, QStringLiteral("renewal"));
    } else if (s.renewals > 0) {
        kind = QStringLiteral("mobile_renewal");
        first = plural(s.renewals, QStringLiteral("renewal"));
    } else if (s.refunds != 0) {
        kind = QStringLiteral("summary");
        first = plural(s.refunds, QStringLiteral("refund"));
    } else {
        return downloadNote(s, clock);
    }
    // A summary-kind note already leads with its refunds, so refunds are added to the detail only
    // for sale and renewal notes, and only when there is at least one.
    if (kind != QLatin1String("summary") && s.refunds >= 1) extra << plural(s.refunds, QStringLiteral("refund"));
    if (s.downloads > 0) extra << plural(s.downloads, QStringLiteral("download"));
    extra << shortList(s.titles);

    QList<LedgerPart> parts;
    // Makes one ledger part per currency, in code-point order, with the id "<event id>-<code>".
    // The unit count is at least 1, even when the entry is missing, zero or negative.
    QStringList codes = s.saleProceeds.keys();
    std::sort(codes.begin(), codes.end(), codePointLess);
    for (const QString& code : codes) {
        const double amount = s.saleProceeds.value(code);
        // Written as a negation so that zero, negative and NaN amounts are all skipped.
        if (!(amount > 0)) continue;
        parts.append(LedgerPart{s.eventID() + QLatin1Char('-') + code, amount, code,
                                std::max<qint64>(1, s.saleUnits.value(code, 1)),
                                s.titles.isEmpty() ? std::nullopt : std::optional(plain(s.titles.first()))});
    }
    MonkeyEventNowOptions o;
    o.who = first + kSeparator + money(s) + QStringLiteral(" to you");
    o.detail = extra.join(kSeparator);
    o.source = QStringLiteral("appstore");
    o.externalID = s.eventID();
    // Refunds and downloads are not counted in the note's units.
    o.units = s.sales + s.renewals;
    o.aggregate = true;
    if (!parts.isEmpty()) o.moneyParts = parts;
    o.ledgerDay = s.day;
    const QString headline =
        kind == QLatin1String("summary") ? QStringLiteral("App Store yesterday") : QStringLiteral("App Store yesterday!");
    return MonkeyEvent::now(kind, headline, o, clock);
}

std::optional<MonkeyEvent> downloadNote(const Summary& s, const Clock& clock) {
    // With no sales, renewals or refunds and no downloads, there is no note at all.
    if (s.downloads < 1) return std::nullopt;
    MonkeyEventNowOptions o;
    o.who = plural(s.downloads, QStringLiteral("download"));
    o.detail = shortList(s.downloadTitles).join(kSeparator);
    o.source = QStringLiteral("appstore");
    o.externalID = s.eventID();
    o.units = s.downloads;
    return MonkeyEvent::now(QStringLiteral("onboarding"), QStringLiteral("App Store yesterday!"), o, clock);
}

QString describe(const Summary& s) {
    QString left;
    // The two suffixes are appended to both forms of the status line, ignored units first and then
    // left-out units.
    if (s.otherAppUnits >= 1)
        left = QStringLiteral(" (") + plural(s.otherAppUnits, QStringLiteral("unit")) +
               QStringLiteral(" of apps not chosen left out)");
    QString ignored;
    if (s.ignoredUnits >= 1)
        ignored = QStringLiteral(" (") + QString::number(s.ignoredUnits) + QLatin1Char(' ') +
                  (s.ignoredUnits == 1 ? QStringLiteral("update or re-download")
                                       : QStringLiteral("updates and re-downloads")) +
                  QStringLiteral(" not slapped)");
    // Example: a day with no purchases, 2 downloads and 1 ignored unit gives "no purchases · 2
    // downloads (1 update or re-download not slapped)".
    if (s.sales == 0 && s.renewals == 0 && s.refunds == 0) {
        QString text = QStringLiteral("no purchases");
        if (s.downloads >= 1) text += kSeparator + plural(s.downloads, QStringLiteral("download"));
        return text + ignored + left;
    }
    QStringList parts;
    if (s.sales >= 1) parts << plural(s.sales, QStringLiteral("sale"));
    if (s.renewals >= 1) parts << plural(s.renewals, QStringLiteral("renewal"));
    if (s.refunds >= 1) parts << plural(s.refunds, QStringLiteral("refund"));
    if (s.downloads >= 1) parts << plural(s.downloads, QStringLiteral("download"));
    // The money text always ends a purchase line, even when every refund count is negative and no
    // count shows.
    parts << money(s);
    return parts.join(kSeparator) + ignored + left;
}

} // namespace AppStoreConnect
