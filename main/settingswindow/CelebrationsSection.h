#pragma once

#include <functional>

#include "settingswindow/SectionFrame.h"
#include <QString>

#include "settings/WallSchedule.h"

class LabelledStepper;
class QCheckBox;
class QComboBox;
class QLabel;
class Settings;

// The "Celebrations" section of the Settings window: the figure beside the
// monkey in the tray, and the weekly sales wall's switch, day and time. Every
// control is bound to its user default ("menuBarMetric", "salesWallOn",
// "salesWallWeekday", "salesWallHour", "salesWallMinute"): a change is stored
// at once and a change made by anyone else is shown. Main thread only.
class CelebrationsSection : public SectionFrame {
    Q_OBJECT
public:
    explicit CelebrationsSection(Settings& settings, QWidget* parent = nullptr);

    // The sales wall's time as the user's locale writes a short time
    // ("5:00 PM" in US English).
    static QString timeLabel(int hour, int minute);

    QComboBox* metricPicker() const { return metric_; }
    QCheckBox* wallSwitch() const { return wallOn_; }
    QComboBox* dayPicker() const { return day_; }
    LabelledStepper* hourStepper() const { return hour_; }
    LabelledStepper* minuteStepper() const { return minute_; }

private:
    // Stores the schedule with `change` made to it, and shows it.
    void changeSchedule(const std::function<void(WallSchedule&)>& change);
    // Brings every control in line with the stored values.
    void redraw() override;

    Settings& settings_;
    QComboBox* metric_ = nullptr;
    QCheckBox* wallOn_ = nullptr;
    QLabel* dayLabel_ = nullptr;
    QComboBox* day_ = nullptr;
    LabelledStepper* hour_ = nullptr;
    LabelledStepper* minute_ = nullptr;
};
