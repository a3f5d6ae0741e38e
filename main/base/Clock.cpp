/*
 * Provides the wall clock as one static SystemClock. It reads system_clock in whole microseconds
 * and passes seconds since the Unix epoch, as a double, to Instant.
 */
#include "base/Clock.h"

#include <chrono>

namespace {
class SystemClock final : public Clock {
public:
    Instant now() const override {
        using namespace std::chrono;
        const auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
        return Instant::fromUnix(static_cast<double>(us) / 1e6);
    }
};
} // namespace

const Clock& Clock::system() {
    static const SystemClock clock;
    return clock;
}
