#pragma once

// What this process has cost so far: context switches of all its threads (each
// one a sleep and a wake-up, whatever woke it: timers, the X connection, a
// thread pool) and CPU time. Benchmarks subtract two readings.
namespace testing_support {

struct ProcessCost {
    double wakeups = 0;
    double cpuSeconds = 0;
    // Of those wake-ups, the ones of Qt's thread pools' workers ("Thread (pooled)").
    double poolWakeups = 0;

    static ProcessCost now();
    ProcessCost operator-(const ProcessCost& o) const {
        return {wakeups - o.wakeups, cpuSeconds - o.cpuSeconds, poolWakeups - o.poolWakeups};
    }
};

// Runs the event loop for `seconds` (sleeping while nothing is due) and answers
// what that cost.
ProcessCost costOfRunning(double seconds);

} // namespace testing_support
