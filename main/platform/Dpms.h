#pragma once

// The X server's power state of the display: true when DPMS is on and the
// monitor is in standby, suspend or off. False where nothing answers.
namespace Dpms {
bool displayAsleep();
}
