/*
 * Snapshots the stored values under the baseline keys, runs the caller's baseline write, then the
 * key save. When the save fails, the snapshot is written back and false is returned; a key that
 * had no value before is removed rather than set.
 */
#include "providers/ConnectionSwitch.h"

#include <optional>
#include <utility>
#include <vector>

#include "base/StopPoint.h"
#include "platform/Defaults.h"

namespace ConnectionSwitch {

bool baselineThenKey(Defaults& defaults, const QString& provider, const QStringList& baselineKeys,
                     const std::function<void()>& writeBaseline, const std::function<bool()>& saveKey) {
    // Taken before writeBaseline runs, because the restore needs the values as they were. A key
    // with nothing stored is kept as an empty optional, so the restore can tell "remove" from
    // "set".
    std::vector<std::pair<QString, std::optional<Defaults::Value>>> before;
    for (const QString& key : baselineKeys) before.emplace_back(key, defaults.storedObject(key));
    const QString what = provider + QStringLiteral(": connect");

    writeBaseline();
    StopPoint::reached("BONK_BELL_CONNECT_STOP_AT", what, "baseline");
    if (!saveKey()) {
        for (const auto& [key, value] : before) {
            if (value)
                defaults.set(key, *value);
            else
                defaults.remove(key);
        }
        return false;
    }
    StopPoint::reached("BONK_BELL_CONNECT_STOP_AT", what, "key");
    return true;
}

} // namespace ConnectionSwitch
