#pragma once

#include <optional>

#include <QString>
#include <QTimeZone>
#include <QUrl>

#include "base/Instant.h"
#include "wincards/ShareSite.h"

// Small texts every card producer uses.
namespace WinCardCopy {

// The maker's web site name, printed in the card's corner badge (room for 13
// characters). A setting of the build.
inline const QString mark = QStringLiteral(BONKBELL_SITE_MARK);
// The web host of X's post-intent page. A setting of the build.
inline const QString xHost = QStringLiteral(BONKBELL_X_HOST);

// "Mar 5, 2026": English month, day without a leading zero, four-digit year,
// in the given time zone (the system's local time when the zone is not valid,
// as Qt's system zone is for a path-style TZ), whatever the user's language.
QString dateText(Instant date, const QTimeZone& timeZone);

// X's post-intent page with the link as its one "url" query item; nothing when
// the link is not a valid absolute address.
std::optional<QUrl> intentURL(const QUrl& link);

} // namespace WinCardCopy
