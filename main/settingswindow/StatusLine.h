#pragma once

#include <optional>

#include <QWidget>

#include "base/Instant.h"
#include "net/Watcher.h"

class QLabel;
class RelativeTimeLabel;
class RelativeTimeTicker;

// The small symbol before a status text, drawn here so that it looks the same
// on every desktop: an open circle (off), an hourglass (checking), a filled
// circle with a tick (watching), a filled triangle with "!" (problem).
class StatusSymbol : public QWidget {
    Q_OBJECT
public:
    explicit StatusSymbol(QWidget* parent = nullptr);
    void setKind(WatchState::Kind kind, const QColor& colour);
    WatchState::Kind kind() const { return kind_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    WatchState::Kind kind_ = WatchState::Kind::off;
    QColor colour_;
};

// One line of a watcher's state and last good check, as every connection
// section shows it: "Not connected", "Checking…", "Watching · checked 2 min
// ago" or the problem's own sentence. It decides nothing and keeps no state of
// its own beyond what it was last given; it takes the font of its parent.
class StatusLine : public QWidget {
    Q_OBJECT
public:
    StatusLine(RelativeTimeTicker& ticker, QWidget* parent = nullptr);

    void setState(const WatchState& state, std::optional<Instant> lastChecked);
    // What the line reads, its parts joined by one space.
    QString text() const;
    StatusSymbol* symbol() const { return symbol_; }
    QLabel* label() const { return label_; }
    RelativeTimeLabel* checked() const { return checked_; }

    static QString textFor(WatchState::Kind kind);
    // The state to show for a watcher: one that holds a key but is still
    // "off" has not finished its first polls (a launch with the provider
    // unreachable stays so until the third failure) and reads as checking,
    // not as "Not connected".
    static WatchState shownState(const WatchState& state, bool keyStored);

private:
    StatusSymbol* symbol_;
    QLabel* label_;
    RelativeTimeLabel* checked_;
};
