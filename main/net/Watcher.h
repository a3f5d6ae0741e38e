#pragma once

#include <exception>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "base/CancelToken.h"
#include "base/Instant.h"

class Clock;
class Sleeper;
class Watcher;

// A watcher's visible state. Two states are equal when they have the same case
// and, for a problem, the same sentence.
struct WatchState {
    enum class Kind { problem, off, connecting, watching };
    Kind kind = Kind::off;
    // The whole sentence shown to the user; only a problem has one.
    QString message;

    static WatchState problem(const QString& message) { return {Kind::problem, message}; }
    static WatchState off() { return {Kind::off, {}}; }
    static WatchState connecting() { return {Kind::connecting, {}}; }
    static WatchState watching() { return {Kind::watching, {}}; }
    bool isProblem() const { return kind == Kind::problem; }
    friend bool operator==(const WatchState&, const WatchState&) = default;
};

// What a poll carries across its awaits. After every co_await the poll asks
// current() before it touches anything: false once the watcher is gone, its
// loop was stopped or restarted, or it was rebaselined since the poll began.
class PollScope {
public:
    bool current() const;
    // The watcher, or null once it is gone. Use only while current().
    Watcher* watcher() const { return watcher_.data(); }
    // Cancelled when the loop that runs this poll stops; hand it to each request.
    const CancelToken& token() const { return token_; }

private:
    friend class Watcher;
    PollScope(Watcher* w, CancelToken token, quint64 generation)
        : watcher_(w), token_(std::move(token)), generation_(generation) {}
    QPointer<Watcher> watcher_;
    CancelToken token_;
    quint64 generation_;
};

// The base of every provider watcher: one poll loop, one visible state, back-off
// when the provider is unreachable. A subclass supplies pollOnce() and ends each
// poll that reached the provider with exactly one of markOK, markRejected and
// markUnreachable; it sets `connecting` and `off` itself. Main thread only.
class Watcher : public QObject {
    Q_OBJECT
public:
    // `interval` in seconds, unless BONK_BELL_POLL_SECONDS holds a positive
    // number of seconds (read once, here).
    Watcher(const QString& name, double interval, QObject* parent = nullptr);
    ~Watcher() override;

    const WatchState& state() const { return state_; }
    void setState(const WatchState& state);
    // When the last good poll ended.
    std::optional<Instant> lastChecked() const { return lastChecked_; }
    void setLastChecked(std::optional<Instant> at);

    const QString& name() const { return name_; }
    double normalInterval() const { return normalInterval_; }

    // (Re)starts polling: the first poll runs as soon as the event loop is free.
    virtual void startLoop();
    // Cancels the loop; state and lastChecked stay as they are.
    virtual void stopLoop();
    // After a reload: polls while connected, otherwise stops and shows off.
    void followConnection(bool connected);
    // Treats everything up to now as seen. The base only retires polls in flight
    // (they began from the old baseline); overrides call it.
    virtual void rebaseline();
    // The provider's server in problem sentences.
    virtual QString serverName() const { return name_; }

    void markOK(const std::optional<QString>& warning = std::nullopt);
    void markRejected(const QString& message);
    void markUnreachable(const std::exception& error);

    bool isLooping() const { return looping_; }

    // Where "now" and the pauses come from; tests pass a FixedClock and a sleeper
    // they advance by hand. Both must outlive the watcher.
    void setTimeSources(const Clock& clock, Sleeper& sleeper);

    // The interval BONK_BELL_POLL_SECONDS asks for, when `text` is a whole decimal
    // number of seconds that is positive, finite and at most a day.
    static std::optional<double> intervalOverride(const QByteArray& text);

Q_SIGNALS:
    // After every write of state or lastChecked. Subscribers connect queued.
    void changed();

protected:
    // One poll of the provider; the base returns at once.
    virtual QCoro::Task<> pollOnce();
    // Taken at the start of a poll; see PollScope.
    PollScope pollScope() const { return PollScope(const_cast<Watcher*>(this), loopToken_, generation_); }
    const Clock& clock() const { return *clock_; }

private:
    friend class PollScope;
    static QCoro::Task<> runLoop(QPointer<Watcher> self, CancelToken token);
    void logOnce(const QString& text);

    WatchState state_ = WatchState::off();
    std::optional<Instant> lastChecked_;
    QString name_;
    double normalInterval_;
    double interval_;
    int failures_ = 0;
    std::optional<QString> lastLoggedProblem_;
    CancelToken loopToken_;
    quint64 generation_ = 0;
    bool looping_ = false;
    const Clock* clock_;
    Sleeper* sleeper_;
};
