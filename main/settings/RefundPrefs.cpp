/*
 * Sets the refund-notes switch once: on for a fresh installation, off for an existing one, never
 * overwriting a stored value.
 */
#include "settings/RefundPrefs.h"

#include "platform/Defaults.h"

namespace RefundPrefs {

void turnOnForFreshInstall(bool existingInstall, Defaults& defaults) {
    if (defaults.hasStoredValue(key())) return;
    defaults.setBool(key(), !existingInstall);
}

void turnOnForFreshInstall(bool existingInstall) {
    turnOnForFreshInstall(existingInstall, Defaults::standard());
}

} // namespace RefundPrefs
