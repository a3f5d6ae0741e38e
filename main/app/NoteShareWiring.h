#pragma once

struct NoteEnvironment;
class Defaults;
class QObject;

// Gives the notes' share menu what lives above them: one share window
// (owned by `owner`) for "Post to X" and the other networks, and the share
// count in `defaults`.
void wireNoteSharing(NoteEnvironment& env, Defaults& defaults, QObject* owner);
