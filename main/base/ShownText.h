#pragma once

#include <QString>

// Outside text (a business or customer name, a provider's message, a code) as
// the windows show it. A label measures and lays out all the text it holds, and
// such a text may run to a megabyte; no line or paragraph of ours shows nearly
// this many characters, so a longer text is cut before any widget sees it.
namespace ShownText {

inline constexpr qsizetype maxCharacters = 1000;

// `text` itself when it has at most `limit` UTF-16 units; else its start
// (never half a surrogate pair) and "…", `limit` units at most.
QString cut(const QString& text, qsizetype limit = maxCharacters);

} // namespace ShownText
