/*
 * Holds a share window's one running task, cancelling a replaced task and any task tracked after
 * invalidation.
 */
#include "share/WinCardXShareLifetime.h"

void WinCardXShareLifetime::track(const CancelToken& task) {
    if (!active_) {
        task.cancel();
        return;
    }
    if (task_ && !(*task_ == task)) task_->cancel();
    task_ = task;
}

void WinCardXShareLifetime::invalidate() {
    active_ = false;
    if (task_) task_->cancel();
    task_.reset();
}
