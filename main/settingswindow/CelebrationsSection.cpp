/*
 * Builds the Celebrations section and binds its controls to Settings: the figure shown beside the
 * monkey, and the sales wall's switch, weekday, hour and minute. A change to a control is stored
 * at once. The metric is written directly, while schedule edits go through changeSchedule, which
 * copies the stored schedule, edits it, and stores it only when it differs. redraw reads every
 * value back from Settings, with signals blocked where setters would otherwise write back. It runs
 * at construction and, queued, whenever the defaults change, so values changed elsewhere show too.
 */
#include "settingswindow/CelebrationsSection.h"

#include <memory>

#include <unicode/datefmt.h>
#include <unicode/timezone.h>

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "platform/Defaults.h"
#include "settings/Settings.h"
#include "settingswindow/LabelledStepper.h"
#include "platform/TextStyles.h"
#include "settingswindow/SectionKit.h"
#include "wincards/WinCardCopy.h"

using TextStyles::Style;

namespace {

constexpr int kDayWidth = 160;
constexpr int kHourLabelWidth = 84;
constexpr int kMinuteLabelWidth = 28;

// Indexed by weekday minus one. The day picker's item data runs from 1 (Sunday) to 7 (Saturday),
// and that number is what the schedule stores.
const char* const kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};

QLabel* pickerLabel(const QString& text) {
    return SectionKit::oneLine(text, Style::body);
}

} // namespace

CelebrationsSection::CelebrationsSection(Settings& settings, QWidget* parent)
    : SectionFrame(8, parent), settings_(settings) {
    setObjectName(QStringLiteral("celebrationsSection"));
    QVBoxLayout* column = rows();
    column->addWidget(SectionKit::title(QStringLiteral("Celebrations")));
    column->addWidget(SectionKit::note(
        QStringLiteral(
            "On a first live sale, a new best day, or the 100, 1,000 and 10,000 marks in one currency, the "
            "note grows a Share button. The card shows your product, the milestone, the date and a small ") +
        WinCardCopy::mark +
        QStringLiteral(
            " badge. Amounts stay off unless you turn them on under Win cards. Test payments never count, "
            "and currencies are never added together.")));

    metric_ = new QComboBox;
    metric_->setObjectName(QStringLiteral("menuBarMetric"));
    // Each item's data is the metric's raw value, which the handler below decodes and redraw
    // searches for.
    for (MenuBarMetric m : MenuBarMetrics::allCases())
        metric_->addItem(MenuBarMetrics::title(m), MenuBarMetrics::rawValue(m));
    connect(metric_, &QComboBox::activated, this, [this](int index) {
        const auto m = MenuBarMetrics::fromRaw(metric_->itemData(index).toString());
        // Nothing is stored when the raw value does not decode or names the metric already stored.
        if (m && *m != settings_.menuBarMetric()) settings_.setMenuBarMetric(*m);
    });
    auto* metricRow = new QHBoxLayout;
    metricRow->addWidget(pickerLabel(QStringLiteral("Beside the monkey")));
    metricRow->addWidget(metric_);
    metricRow->addStretch(1);
    column->addLayout(metricRow);
    column->addWidget(SectionKit::note(QStringLiteral(
        "Nothing unless you choose one. One currency shows as money. Two or more say Mixed. With "
        "nothing to show yet, it's just the monkey. All time, MRR and ARR follow the business chosen "
        "in Revenue and update about every 30 minutes.")));

    wallOn_ = new QCheckBox(QStringLiteral("Sales wall"));
    wallOn_->setObjectName(QStringLiteral("salesWallOn"));
    connect(wallOn_, &QCheckBox::toggled, this,
            [this](bool on) { changeSchedule([on](WallSchedule& s) { s.enabled = on; }); });
    column->addWidget(wallOn_);

    day_ = new QComboBox;
    day_->setObjectName(QStringLiteral("salesWallWeekday"));
    day_->setFixedWidth(kDayWidth);
    for (int weekday = 1; weekday <= 7; ++weekday)
        day_->addItem(QString::fromLatin1(kWeekdays[weekday - 1]), weekday);
    connect(day_, &QComboBox::activated, this, [this](int index) {
        const int weekday = day_->itemData(index).toInt();
        changeSchedule([weekday](WallSchedule& s) { s.weekday = weekday; });
    });
    // The hour label is wider than the minute label because redraw puts the whole formatted time
    // in it.
    hour_ = new LabelledStepper(0, 23, kHourLabelWidth);
    hour_->setObjectName(QStringLiteral("salesWallHour"));
    hour_->setAccessibleName(QStringLiteral("Hour"));
    connect(hour_, &LabelledStepper::valueChanged, this,
            [this](int hour) { changeSchedule([hour](WallSchedule& s) { s.hour = hour; }); });
    minute_ = new LabelledStepper(0, 59, kMinuteLabelWidth);
    minute_->setObjectName(QStringLiteral("salesWallMinute"));
    minute_->setAccessibleName(QStringLiteral("Minute"));
    minute_->setText(QStringLiteral("min"));
    connect(minute_, &LabelledStepper::valueChanged, this,
            [this](int minute) { changeSchedule([minute](WallSchedule& s) { s.minute = minute; }); });
    dayLabel_ = pickerLabel(QStringLiteral("Day"));
    auto* schedule = new QHBoxLayout;
    schedule->addWidget(dayLabel_);
    schedule->addWidget(day_);
    schedule->addSpacing(8);
    schedule->addWidget(hour_);
    schedule->addWidget(minute_);
    schedule->addStretch(1);
    column->addLayout(schedule);
    column->addWidget(SectionKit::note(QStringLiteral(
        "Fridays at 5:00 PM until you change it, in this computer's local time. The monkey slaps one "
        "note with this week's sale count, the best day and the top sale, plus a Share button. The card "
        "follows the amount switch under Win cards. The note on your screen still shows the figures. If "
        "Bonk Bell was closed at that minute, it catches up later the same day. A missed day waits "
        "until next week.")));

    redraw();
    // Queued, so the redraw runs on a later pass of the event loop rather than inside the call
    // that stored the value.
    connect(&settings.defaults(), &Defaults::changed, this, &CelebrationsSection::redraw,
            Qt::QueuedConnection);
}

