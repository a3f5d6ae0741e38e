#pragma once

#include <functional>
#include <memory>

#include <QObject>

namespace detail {
class CancelState : public QObject {
    Q_OBJECT
public:
    bool cancelled = false;
Q_SIGNALS:
    void didCancel();
};
} // namespace detail

// Cancellation for coroutines, which QCoro does not provide: every task takes a
// token and checks it after each co_await. Copies share one state; cancelling
// is permanent. A fresh token is not cancelled.
class CancelToken {
public:
    CancelToken() : state_(std::make_shared<detail::CancelState>()) {}

    void cancel() const;
    bool isCancelled() const { return state_->cancelled; }

    // Runs `action` once the token is cancelled (at once, queued, when it already
    // is). Always queued on `context`'s thread, never inside cancel(), so that a
    // cancel made from a destructor never resumes a coroutine there. The call is
    // dropped when `context` is gone.
    void onCancel(QObject* context, std::function<void()> action) const;

    friend bool operator==(const CancelToken& a, const CancelToken& b) { return a.state_ == b.state_; }

private:
    std::shared_ptr<detail::CancelState> state_;
};

// A one-shot signal a coroutine can await (co_await qCoro(&w, &Wakeup::woken)).
class Wakeup : public QObject {
    Q_OBJECT
public:
    void wake() { Q_EMIT woken(); }
Q_SIGNALS:
    void woken();
};
