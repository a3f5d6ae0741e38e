#pragma once

#include <memory>
#include <optional>

#include <QLabel>
#include <QList>
#include <QPointer>
#include <QTimer>

#include "base/Instant.h"

class Clock;
class RelativeTimeLabel;

// The one clock behind every "checked 2 min ago" on screen. Each visible label
// tells it when its text next changes; a single timer wakes at the earliest of
// those moments, so nothing wakes while no label is visible, and a minute-old
// check wakes once a minute rather than once a second. Main thread only.
class RelativeTimeTicker : public QObject {
    Q_OBJECT
public:
    explicit RelativeTimeTicker(const Clock& clock, QObject* parent = nullptr);
    ~RelativeTimeTicker() override;

    const Clock& clock() const { return clock_; }
    // The time elapsed, in its largest whole unit, in the user's language over
    // ICU's short measure units: "35 sec", "2 min", "1 hr", "3 days".
    QString elapsedText(double seconds) const;
    // How long, from `seconds` elapsed, until elapsedText changes.
    static double secondsUntilChange(double seconds);

    // Labels come and go as they are shown and hidden.
    void watch(RelativeTimeLabel* label);
    void unwatch(RelativeTimeLabel* label);
    int watchedCount() const { return static_cast<int>(labels_.size()); }
    // Rewrites every watched label and sets the next wake (the timer's own call).
    void tick();
    // The pending wake-up, for tests: active or not, and its interval.
    const QTimer& timer() const { return timer_; }

private:
    void reschedule();

    const Clock& clock_;
    struct Formatter;
    std::unique_ptr<Formatter> formatter_;
    QList<RelativeTimeLabel*> labels_;
    QTimer timer_;
};

// A label reading prefix + elapsed time + suffix ("· checked " … " ago") since
// an instant, kept current by the shared ticker while it is visible. Empty and
// hidden without an instant. Its size is held fixed at its text's size, so a
// tick that leaves the width as it was ("12 sec" to "13 sec") repaints the
// label alone and lays out nothing around it.
class RelativeTimeLabel : public QLabel {
    Q_OBJECT
public:
    RelativeTimeLabel(RelativeTimeTicker& ticker, QString prefix, QString suffix, QWidget* parent = nullptr);
    ~RelativeTimeLabel() override;

    void setSince(std::optional<Instant> since);
    const std::optional<Instant>& since() const { return since_; }
    // Rewrites the text for now; answers the seconds until it changes again.
    double refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void holdSize();

    QPointer<RelativeTimeTicker> ticker_;
    QString prefix_;
    QString suffix_;
    std::optional<Instant> since_;
};