QString CelebrationsSection::timeLabel(int hour, int minute) {
    // The wall-clock time alone, formatted in UTC so that no zone's offset or
    // daylight-saving gap can move it.
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort));
    if (!format) return QStringLiteral("%1:%2").arg(hour).arg(minute, 2, 10, QLatin1Char('0'));
    format->adoptTimeZone(icu::TimeZone::createTimeZone("Etc/UTC"));
    icu::UnicodeString text;
    // The time becomes milliseconds after midnight on the epoch day. For 17:00 that is
    // (17*60+0)*60 = 61,200 seconds, or 61,200,000 milliseconds.
    format->format(static_cast<UDate>((hour * 60 + minute) * 60) * 1000.0, text);
    // Copies the UTF-16 buffer of the ICU string into a QString.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

void CelebrationsSection::changeSchedule(const std::function<void(WallSchedule&)>& change) {
    WallSchedule s = settings_.wallSchedule();
    change(s);
    // An edit that leaves the schedule as it was stores nothing and skips the redraw.
    if (s == settings_.wallSchedule()) return;
    settings_.setWallSchedule(s);
    redraw();
}

void CelebrationsSection::redraw() {
    const QSignalBlocker blockMetric(metric_);
    metric_->setCurrentIndex(metric_->findData(MenuBarMetrics::rawValue(settings_.menuBarMetric())));
    const WallSchedule s = settings_.wallSchedule();
    {
        const QSignalBlocker block(wallOn_);
        wallOn_->setChecked(s.enabled);
    }
    {
        const QSignalBlocker block(day_);
        day_->setCurrentIndex(day_->findData(s.weekday));
    }
    // The steppers are set without a blocker. If they signal a change, changeSchedule finds an
    // equal schedule and returns.
    hour_->setValue(s.hour);
    minute_->setValue(s.minute);
    // The hour stepper's label shows the whole time, for example "5:00 PM" for 17:00.
    hour_->setText(timeLabel(s.hour, s.minute));
    // The day and time controls follow the switch. The switch itself stays enabled, so the wall
    // can be turned back on.
    for (QWidget* control : std::initializer_list<QWidget*>{dayLabel_, day_, hour_, minute_})
        control->setEnabled(s.enabled);
}
