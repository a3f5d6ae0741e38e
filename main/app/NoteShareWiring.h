#pragma once

struct NoteEnvironment;
class Defaults;
class QObject;
class WinCardXShareWindowController;

// Gives the notes' share menu what lives above them: one share window
// (owned by `owner`, and returned) for "Post to X" and the other networks,
// and the share count in `defaults`.
WinCardXShareWindowController* wireNoteSharing(NoteEnvironment& env, Defaults& defaults, QObject* owner);
