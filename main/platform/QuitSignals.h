#pragma once

// SIGTERM and SIGINT end the application through its normal quit path, so
// that what runs at termination (the termination line) still runs.
namespace QuitSignals {

// Catches both signals from here on; call before the application object is
// made, which takes a while (the display's connection, the platform's parts).
// A signal caught before listen() waits and is acted on then. Both are
// unblocked too: a signal a launcher's blocked mask held back while the
// program was loading arrives now.
void install();

// Quits the application on every signal caught, the ones caught before
// included. Call with the application object made, right before its event
// loop starts: the first signal is read on the loop's first turn, where a
// quit is honoured (one asked for before the loop runs would be dropped).
void listen();

} // namespace QuitSignals
