#pragma once

#include "base/Instant.h"

// The source of "now". Everything that stamps or compares times takes a Clock
// so tests can run on fixed instants.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Instant now() const = 0;

    // The wall clock.
    static const Clock& system();
};

class FixedClock final : public Clock {
public:
    explicit FixedClock(Instant at = Instant::fromUnix(0)) : at_(at) {}
    Instant now() const override { return at_; }
    void set(Instant at) { at_ = at; }
    void advance(double seconds) { at_ = at_ + seconds; }

private:
    Instant at_;
};
