#pragma once

#include <functional>

class Clock;
class Defaults;
class Sleeper;

// What every provider's watcher is built with; a watcher's own Options adds
// what only it needs (a base address, a time-out, its credentials).
struct WatcherOptions {
    // Whether the watcher starts polling by itself when connected (off for the command line).
    bool autostart = true;
    Defaults* defaults = nullptr; // the standard store when null
    // Time sources of the poll loop and of the baseline; the system's when null.
    const Clock* clock = nullptr;
    Sleeper* sleeper = nullptr;
    // After a connect that added a connection (for the usage counts).
    std::function<void()> onConnected;
};
