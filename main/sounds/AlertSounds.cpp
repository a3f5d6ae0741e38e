/*
 * Stores sound choices as raw strings and the volume as an integer in Defaults. The preset and the
 * bulk setter work by writing the common key and removing group keys. The checks behind the menu
 * work out each group's choice again through choice() rather than read any stored flag.
 */
#include "sounds/AlertSounds.h"

#include "platform/Defaults.h"

QString AlertSounds::key(AlertSoundGroup group) { return commonKey + QLatin1Char('.') + group.rawValue(); }

std::optional<SoundChoice> AlertSounds::stored(const QString& key) const {
    // Anything that is not a known raw value is ignored, so the next rule applies.
    const auto raw = defaults_->stringValue(key);
    if (!raw) return std::nullopt;
    return SoundChoice::fromRaw(*raw);
}

SoundChoice AlertSounds::choice(AlertSoundGroup group) const {
    if (auto own = stored(key(group))) return *own;
    if (auto all = stored(commonKey)) return *all;
    // This is reached only when neither key holds a known raw value: a true legacy switch plays a
    // slap, anything else is off.
    return defaults_->boolValue(legacySwitchKey) ? SoundChoice::slap : SoundChoice::off;
}

void AlertSounds::set(SoundChoice choice, AlertSoundGroup group) {
    defaults_->setString(key(group), choice.rawValue());
}

void AlertSounds::setAll(SoundChoice choice) {
    defaults_->setString(commonKey, choice.rawValue());
    for (AlertSoundGroup g : AlertSoundGroup::allCases()) defaults_->remove(key(g));
}

std::optional<SoundChoice> AlertSounds::common() const {
    std::optional<SoundChoice> first;
    for (AlertSoundGroup g : AlertSoundGroup::allCases()) {
        const SoundChoice c = choice(g);
        if (!first) first = c;
        else if (*first != c) return std::nullopt;
    }
    // With no groups at all, first stays empty and the answer is none.
    return first;
}

bool AlertSounds::isMoneyGroup(AlertSoundGroup g) {
    return g == AlertSoundGroup::sales || g == AlertSoundGroup::renewals || g == AlertSoundGroup::milestones;
}

void AlertSounds::useChaChingForMoney() {
    // The common slap is written and every group key cleared first, so only the money groups end
    // up with their own key.
    setAll(SoundChoice::slap);
    for (AlertSoundGroup g : AlertSoundGroup::allCases())
        if (isMoneyGroup(g)) set(SoundChoice::chaChing, g);
}

bool AlertSounds::isChaChingForMoney() const {
    for (AlertSoundGroup g : AlertSoundGroup::allCases()) {
        const SoundChoice want = isMoneyGroup(g) ? SoundChoice::chaChing : SoundChoice::slap;
        if (choice(g) != want) return false;
    }
    return true;
}

int AlertSounds::volume() const {
    // An absent value reads as 100, not as a clamped 0; a stored 150 reads as 100.
    if (!defaults_->object(volumeKey)) return defaultVolume;
    return clampVolume(defaults_->integerValue(volumeKey));
}

void AlertSounds::setVolume(int percent) { defaults_->setInteger(volumeKey, clampVolume(percent)); }
