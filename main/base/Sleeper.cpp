/*
 * The real-time Sleeper: a single-shot timer and the cancel token both wake one Wakeup, whose
 * signal the coroutine awaits, so whichever comes first ends the sleep.
 */
#include "base/Sleeper.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include <QTimer>
#include <qcoro/qcorosignal.h>

namespace {

class SystemSleeper final : public Sleeper {
public:
    QCoro::Task<> sleep(double seconds, CancelToken token) override {
        if (token.isCancelled()) co_return;
        Wakeup wakeup;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &wakeup, &Wakeup::wake);
        token.onCancel(&wakeup, [&wakeup] { wakeup.wake(); });
        // Non-finite seconds become zero and the milliseconds are clamped to 0..INT_MAX, so the
        // int cast stays in range; 2.5 gives 2500.
        const double ms = std::isfinite(seconds) ? std::clamp(seconds * 1000.0, 0.0, double(INT_MAX)) : 0.0;
        timer.start(static_cast<int>(ms));
        co_await qCoro(&wakeup, &Wakeup::woken);
    }
};

} // namespace

Sleeper& Sleeper::system() {
    static SystemSleeper s;
    return s;
}
