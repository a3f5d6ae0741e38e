#pragma once

#include <QString>

// Where a test kills the process on purpose, to see what a crash at that point
// leaves on disk. When the environment variable `variable` names `step`, the
// process logs "<what>: stopped at <step>" and stops itself (SIGSTOP); the
// test waits for that line and kills it (SIGKILL), so nothing of its own runs
// after the step. Otherwise nothing happens.
namespace StopPoint {
void reached(const char* variable, const QString& what, const char* step);
}
