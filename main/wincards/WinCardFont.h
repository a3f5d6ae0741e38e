#pragma once

#include <array>
#include <cstdint>

#include <QStringList>
#include <QStringView>

// The card's 5 x 7 pixel font. Each glyph is seven row bytes, top row first;
// bit 4 is the leftmost column and bit 0 the rightmost.
namespace WinCardFont {

using Glyph = std::array<std::uint8_t, 7>;

inline constexpr int kColumns = 5;
inline constexpr int kRows = 7;
inline constexpr int kCell = 6; // five drawn columns and one of space

// The glyph of one user-perceived character looked up exactly as it stands;
// nothing when the font has none. This is the set a product name may keep.
const Glyph* exact(QStringView character);

// The glyph the renderer draws: the character's own, else that of its
// upper-case form; nothing (a blank cell) when neither exists.
const Glyph* forDrawing(QStringView character);

// Every character the font draws, in table order (the space first).
const QStringList& characters();

} // namespace WinCardFont
