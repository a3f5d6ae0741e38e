/*
 * On a match between the variable and the step, logs the stop and raises SIGSTOP.
 */
#include "base/StopPoint.h"

#include <csignal>

#include "base/Log.h"
#include "base/Paths.h"

namespace StopPoint {

void reached(const char* variable, const QString& what, const char* step) {
    if (Paths::nonEmptyEnv(variable) != QLatin1String(step)) return;
    log(what + QStringLiteral(": stopped at ") + QLatin1String(step));
    std::raise(SIGSTOP);
}

} // namespace StopPoint
