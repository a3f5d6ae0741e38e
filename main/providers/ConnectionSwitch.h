#pragma once

#include <functional>

#include <QString>
#include <QStringList>

class Defaults;

// How a connect makes a new key live: two writes, the baseline (what counts as
// already seen: a cursor, a day's totals, the ids seen) to the settings and the
// key to the keychain, done here in one order for every provider.
//
// The baseline goes first. A crash between the two leaves the key that was
// live before (or none) with the new baseline, never the new key with the old
// one, which would announce every sale since the old connection's last check,
// sales from before this connection among them. The old key with the new
// baseline counts everything up to the connect as seen: at worst a sale of the
// old connection from its last seconds goes unannounced; none is announced.
//
// An aborted connect loses nothing. The caller writes nothing before the
// provider has accepted the new key, so a key that is refused, a provider that
// cannot be reached and a connect that is cancelled leave the old baseline as
// it was. Only the keychain can still fail between the two writes: then the
// values under `baselineKeys` are put back as they were, and the old
// connection carries on from its own cursor, announcing and dropping nothing.
//
// BONK_BELL_CONNECT_STOP_AT ("baseline" or "key") stops the process after that
// write, so that a test can kill it there (base/StopPoint).
namespace ConnectionSwitch {

// Writes the baseline, then saves the key; whether the key was saved.
bool baselineThenKey(Defaults& defaults, const QString& provider, const QStringList& baselineKeys,
                     const std::function<void()>& writeBaseline, const std::function<bool()>& saveKey);

} // namespace ConnectionSwitch
