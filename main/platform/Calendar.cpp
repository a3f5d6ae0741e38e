/*
 * Each Calendar owns one ICU Gregorian calendar behind Impl. Every query that moves it first takes
 * Impl's mutex, because answering means setting the ICU object's time or fields and then reading
 * them back. Impl::setInstant places an instant strictly, instant() reads the computed time back,
 * and clearTimeOfDay rewinds the fields to midnight. Copies clone the ICU object under the
 * source's lock, and current() is built once from the process defaults.
 */
#include "platform/Calendar.h"

#include <cmath>
#include <mutex>

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace {

// QString and ICU both hold UTF-16, so the code units are handed over as they are.
icu::UnicodeString toIcu(const QString& s) {
    return icu::UnicodeString(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<int32_t>(s.size()));
}

QString fromIcu(const icu::UnicodeString& s) {
    return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

} // namespace

struct Calendar::Impl {
    std::unique_ptr<icu::Calendar> cal;
    std::mutex lock;
    QString zoneId;
    QString localeName;
    bool valid = false;

    // ICU gives back its unknown-zone id for a name it does not know, and that zone behaves as
    // GMT, so `valid` records only whether the name was recognised.
    Impl(icu::TimeZone* zone, const icu::Locale& locale) {
        icu::UnicodeString id;
        zone->getID(id);
        zoneId = fromIcu(id);
        valid = id != icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID);
        localeName = QString::fromUtf8(locale.getName());
        UErrorCode st = U_ZERO_ERROR;
        // The calendar adopts the zone.
        auto greg = std::make_unique<icu::GregorianCalendar>(zone, locale, st);
        // If the calendar cannot be built, it falls back to GMT with US rules and is marked
        // invalid, so `cal` is never null afterwards.
        if (U_FAILURE(st)) {
            st = U_ZERO_ERROR;
            greg = std::make_unique<icu::GregorianCalendar>(icu::TimeZone::getGMT()->clone(),
                                                            icu::Locale::getUS(), st);
            valid = false;
        }
        cal = std::move(greg);
    }
    // The mutex is not copied; the copy gets a fresh one. The caller must hold `o.lock` while the
    // clone is taken.
    Impl(const Impl& o) : cal(o.cal->clone()), zoneId(o.zoneId), localeName(o.localeName), valid(o.valid) {}

    // Sets the calendar to an instant; false when it is not finite or out of range.
    bool setInstant(Instant at) {
        const double ms = at.unix() * 1000.0;
        if (!std::isfinite(ms)) return false;
        UErrorCode st = U_ZERO_ERROR;
        // Strict while placing an instant: a lenient calendar would pin an
        // out-of-range time to its limit instead of refusing it.
        cal->setLenient(false);
        cal->setTime(ms, st);
        // The calendar is lenient again once placed, so date() and add() can roll fields over
        // instead of failing.
        cal->setLenient(true);
        return U_SUCCESS(st);
    }

    std::optional<Instant> instant() {
        UErrorCode st = U_ZERO_ERROR;
        const double ms = cal->getTime(st);
        if (U_FAILURE(st) || !std::isfinite(ms)) return std::nullopt;
        // ICU counts milliseconds; Instant takes seconds.
        return Instant::fromUnix(ms / 1000.0);
    }

    // The date fields are left alone, so the day stays the same and only the time is reset.
    void clearTimeOfDay() {
        cal->set(UCAL_HOUR_OF_DAY, 0);
        cal->set(UCAL_MINUTE, 0);
        cal->set(UCAL_SECOND, 0);
        cal->set(UCAL_MILLISECOND, 0);
    }
};

Calendar::Calendar(std::unique_ptr<Impl> impl) : d_(std::move(impl)) {}

Calendar::Calendar(const QString& timeZoneId, const QString& locale)
    : d_(std::make_unique<Impl>(icu::TimeZone::createTimeZone(toIcu(timeZoneId)),
                                icu::Locale(locale.toUtf8().constData()))) {}

Calendar::Calendar(const Calendar& other) {
    // Cloning reads the other calendar, and another thread may be moving it at the same time.
    std::lock_guard g(other.d_->lock);
    d_ = std::make_unique<Impl>(*other.d_);
}

Calendar& Calendar::operator=(const Calendar& other) {
    if (this != &other) {
        // The temporary takes this object's old Impl away and frees it when it goes out of scope.
        Calendar copy(other);
        d_.swap(copy.d_);
    }
    return *this;
}

Calendar::~Calendar() = default;

const Calendar& Calendar::current() {
    // A function-local static is initialised exactly once, even when several threads reach it
    // first together.
    static const Calendar user(
        std::make_unique<Impl>(icu::TimeZone::createDefault(), icu::Locale::getDefault()));
    return user;
}

bool Calendar::isValid() const {
    return d_->valid;
}
QString Calendar::timeZoneId() const {
    return d_->zoneId;
}
QString Calendar::localeName() const {
    return d_->localeName;
}

