#pragma once

#include <functional>

class QObject;

// Calls `relayout` on the main loop after any change of the screens: one added
// or removed, the primary screen changed, or a screen's resolution or work area
// changed. Changes that arrive together cause one call. Stops with `context`.
void watchScreens(QObject* context, std::function<void()> relayout);
