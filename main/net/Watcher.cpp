/*
 * Runs a watcher's poll loop and keeps its visible state. startLoop() cancels the old loop's
 * token, installs a fresh one, resets the pause and failure count and bumps generation_, then
 * starts runLoop, which yields one turn and alternates pollOnce() with a sleep of interval_. The
 * mark methods a subclass's poll calls set the state, that pause and what is logged, and PollScope
 * compares its token and generation with the watcher's.
 */
#include "net/Watcher.h"

#include <algorithm>
#include <cmath>

#include <QTimer>
#include <qcoro/qcorosignal.h>

#include "base/Clock.h"
#include "net/JsonRequest.h"
#include "base/Log.h"
#include "base/Sleeper.h"

namespace {
// Seconds to wait after a rejection, and the ceiling of the unreachable back-off; a problem is
// shown only from the third failure in a row.
constexpr double kRejectedPause = 300;
constexpr double kLongestBackOff = 300;
constexpr int kFailuresBeforeProblem = 3;

// Lets whoever called startLoop() finish before the first poll.
QCoro::Task<> nextTurn() {
    Wakeup wakeup;
    QTimer::singleShot(0, &wakeup, &Wakeup::wake);
    co_await qCoro(&wakeup, &Wakeup::woken);
}
} // namespace

bool PollScope::current() const {
    return watcher_ && !token_.isCancelled() && watcher_->loopToken_ == token_ &&
           watcher_->generation_ == generation_;
}

std::optional<double> Watcher::intervalOverride(const QByteArray& text) {
    if (text.trimmed() != text) return std::nullopt; // the whole text must be the number
    bool ok = false;
    const double value = QString::fromLatin1(text).toDouble(&ok);
    if (!ok || !std::isfinite(value) || value <= 0 || value > 86400) return std::nullopt;
    return value;
}

Watcher::Watcher(const QString& name, double interval, QObject* parent)
    : QObject(parent), name_(name), normalInterval_(interval), interval_(interval), clock_(&Clock::system()),
      sleeper_(&Sleeper::system()) {
    if (qEnvironmentVariableIsSet("BONK_BELL_POLL_SECONDS")) {
        const QByteArray text = qgetenv("BONK_BELL_POLL_SECONDS");
        // A valid override replaces the interval both as the normal value and as the current
        // pause; an invalid one is logged, cut to 40 characters, and the given interval kept.
        if (auto seconds = intervalOverride(text)) {
            normalInterval_ = interval_ = *seconds;
        } else {
            log(QStringLiteral(
                    "WARN %1: ignored BONK_BELL_POLL_SECONDS '%2': not a number of seconds above 0 "
                    "and up to 86400")
                    .arg(name_, QString::fromLatin1(text).simplified().left(40)));
        }
    }
    // A loop that never started has nothing to cancel; a token that is already
    // cancelled makes every PollScope taken outside a loop stale.
    loopToken_.cancel();
}

Watcher::~Watcher() {
    loopToken_.cancel();
}

void Watcher::setTimeSources(const Clock& clock, Sleeper& sleeper) {
    clock_ = &clock;
    sleeper_ = &sleeper;
}

void Watcher::setState(const WatchState& state) {
    state_ = state;
    Q_EMIT changed();
}

void Watcher::setLastChecked(std::optional<Instant> at) {
    lastChecked_ = at;
    Q_EMIT changed();
}

void Watcher::startLoop() {
    loopToken_.cancel();
    loopToken_ = CancelToken();
    interval_ = normalInterval_;
    failures_ = 0;
    ++generation_;
    looping_ = true;
    // The returned task is not awaited: the loop runs on its own, holding only a QPointer and its
    // token, and checks both after each await.
    runLoop(QPointer<Watcher>(this), loopToken_);
}

void Watcher::stopLoop() {
    loopToken_.cancel();
    ++generation_;
    looping_ = false;
}

void Watcher::followConnection(bool connected) {
    if (connected) {
        startLoop();
        return;
    }
    stopLoop();
    setState(WatchState::off());
}

void Watcher::rebaseline() {
    ++generation_;
}

QCoro::Task<> Watcher::pollOnce() {
    co_return;
}

QCoro::Task<> Watcher::runLoop(QPointer<Watcher> self, CancelToken token) {
    co_await nextTurn();
    while (!token.isCancelled() && self) {
        // Captured so that a failure from a poll retired by a restart or a rebaseline is not
        // counted against the current loop.
        const quint64 generation = self->generation_;
        try {
            co_await self->pollOnce();
        } catch (const std::exception& e) {
            // A poll's failure never ends the loop; it counts as unreachable.
            if (!token.isCancelled() && self && self->generation_ == generation) self->markUnreachable(e);
        } catch (...) {
        }
        if (token.isCancelled() || !self) break;
        // Read after the poll: its report decides this pause.
        const double pause = self->interval_;
        Sleeper* sleeper = self->sleeper_;
        co_await sleeper->sleep(pause, token);
    }
}

void Watcher::markOK(const std::optional<QString>& warning) {
    if (state_.isProblem() && !warning) log(name_ + QStringLiteral(": working again"));
    state_ = warning ? WatchState::problem(*warning) : WatchState::watching();
    lastChecked_ = clock_->now();
    failures_ = 0;
    interval_ = normalInterval_;
    Q_EMIT changed();
    // A clean poll forgets the last logged problem, so the same problem is logged again if it
    // comes back.
    if (warning)
        logOnce(*warning);
    else
        lastLoggedProblem_.reset();
}

void Watcher::markRejected(const QString& message) {
    setState(WatchState::problem(message));
    interval_ = kRejectedPause;
    logOnce(message);
}

void Watcher::markUnreachable(const std::exception& error) {
    ++failures_;
    // Example with a 60-second interval: pauses of 120 and 240 seconds after the first two
    // failures, then min(300, 480) = 300; below three failures the state is left as it was.
    interval_ = std::min(kLongestBackOff, normalInterval_ * std::pow(2.0, failures_));
    if (failures_ < kFailuresBeforeProblem) return;
    const QString message =
        dynamic_cast<const ServerError*>(&error)
            ? serverName() + QStringLiteral(" is having trouble right now. Retrying.")
            : QStringLiteral("Can't reach ") + name_ + QStringLiteral(" right now. Retrying.");
    setState(WatchState::problem(message));
    // The error's text goes only into the log line; since logOnce compares the whole line, a
    // changed error text is logged again.
    logOnce(message + QStringLiteral(" (") + QString::fromUtf8(error.what()) + QStringLiteral(")"));
}

void Watcher::logOnce(const QString& text) {
    if (lastLoggedProblem_ == text) return;
    lastLoggedProblem_ = text;
    log(name_ + QStringLiteral(": ") + text);
}
