#pragma once

#include <functional>

#include <QString>

class QLineEdit;

// The bound of every key field in the Settings window, and of a key file read
// into one. Real keys run from about 40 characters to about 1,100 (a .p8 file
// is about 250 bytes); a field lays out a key of the bound in a few
// milliseconds, while a text of megabytes would hold the window for a minute
// and keep costing at every blink of the cursor. A longer text, however it
// comes in (typed, pasted, middle-clicked, dropped, from an input method), is
// refused whole before the field lays it out, and the field keeps what it held.
namespace KeyField {

// The sentences that refuse more name it as "8 KiB".
inline constexpr int kMaxLength = 8 * 1024;
// What a refused text is told, in the form's message line.
inline const QString tooLong = QStringLiteral("That is longer than a key can be (8 KiB).");

// Bounds `field`; `refused` runs at each refusal.
void bound(QLineEdit* field, std::function<void()> refused);

} // namespace KeyField
