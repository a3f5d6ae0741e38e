// The saved connection, the Pacific report calendar and the gzip member.
#include "appstore/AppStoreConnect.h"

#include <algorithm>
#include <cmath>

#include <QRegularExpression>

#include <zlib.h>

#include "base/JsonText.h"
#include "platform/Calendar.h"

namespace AppStoreConnect {

// ---- Credentials ----

namespace {

std::string uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper().toStdString(); }

std::optional<QUuid> uuid(const nlohmann::json& v) {
    if (!v.is_string()) return std::nullopt;
    const QString text = QString::fromStdString(v.get<std::string>());
    if (text.size() != 36) return std::nullopt;
    const QUuid id = QUuid::fromString(text);
    if (id.isNull() && text != QLatin1String("00000000-0000-0000-0000-000000000000")) return std::nullopt;
    return id;
}

QUuid freshRevision() { return QUuid::createUuid(); }

} // namespace

std::set<QString> Credentials::chosenApps() const {
    std::set<QString> ids;
    if (appleIDs)
        for (const QString& id : *appleIDs) ids.insert(id);
    return ids;
}

void Credentials::chooseApps(const QStringList& ids) {
    const std::set<QString> next(ids.begin(), ids.end());
    if (next != chosenApps() && businessForApp) businessReportRevision = freshRevision();
    appleIDs = ids.isEmpty() ? std::nullopt : std::optional(ids);
}

void Credentials::assignBusiness(const std::optional<QUuid>& business, const QString& routingKey) {
    Routes map = businessForApp.value_or(Routes{});
    if (business) {
        map[routingKey] = *business;
    } else {
        map.erase(routingKey);
    }
    if (businessForApp && *businessForApp == map && businessReportRevision) return;
    businessForApp = map;
    businessReportRevision = freshRevision();
}

nlohmann::json Credentials::toJson() const {
    nlohmann::json v = {{"issuerID", issuerID.toStdString()},
                        {"keyID", keyID.toStdString()},
                        {"vendorNumber", vendorNumber.toStdString()},
                        {"privateKey", privateKey.toStdString()}};
    if (appleIDs) {
        nlohmann::json list = nlohmann::json::array();
        for (const QString& id : *appleIDs) list.push_back(id.toStdString());
        v["appleIDs"] = list;
    }
    if (businessForApp) {
        nlohmann::json map = nlohmann::json::object();
        for (const auto& [key, id] : *businessForApp) map[key.toStdString()] = uuidText(id);
        v["businessForApp"] = map;
    }
    if (businessReportRevision) v["businessReportRevision"] = uuidText(*businessReportRevision);
    return v;
}

QByteArray Credentials::encode() const { return QByteArray::fromStdString(JsonText::write(toJson())); }

std::optional<Credentials> Credentials::fromJson(const nlohmann::json& v) {
    if (!v.is_object()) return std::nullopt;
    Credentials c;
    for (auto [key, field] : {std::pair{"issuerID", &c.issuerID}, std::pair{"keyID", &c.keyID},
                              std::pair{"vendorNumber", &c.vendorNumber}, std::pair{"privateKey", &c.privateKey}}) {
        const auto it = v.find(key);
        if (it == v.end() || !it->is_string()) return std::nullopt;
        *field = QString::fromStdString(it->get<std::string>());
    }
    if (const auto it = v.find("appleIDs"); it != v.end() && !it->is_null()) {
        if (!it->is_array()) return std::nullopt;
        QStringList ids;
        for (const auto& id : *it) {
            if (!id.is_string()) return std::nullopt;
            ids << QString::fromStdString(id.get<std::string>());
        }
        c.appleIDs = ids;
    }
    if (const auto it = v.find("businessForApp"); it != v.end() && !it->is_null()) {
        if (!it->is_object()) return std::nullopt;
        Routes map;
        for (const auto& [key, id] : it->items()) {
            const auto business = uuid(id);
            if (!business) return std::nullopt;
            map[QString::fromStdString(key)] = *business;
        }
        c.businessForApp = map;
    }
    if (const auto it = v.find("businessReportRevision"); it != v.end() && !it->is_null()) {
        const auto revision = uuid(*it);
        if (!revision) return std::nullopt;
        c.businessReportRevision = revision;
    }
    return c;
}

std::optional<Credentials> Credentials::decode(const QByteArray& bytes) {
    const auto v = JsonText::parse(bytes);
    return v ? fromJson(*v) : std::nullopt;
}

// ---- the Pacific calendar ----

namespace {

const Calendar& pacificCalendar() {
    static const Calendar calendar(QString::fromLatin1(pacific), QStringLiteral("en_US_POSIX"));
    return calendar;
}

} // namespace

