#pragma once

#include <optional>

#include <QByteArray>
#include <QSizeF>

// Decides whether an SVG picked as a brand logo may be handed to the renderer
// at all. An allow-list: a few declarations are refused by a plain text
// search, then a streaming parse lets through only a fixed set of drawing
// elements under a sized root and refuses every attribute that could run a
// script, change the base address or point outside the document.
//
// Beyond that: any encoding other than UTF-8 (declared, marked or told by the
// first bytes) is refused, so the text checks and the parser read the same
// characters; nesting and the number of "use" elements are capped, and so is
// the drawing with every reference expanded (a loop of references is
// refused), so a small file cannot fan out into a huge drawing whatever the
// renderer does. The caller must render exactly the bytes it passed in.
namespace SafeWinCardSVG {

inline constexpr int maxDepth = 32;
inline constexpr int maxUseElements = 64;
// Elements of the drawing, each reference counting a copy of its target.
inline constexpr int maxDrawnElements = 100000;
// Tags and numbers the text may hold, counted before it is parsed: parsing
// costs some microseconds a tag here and again in the renderer, and a number
// is a point of a path to build and walk. Far above any logo's; more is
// refused before the parser sees it (the cost of the drawing itself is
// bounded where it is drawn).
inline constexpr qsizetype maxTags = 20000;
inline constexpr qsizetype maxNumbers = 200000;

bool accepts(const QByteArray& bytes);
// The root's width and height when the file is accepted.
std::optional<QSizeF> acceptedSize(const QByteArray& bytes);

} // namespace SafeWinCardSVG
