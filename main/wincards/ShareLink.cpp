#include "wincards/ShareLink.h"

#include <QByteArray>

#include "wincards/CardCopyOpen.h"

namespace ShareLink {

QUrl siteRoot() { return QUrl(QStringLiteral(BONKBELL_SITE_ROOT)); }
QString siteHost() { return QStringLiteral(BONKBELL_SITE_HOST).toLower(); }

bool isOwnSite(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) return false;
    QString host = url.host(QUrl::FullyDecoded).toLower();
    while (host.startsWith('.')) host.remove(0, 1);
    while (host.endsWith('.')) host.chop(1);
    const QString own = siteHost();
    // When the host setting is empty, no address counts as the site's own, so nothing is ever
    // tagged.
    return !own.isEmpty() && (host == own || host == QStringLiteral("www.") + own);
}

QUrl tagged(const QUrl& url, const QString& network) {
    // An unknown network, an address off the site or an invalid address comes back unchanged.
    if (!networks.contains(network) || !isOwnSite(url) || !url.isValid()) return url;
    // Items are edited in their encoded form, so the ones kept go back byte for byte.
    QStringList items;
    const QString query = url.query(QUrl::FullyEncoded);
    if (!query.isEmpty()) {
        for (const QString& item : query.split('&')) {
            // Only the name is decoded, for the comparison, so a percent-encoded spelling of "ref"
            // is dropped too.
            const QString name = QUrl::fromPercentEncoding(item.section('=', 0, 0).toUtf8());
            if (name.compare(QLatin1String("ref"), Qt::CaseInsensitive) == 0) continue;
            items << item;
        }
    }
    // Example: "a=1&Ref=y" tagged for "x" becomes "a=1&ref=card-x".
    items << QStringLiteral("ref=card-") + network;
    QUrl out = url;
    out.setQuery(items.join('&'), QUrl::StrictMode);
    // Should the rebuilt query make the address invalid, the untagged address is returned instead.
    if (!out.isValid()) return url;
    return out;
}

QUrl systemShareURL() {
    QUrl root = siteRoot();
    // The path is forced to "/" so that the bare root is what gets tagged.
    root.setPath(QStringLiteral("/"));
    return tagged(root, SharePing::system);
}

} // namespace ShareLink

namespace SharePing {
namespace {

QString revenueToken(RevenueShareMetric metric) {
    switch (metric) {
    case RevenueShareMetric::today: return QStringLiteral("today");
    case RevenueShareMetric::week: return QStringLiteral("week");
    case RevenueShareMetric::month: return QStringLiteral("month");
    case RevenueShareMetric::allTime: return QStringLiteral("alltime");
    case RevenueShareMetric::mrr: return QStringLiteral("mrr");
    // arr, and any value outside the listed cases, falls through to the return below.
    case RevenueShareMetric::arr: break;
    }
    return QStringLiteral("arr");
}

std::optional<QString> token(const CardShareKind& kind, const QString& title) {
    using Case = CardShareKind::Case;
    switch (kind.kind) {
    // A revenue kind must carry a metric, because it is dereferenced here without a check.
    case Case::revenue: return revenueToken(*kind.metric);
    case Case::moneyGraph:
        if (kind.line == QLatin1String("MRR")) return QStringLiteral("mrr");
        if (kind.line == QLatin1String("ARR")) return QStringLiteral("arr");
        if (kind.line == QLatin1String("all-time sales")) return QStringLiteral("alltime");
        if (kind.line == QLatin1String("daily sales")) return QStringLiteral("daily");
        // Any other chart line has no token, and card then returns nothing.
        return std::nullopt;
    case Case::win:
        return title == QLatin1String("New best day!") ? QStringLiteral("milestone") : QStringLiteral("sale");
    case Case::firstSale:
    case Case::clubAllTime:
    case Case::clubNeedsCopy: return QStringLiteral("milestone");
    // A sales wall falls through to "saleswall".
    case Case::salesWall: break;
    }
    return QStringLiteral("saleswall");
}

} // namespace

std::optional<QString> card(const WinCardSpec& card, const std::optional<CardShareKind>& kind) {
    if (kind) return token(*kind, card.title);
    // Titles are checked before any kind is derived; both spellings of all time map to "alltime".
    static const std::pair<const char*, const char*> titles[] = {
        {"Today", "today"}, {"This Week", "week"}, {"This Month", "month"}, {"All Time", "alltime"},
        {"All time", "alltime"}, {"MRR", "mrr"}, {"ARR", "arr"}, {"Daily sales", "daily"},
    };
    for (const auto& [title, t] : titles)
        if (card.title == QLatin1String(title)) return QString::fromLatin1(t);
    return token(CardShareCopy::kind(card), card.title);
}

QString network(std::optional<CardCopyOpenService> service) {
    // With no composer service, the token is "x".
    return service ? CardCopyOpen::shareNetwork(*service) : QStringLiteral("x");
}

} // namespace SharePing
