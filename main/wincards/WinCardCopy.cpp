#include "wincards/WinCardCopy.h"

#include <cmath>

#include <QDateTime>

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

namespace WinCardCopy {

QString dateText(Instant date, const QTimeZone& timeZone) {
    UErrorCode err = U_ZERO_ERROR;
    icu::SimpleDateFormat format(icu::UnicodeString(u"MMM d, yyyy"), icu::Locale("en_US_POSIX"), err);
    if (U_FAILURE(err)) return QString();
    // The offset at that instant comes from Qt, which reads zones ICU cannot
    // name (a POSIX rule such as "JST-9"); a zone Qt cannot read either (the
    // system zone of a path-style TZ) is the C library's local time. ICU then
    // formats the wall time.
    const qint64 secs = static_cast<qint64>(std::floor(date.unix()));
    const int offset = timeZone.isValid()
                           ? timeZone.offsetFromUtc(QDateTime::fromSecsSinceEpoch(secs, QTimeZone::utc()))
                           : QDateTime::fromSecsSinceEpoch(secs, Qt::LocalTime).offsetFromUtc();
    format.adoptTimeZone(icu::TimeZone::getGMT()->clone());
    icu::UnicodeString out;
    format.format(UDate((date.unix() + offset) * 1000.0), out);
    return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
}

std::optional<QUrl> intentURL(const QUrl& link) {
    if (!link.isValid() || link.isRelative()) return std::nullopt;
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(xHost);
    url.setPath(QStringLiteral("/intent/post"));
    // Everything a query may hold stays as it is, except the item delimiters
    // "&", "=" and "+" and the "%" and "#" of the link itself, so that the
    // whole link, its own query included, is the one value.
    const QByteArray value = QUrl::toPercentEncoding(link.toString(QUrl::FullyEncoded), "!$'()*,;:@/?");
    url.setQuery(QStringLiteral("url=") + QString::fromLatin1(value), QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return url;
}

} // namespace WinCardCopy
