#pragma once

// SIGTERM and SIGINT end the application through its normal quit path, so
// that what runs at termination (the termination line) still runs.
namespace QuitSignals {
void install();
}
