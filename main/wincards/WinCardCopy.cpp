#include "wincards/WinCardCopy.h"

#include <memory>

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

namespace WinCardCopy {

QString dateText(Instant date, const QTimeZone& timeZone) {
    UErrorCode err = U_ZERO_ERROR;
    icu::SimpleDateFormat format(icu::UnicodeString(u"MMM d, yyyy"), icu::Locale("en_US_POSIX"), err);
    if (U_FAILURE(err)) return QString();
    QByteArray id = timeZone.isValid() ? timeZone.id() : QByteArrayLiteral("UTC");
    // Qt names fixed offsets "UTC+01:00"; ICU knows them as "GMT+01:00".
    if (id.startsWith("UTC+") || id.startsWith("UTC-")) id.replace(0, 3, "GMT");
    std::unique_ptr<icu::TimeZone> zone(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id.toStdString())));
    format.adoptTimeZone(zone.release());
    icu::UnicodeString out;
    format.format(UDate(date.unix() * 1000.0), out);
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
