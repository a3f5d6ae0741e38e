#pragma once

#include <qcoro/qcorotask.h>

#include "base/CancelToken.h"

// The pause between two polls, injectable so that tests advance time by hand.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    // Ends after `seconds`, or early once `token` is cancelled.
    virtual QCoro::Task<> sleep(double seconds, CancelToken token) = 0;

    // Real time, on the main thread's event loop.
    static Sleeper& system();
};
