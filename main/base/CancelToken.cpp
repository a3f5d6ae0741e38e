/*
 * cancel() sets the shared flag once and emits didCancel. onCancel either queues the action right
 * away or connects it, queued, to that signal.
 */
#include "base/CancelToken.h"

#include <QMetaObject>

void CancelToken::cancel() const {
    // Repeated cancels emit nothing more.
    if (state_->cancelled) return;
    state_->cancelled = true;
    Q_EMIT state_->didCancel();
}

void CancelToken::onCancel(QObject* context, std::function<void()> action) const {
    if (state_->cancelled) {
        QMetaObject::invokeMethod(context, std::move(action), Qt::QueuedConnection);
        return;
    }
    QObject::connect(state_.get(), &detail::CancelState::didCancel, context, std::move(action),
                     Qt::QueuedConnection);
}
