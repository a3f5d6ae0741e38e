#pragma once

// The explicit bidirectional embeddings, overrides and isolates (U+202A to
// U+202E, U+2066 to U+2069). They draw nothing; they reorder the text around
// them, so outside text carrying one can make a line show what it does not
// say. Every place that shows outside text treats them as control characters.
inline bool isBidiControl(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }
