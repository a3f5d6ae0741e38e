#pragma once

#include <QString>

class Defaults;

// The switch for refund and failed-payment notes.
namespace RefundPrefs {
// The Bool under this key turns the notes on; it is not registered, so an
// absent value reads as off.
inline QString key() {
    return QStringLiteral("refundNotes");
}

// Decides the switch once, on the first launch that finds it unset: a new
// installation gets the notes on; one that was already in use (a provider
// connected or setup shown before) stays quiet, so that old refunds do not
// all arrive at once. A value already stored, either way, is left alone.
void turnOnForFreshInstall(bool existingInstall, Defaults& defaults);
void turnOnForFreshInstall(bool existingInstall);
} // namespace RefundPrefs
