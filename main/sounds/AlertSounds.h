#pragma once

#include <optional>

#include <QString>

#include "events/AlertSoundGroup.h"
#include "sounds/SoundChoice.h"

class Defaults;

// The user's sound per alert group and the volume, over the user defaults.
// A group's own key wins over the common "soundChoice", which wins over the
// older on/off switch "sound". Nothing is cached: every call reads the store.
class AlertSounds {
public:
    explicit AlertSounds(Defaults& defaults) : defaults_(&defaults) {}

    static inline const QString commonKey = QStringLiteral("soundChoice");
    static inline const QString legacySwitchKey = QStringLiteral("sound");
    static inline const QString volumeKey = QStringLiteral("soundVolume");
    static constexpr int defaultVolume = 100;
    // "soundChoice.<group raw value>"
    static QString key(AlertSoundGroup group);

    Defaults& defaults() const { return *defaults_; }

    SoundChoice choice(AlertSoundGroup group) const;
    void set(SoundChoice choice, AlertSoundGroup group);
    // Writes the common choice and clears every group's own, so the common one rules.
    void setAll(SoundChoice choice);
    // The choice every group plays when they all agree; none otherwise.
    std::optional<SoundChoice> common() const;

    // Cha-ching for sales, renewals and milestones, a slap for the rest.
    void useChaChingForMoney();
    bool isChaChingForMoney() const;

    // Percent 0…100; a stored value outside the range reads clamped.
    int volume() const;
    void setVolume(int percent);
    static int clampVolume(qint64 v) { return static_cast<int>(v < 0 ? 0 : (v > 100 ? 100 : v)); }

private:
    std::optional<SoundChoice> stored(const QString& key) const;
    static bool isMoneyGroup(AlertSoundGroup g);

    Defaults* defaults_;
};
