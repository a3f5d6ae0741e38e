#pragma once

// What holds Qt objects beyond one owner (the application's timeline, the
// sounds) must let go of them while Qt still runs. The application releases
// them as it quits; a process that never quits its event loop (a test, the
// command line) releases them here, as its application object is destroyed.
namespace ApplicationEnd {

// Calls `release` as the running application object is destroyed, before its
// children and Qt's own parts go; the most recently added runs first. Adding
// the same function again for the same application object adds nothing.
// Without an application object, nothing is added.
void releaseWith(void (*release)());

} // namespace ApplicationEnd
