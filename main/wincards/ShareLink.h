#pragma once

#include <optional>

#include <QSet>
#include <QString>
#include <QUrl>

#include "wincards/CardShareCopy.h"

enum class CardCopyOpenService : unsigned char;

// Links to the maker's own site carry the network they were shared on, as the
// query item "ref" = "card-" + token; links anywhere else are never touched.
namespace ShareLink {

inline const QSet<QString> networks = {QStringLiteral("x"),        QStringLiteral("threads"),
                                       QStringLiteral("bluesky"),  QStringLiteral("linkedin"),
                                       QStringLiteral("reddit"),   QStringLiteral("system")};

// The maker's site root and its host (settings of the build).
QUrl siteRoot();
QString siteHost();

// An https or http address whose host, lower-cased and without leading or
// trailing dots, is the site's host or its "www." form.
bool isOwnSite(const QUrl& url);
// The address with every "ref" item (any case) removed and the network's
// appended; the other query items keep their order and their exact bytes.
// Unchanged for an unknown token or an address off the site.
QUrl tagged(const QUrl& url, const QString& network);
// The site root tagged for the system share picker.
QUrl systemShareURL();

} // namespace ShareLink

// The short tokens of the anonymous share count.
namespace SharePing {

inline const QString system = QStringLiteral("system");
inline const QSet<QString>& networks = ShareLink::networks;
inline const QSet<QString> cards = {
    QStringLiteral("sale"),    QStringLiteral("milestone"), QStringLiteral("saleswall"), QStringLiteral("today"),
    QStringLiteral("week"),    QStringLiteral("month"),     QStringLiteral("alltime"),   QStringLiteral("mrr"),
    QStringLiteral("arr"),     QStringLiteral("daily")};

// The card token; nothing for a chart of a series that has none.
std::optional<QString> card(const WinCardSpec& card, const std::optional<CardShareKind>& kind);
// The network token of a composer network, "x" without one.
QString network(std::optional<CardCopyOpenService> service);

} // namespace SharePing
