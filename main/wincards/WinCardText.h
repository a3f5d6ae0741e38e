#pragma once

#include <QList>
#include <QString>
#include <QStringView>

// Texts as the pixel font sees them: counted in user-perceived characters, and
// product names cleaned down to what the font can draw.
namespace WinCardText {

// The most characters a card's product name keeps.
inline constexpr int maxNameLength = 40;

// The most characters of a name productName reads: a card keeps 40, and no
// real name needs more than this to give them.
inline constexpr int readNameLength = 1000;

// Folds accents and full-width forms away, turns every character the font
// lacks into a space, collapses runs of spaces, keeps the first 40 characters
// and trims both ends. The result never starts or ends with a space. Only the
// first readNameLength characters of `text` are read.
QString productName(const QString& text);

// The user-perceived characters (grapheme clusters) of `text`, as views into it.
QList<QStringView> characters(const QString& text);
int characterCount(const QString& text);
// Whether `text` has more than `count` characters; counts no further.
bool longerThan(const QString& text, int count);
// The first `count` characters of `text` (all of it when it is shorter); reads
// no further than those.
QString prefix(const QString& text, int count);

} // namespace WinCardText