int Calendar::firstWeekday() const {
    std::lock_guard g(d_->lock);
    UErrorCode st = U_ZERO_ERROR;
    return static_cast<int>(d_->cal->getFirstDayOfWeek(st));
}

int Calendar::minimumDaysInFirstWeek() const {
    std::lock_guard g(d_->lock);
    return d_->cal->getMinimalDaysInFirstWeek();
}

std::optional<Calendar::Components> Calendar::components(Instant at) const {
    std::lock_guard g(d_->lock);
    if (!d_->setInstant(at)) return std::nullopt;
    auto& c = *d_->cal;
    UErrorCode st = U_ZERO_ERROR;
    Components out;
    out.era = c.get(UCAL_ERA, st);
    out.year = c.get(UCAL_YEAR, st);
    // ICU numbers months from 0, so January comes out as 1.
    out.month = c.get(UCAL_MONTH, st) + 1;
    out.day = c.get(UCAL_DATE, st);
    out.hour = c.get(UCAL_HOUR_OF_DAY, st);
    out.minute = c.get(UCAL_MINUTE, st);
    out.second = c.get(UCAL_SECOND, st);
    out.weekday = c.get(UCAL_DAY_OF_WEEK, st);
    out.weekOfYear = c.get(UCAL_WEEK_OF_YEAR, st);
    out.yearForWeekOfYear = c.get(UCAL_YEAR_WOY, st);
    // `st` collects errors across every get(), so one failed field makes the whole result none.
    if (U_FAILURE(st)) return std::nullopt;
    return out;
}

std::optional<Instant> Calendar::date(const DateFields& f) const {
    std::lock_guard g(d_->lock);
    auto& c = *d_->cal;
    c.setLenient(true);
    // Clearing drops the fields of whichever instant was placed last, so only the fields given
    // here decide the result.
    c.clear();
    c.set(UCAL_ERA, f.era.value_or(icu::GregorianCalendar::AD));
    c.set(UCAL_YEAR, f.year);
    c.set(UCAL_MONTH, f.month - 1);
    c.set(UCAL_DATE, f.day);
    c.set(UCAL_HOUR_OF_DAY, f.hour);
    c.set(UCAL_MINUTE, f.minute);
    c.set(UCAL_SECOND, f.second);
    c.set(UCAL_MILLISECOND, 0);
    return d_->instant();
}

std::optional<Instant> Calendar::startOfDay(Instant at) const {
    std::lock_guard g(d_->lock);
    if (!d_->setInstant(at)) return std::nullopt;
    d_->clearTimeOfDay();
    return d_->instant();
}

std::optional<Instant> Calendar::addingDays(Instant at, int days) const {
    std::lock_guard g(d_->lock);
    if (!d_->setInstant(at)) return std::nullopt;
    UErrorCode st = U_ZERO_ERROR;
    // Adding to the date field keeps the wall-clock time even where the zone's offset changes in
    // between.
    d_->cal->add(UCAL_DATE, days, st);
    if (U_FAILURE(st)) return std::nullopt;
    return d_->instant();
}

std::optional<Calendar::Interval> Calendar::weekInterval(Instant at) const {
    std::lock_guard g(d_->lock);
    if (!d_->setInstant(at)) return std::nullopt;
    auto& c = *d_->cal;
    UErrorCode st = U_ZERO_ERROR;
    const int weekday = c.get(UCAL_DAY_OF_WEEK, st);
    const int first = static_cast<int>(c.getFirstDayOfWeek(st));
    if (U_FAILURE(st)) return std::nullopt;
    // Steps back to the week's first day. A Wednesday (4) with Monday first (2) goes back
    // (4-2+7)%7 = 2 days; a Sunday (1) goes back 6.
    c.add(UCAL_DATE, -((weekday - first + 7) % 7), st);
    if (U_FAILURE(st)) return std::nullopt;
    d_->clearTimeOfDay();
    const auto start = d_->instant();
    if (!start) return std::nullopt;
    c.add(UCAL_DATE, 7, st);
    d_->clearTimeOfDay();
    const auto end = d_->instant();
    if (U_FAILURE(st) || !end) return std::nullopt;
    return Interval{*start, *end};
}

QString Calendar::format(Instant at, const QString& pattern, const QString& locale) const {
    UErrorCode st = U_ZERO_ERROR;
    // The formatter is built outside the lock, because it does not touch the shared calendar.
    icu::SimpleDateFormat fmt(toIcu(pattern), icu::Locale(locale.toUtf8().constData()), st);
    if (U_FAILURE(st)) return {};
    {
        std::lock_guard g(d_->lock);
        // The instant is placed only to refuse one that is not finite or is out of range. The
        // formatter takes a copy of the zone, so the lock can end here.
        if (!d_->setInstant(at)) return {};
        fmt.setTimeZone(d_->cal->getTimeZone());
    }
    icu::UnicodeString out;
    fmt.format(at.unix() * 1000.0, out);
    return fromIcu(out);
}
