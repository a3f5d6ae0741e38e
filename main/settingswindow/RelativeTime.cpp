/*
 * A ticker shared by many labels, each showing a prefix, the time elapsed since an instant, and a
 * suffix. Labels join the ticker when shown or given a new instant, and leave when hidden or
 * destroyed. Each reschedule refreshes every watched label that has an instant, takes the shortest
 * wait until one of their texts changes, and arms a single-shot coarse timer for it; its timeout
 * does the same again. Texts are formatted with ICU's short-width MeasureFormat in the default
 * locale, with a plain English form when ICU fails.
 */
#include "settingswindow/RelativeTime.h"

#include <algorithm>
#include <cmath>

#include <QEvent>

#include <unicode/fieldpos.h>
#include <unicode/locid.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>

#include "base/Clock.h"

namespace {

constexpr double kMinute = 60;
constexpr double kHour = 3600;
constexpr double kDay = 86400;

} // namespace

struct RelativeTimeTicker::Formatter {
    std::unique_ptr<icu::MeasureFormat> format;
};

RelativeTimeTicker::RelativeTimeTicker(const Clock& clock, QObject* parent)
    : QObject(parent), clock_(clock), formatter_(std::make_unique<Formatter>()) {
    UErrorCode status = U_ZERO_ERROR;
    formatter_->format = std::make_unique<icu::MeasureFormat>(icu::Locale::getDefault(), UMEASFMT_WIDTH_SHORT, status);
    // A failed ICU setup leaves the format null, and every later call takes the fallback text.
    if (U_FAILURE(status)) formatter_->format.reset();
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::CoarseTimer);
    connect(&timer_, &QTimer::timeout, this, &RelativeTimeTicker::tick);
}

RelativeTimeTicker::~RelativeTimeTicker() = default;

QString RelativeTimeTicker::elapsedText(double seconds) const {
    // A negative elapsed time, with the instant later than the clock, counts as zero.
    seconds = std::max(0.0, seconds);
    double count = std::floor(seconds);
    UErrorCode status = U_ZERO_ERROR;
    icu::MeasureUnit* unit = nullptr;
    const char* fallback = "sec";
    // The largest unit that fits is used, rounded down: 59 seconds gives 59 seconds, and 5400
    // seconds gives 1 hour.
    if (seconds < kMinute) {
        unit = icu::MeasureUnit::createSecond(status);
    } else if (seconds < kHour) {
        count = std::floor(seconds / kMinute);
        unit = icu::MeasureUnit::createMinute(status);
        fallback = "min";
    } else if (seconds < kDay) {
        count = std::floor(seconds / kHour);
        unit = icu::MeasureUnit::createHour(status);
        fallback = "hr";
    } else {
        count = std::floor(seconds / kDay);
        unit = icu::MeasureUnit::createDay(status);
        // Only days get a plural in the fallback; "sec", "min" and "hr" serve for any count.
        fallback = count == 1 ? "day" : "days";
    }
    // The count is capped at 1e15 so the conversion to qint64 stays in range.
    const qint64 whole = static_cast<qint64>(std::min(count, 1e15));
    if (formatter_->format && unit && U_SUCCESS(status)) {
        // The measure owns the unit from here on.
        icu::Measure measure(icu::Formattable(static_cast<int64_t>(whole)), unit, status);
        icu::UnicodeString text;
        icu::FieldPosition position;
        formatter_->format->formatMeasures(&measure, 1, text, position, status);
        if (U_SUCCESS(status))
            return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
    } else {
        // Here the unit was never handed to a measure, so it is deleted here; deleting a null unit
        // does nothing.
        delete unit;
    }
    // Fallback example: 180 seconds gives "3 min".
    return QStringLiteral("%1 %2").arg(whole).arg(QLatin1String(fallback));
}