QString format(Instant at, const QString& pattern, const QString& locale) {
    return pacificCalendar().format(at, pattern, locale);
}

QString pacificDay(Instant at) { return format(at, QStringLiteral("yyyy-MM-dd")); }

QString reportDay(Instant now) {
    const auto before = pacificCalendar().addingDays(now, -1);
    return before ? pacificDay(*before) : QString();
}

bool reportIsDue(Instant now, int hour) {
    const auto fields = pacificCalendar().components(now);
    return fields && fields->hour >= hour;
}

QString latestReportDay(Instant now, int hour) {
    if (reportIsDue(now, hour)) return reportDay(now);
    const auto before = pacificCalendar().addingDays(now, -1);
    return before ? reportDay(*before) : QString();
}

std::optional<Instant> dayInstant(const QString& day) {
    static const QRegularExpression form(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})$"));
    const auto m = form.match(day);
    if (!m.hasMatch()) return std::nullopt;
    // Noon: a day's noon exists in every zone, whatever daylight saving does.
    const auto at = pacificCalendar().date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), 12);
    // The calendar rolls the 30th of February over; such a text is no day.
    if (!at || pacificDay(*at) != day) return std::nullopt;
    return at;
}

QString label(const QString& day) {
    const auto at = dayInstant(day);
    if (!at) return day;
    const QString text = format(*at, QStringLiteral("EEE MMM d"), Calendar::current().localeName());
    return text.isEmpty() ? day : text;
}

// ---- the gzip member (RFC 1952) ----

namespace {

// ISIZE, the last four bytes of the trailer at `trailer`: the unpacked length modulo 2^32.
quint32 declaredSize(const QByteArray& bytes, qsizetype trailer) {
    quint32 size = 0;
    for (int i = 7; i >= 4; --i) size = size << 8 | static_cast<unsigned char>(bytes[trailer + i]);
    return size;
}

} // namespace

std::optional<QByteArray> gunzip(const QByteArray& bytes, GunzipFailure* failure, qint64 limit) {
    auto fail = [failure](GunzipFailure why) {
        if (failure) *failure = why;
        return std::nullopt;
    };
    const auto byte = [&bytes](qsizetype at) { return static_cast<unsigned char>(bytes[at]); };
    const qsizetype size = bytes.size();
    if (size < 18 || byte(0) != 0x1F || byte(1) != 0x8B || byte(2) != 8) return fail(GunzipFailure::malformed);
    const unsigned flags = byte(3);
    // Bits 5 to 7 are reserved and must be zero: a member that sets one
    // carries something this reader would misread.
    if (flags & 0xE0) return fail(GunzipFailure::malformed);
    const qsizetype trailer = size - 8;
    qsizetype at = 10;
    if (flags & 4) at = 12 + (static_cast<qsizetype>(byte(10)) | static_cast<qsizetype>(byte(11)) << 8);
    for (unsigned flag : {8u, 16u}) {
        if (!(flags & flag)) continue;
        while (at < size && byte(at) != 0) ++at;
        at += 1; // past the zero, or past the end when there was none
    }
    if (flags & 2) at += 2;
    if (at >= trailer) return fail(GunzipFailure::malformed);
    // What stands where the trailer should be is trusted only once the stream
    // is known to end there: in a member cut short those bytes are part of the
    // stream, and a size read from them is nonsense.
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return fail(GunzipFailure::malformed);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData() + at));
    z.avail_in = static_cast<uInt>(trailer - at);
    QByteArray out;
    // Until then the size is a hint for the buffer, never past the bound:
    // growing it as it fills costs four times the inflation itself.
    out.reserve(static_cast<qsizetype>(std::min<qint64>(declaredSize(bytes, trailer), limit)));
    char chunk[65536];
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        status = inflate(&z, Z_NO_FLUSH);
        const qsizetype produced = static_cast<qsizetype>(sizeof chunk - z.avail_out);
        if (out.size() + produced > limit) {
            inflateEnd(&z);
            return fail(GunzipFailure::tooLarge);
        }
        out.append(chunk, produced);
        // A stream cut short makes no progress with input exhausted.
        if (status == Z_OK && z.avail_in == 0 && produced == 0) status = Z_BUF_ERROR;
    }
    const bool complete = status == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    // Anything left after the stream (a second member, garbage) is not one member.
    if (!complete) return fail(GunzipFailure::malformed);
    if (static_cast<quint32>(out.size()) != declaredSize(bytes, trailer)) return fail(GunzipFailure::malformed);
    return out;
}

} // namespace AppStoreConnect
