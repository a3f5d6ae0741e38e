/*
 * Implements pauses that end only when wake pops the oldest waiting entry or the token is
 * cancelled. Each call records its length, registers a Wakeup in the coroutine frame and suspends
 * on its woken signal. The shared alive flag lets a coroutine that resumes after the sleeper is
 * destroyed skip touching `waiting_`.
 */
#include "support/ManualSleeper.h"

#include <qcoro/qcorosignal.h>

#include "support/TestSupport.h"

namespace testing_support {

QCoro::Task<> ManualSleeper::sleep(double seconds, CancelToken token) {
    // A pause is recorded even when the token was already cancelled.
    pauses_.append(seconds);
    if (token.isCancelled()) co_return;
    Wakeup wakeup;
    token.onCancel(&wakeup, [&wakeup] { wakeup.wake(); });
    waiting_.append({seconds, &wakeup});
    const std::shared_ptr<bool> alive = alive_;
    co_await qCoro(&wakeup, &Wakeup::woken);
    // After a cancel the entry is still listed and must be removed, because `wakeup` dies with
    // this frame; after wake() the entry was already taken.
    if (*alive) waiting_.removeIf([&](const auto& w) { return w.second == &wakeup; });
}

bool ManualSleeper::waitForPause(int count, int timeoutMs) const {
    return spinUntil([&] { return pauses_.size() >= count; }, timeoutMs);
}

bool ManualSleeper::wake() {
    if (waiting_.isEmpty()) return false;
    auto [seconds, wakeup] = waiting_.takeFirst();
    // The clock moves on before the wake, so the resumed code sees the new time.
    if (clock_) clock_->advance(seconds);
    wakeup->wake();
    return true;
}

} // namespace testing_support
