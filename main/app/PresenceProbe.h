#pragma once

#include <optional>

#include <QObject>
#include <QString>

// Whether somebody can see the screen: the reason nobody can, or none.
class PresenceProbe {
public:
    virtual ~PresenceProbe() = default;
    virtual std::optional<QString> whyNobodyLooking() const = 0;
};

// The desktop's answer, in this order: the away file ("test switch"), the
// display asleep (X server DPMS), the session locked (logind LockedHint or the
// screensaver), another user on the console (logind Active false). What a
// desktop does not answer counts as somebody looking.
class DesktopPresence final : public PresenceProbe {
public:
    explicit DesktopPresence(std::optional<QString> awayFile = awayProbe()) : awayFile_(std::move(awayFile)) {}
    std::optional<QString> whyNobodyLooking() const override;

    // BONK_BELL_AWAY_FILE when set and not empty; read once.
    static std::optional<QString> awayProbe();

private:
    std::optional<QString> awayFile_;
};

// Emits back() when the user may be back at the screen: logind's
// PrepareForSleep(false), the session's Unlock, the screensaver's
// ActiveChanged(false).
class BackAtScreenWatch : public QObject {
    Q_OBJECT
public:
    explicit BackAtScreenWatch(QObject* parent = nullptr);

Q_SIGNALS:
    void back();

private Q_SLOTS:
    void prepareForSleep(bool sleeping);
    void screenSaverActiveChanged(bool active);
    void unlocked();
};
