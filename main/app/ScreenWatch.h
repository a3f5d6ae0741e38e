#pragma once

#include <functional>

class MoneyCardWiring;
class MonkeyStage;
class NoteController;
class QObject;

// Calls `relayout` on the main loop after any change of the screens: one added
// or removed, the primary screen changed, or a screen's resolution or work area
// changed. Changes that arrive together cause one call. Stops with `context`.
void watchScreens(QObject* context, std::function<void()> relayout);

// What a change of the screens moves: the monkey to its corner of the main
// screen, then what is open beside it (the note, the money card) after it.
// Each part may be missing.
void followScreens(MonkeyStage* stage, NoteController* notes, MoneyCardWiring* moneyCard);
