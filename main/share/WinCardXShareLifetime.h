#pragma once

#include <optional>

#include "base/CancelToken.h"

// Ties a share window's running task, its open action and its close action to
// the one window: once the window is gone the lifetime is inactive, its task
// is cancelled and every action of the view does nothing.
class WinCardXShareLifetime {
public:
    bool isActive() const { return active_; }
    // Holds `task` (cancelling the one held before); an inactive lifetime
    // cancels it at once and holds nothing.
    void track(const CancelToken& task);
    // Inactive from now on; the held task is cancelled and dropped.
    void invalidate();

private:
    bool active_ = true;
    std::optional<CancelToken> task_;
};