double RelativeTimeTicker::secondsUntilChange(double seconds) {
    seconds = std::max(0.0, seconds);
    // Example: at 90 s the step is 60, the next boundary is 120, and the wait is 30 s; at 59.5 s
    // the step is 1 and the wait is 0.5 s. The 0.05 s floor keeps the timer from firing with no
    // delay.
    const double step = seconds < kMinute ? 1 : seconds < kHour ? kMinute : seconds < kDay ? kHour : kDay;
    const double next = (std::floor(seconds / step) + 1) * step;
    return std::max(0.05, next - seconds);
}

void RelativeTimeTicker::watch(RelativeTimeLabel* label) {
    // A label already in the list is not added twice, so it is not refreshed twice per tick.
    if (!labels_.contains(label)) labels_.append(label);
    reschedule();
}

void RelativeTimeTicker::unwatch(RelativeTimeLabel* label) {
    labels_.removeAll(label);
    reschedule();
}

void RelativeTimeTicker::tick() { reschedule(); }

void RelativeTimeTicker::reschedule() {
    // A value of -1 means no label has an instant yet.
    double soonest = -1;
    for (RelativeTimeLabel* label : labels_) {
        if (!label->since()) continue;
        const double wait = label->refresh();
        if (soonest < 0 || wait < soonest) soonest = wait;
    }
    if (soonest < 0) {
        timer_.stop();
        return;
    }
    // Rounding up to whole milliseconds keeps the timer from firing just before the text changes:
    // a wait of 0.05 s becomes 50 ms.
    timer_.start(static_cast<int>(std::ceil(soonest * 1000)));
}

RelativeTimeLabel::RelativeTimeLabel(RelativeTimeTicker& ticker, QString prefix, QString suffix, QWidget* parent)
    : QLabel(parent), ticker_(&ticker), prefix_(std::move(prefix)), suffix_(std::move(suffix)) {
    setTextFormat(Qt::PlainText);
    // Hidden until setSince gives it an instant.
    setVisible(false);
}

RelativeTimeLabel::~RelativeTimeLabel() {
    // The label leaves the ticker's list, so reschedule never reaches a destroyed label.
    if (ticker_) ticker_->unwatch(this);
}

void RelativeTimeLabel::setSince(std::optional<Instant> since) {
    // The same instant again changes nothing and costs no refresh.
    if (since == since_) return;
    since_ = since;
    if (!since_) {
        clear();
        setVisible(false);
        return;
    }
    refresh();
    setVisible(true);
    // A new instant may change when the text next changes.
    if (ticker_ && isVisible()) ticker_->watch(this);
}

double RelativeTimeLabel::refresh() {
    // Nothing is shown, so 1 second is returned as the wait.
    if (!since_ || !ticker_) return 1;
    const double elapsed = ticker_->clock().now() - *since_;
    const QString text = prefix_ + ticker_->elapsedText(elapsed) + suffix_;
    // Unchanged text leaves both the label and its size alone.
    if (text != QLabel::text()) {
        setText(text);
        holdSize();
    }
    return RelativeTimeTicker::secondsUntilChange(elapsed);
}

void RelativeTimeLabel::showEvent(QShowEvent* event) {
    QLabel::showEvent(event);
    if (ticker_) ticker_->watch(this);
}

void RelativeTimeLabel::hideEvent(QHideEvent* event) {
    QLabel::hideEvent(event);
    if (ticker_) ticker_->unwatch(this);
}

void RelativeTimeLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // A new font or style changes the size hint, so the held size is taken again.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) holdSize();
}

// A widget whose minimum and maximum sizes are equal does not ask its parent's
// layout to run again when its contents change (the wrapped texts of the whole
// window would be measured again); only a new size does. Set one bound after
// the other, not with setFixedSize(), which tells no layout.
void RelativeTimeLabel::holdSize() {
    const QSize hint = sizeHint();
    if (minimumSize() == hint && maximumSize() == hint) return;
    setMinimumSize(hint);
    setMaximumSize(hint);
}
