#pragma once

#include <optional>
#include <utility>

#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QSizeF>
#include <QString>

#include "base/Clock.h"
#include "events/MonkeyEvent.h"
#include "sprites/Sprites.h"
#include "wincards/WinCardSpec.h"

class QPainter;

// The resting rotation of a note on screen, in radians (negative = clockwise).
inline constexpr double noteRestingTilt = -0.035;

// Draws the yellow note of one event in a pixel-art style: paper with a bevel,
// a dark outline with notched corners, a drop shadow, a strip of tape, a badge
// (or the brand's logo) on the left, text on the right and the time in the
// corner. Sizes are in points; the image is made at a device pixel ratio so it
// stays sharp on dense screens. Stateless; main thread.
namespace NoteRenderer {

inline constexpr double p = 4;       // points per sprite pixel of the badge
inline constexpr double width = 276; // paper width of the standard layouts

QColor ink();     // every text
QColor outline(); // the note's outline and the share chip's frame

// How many lines each text block may take.
struct Layout {
    double paperWidth = width;
    int headlineLines = 1;
    int whoLines = 2;
    // None: 8 lines for a "wall" note, 2 for every other kind.
    std::optional<int> detailLines;

    static const Layout standard;
    static const Layout club;

    bool operator==(const Layout&) const = default;
};

struct Style {
    QColor paper;
    Sprite icon;
};
// Paper colour and badge of an event (first matching rule wins).
Style style(const MonkeyEvent& event);

// The fixed-pitch system font at the note's sizes and weights.
struct Fonts {
    QFont headline; // 15, heavy
    QFont who;      // 13, semibold
    QFont detail;   // 12, regular
    QFont small;    // 11, bold: brand label, time, test stamp
};
const Fonts& fonts();

// A text block's first lines as the note lays them out. The layout engine's
// cost grows with the text it is handed (a word without a break is measured
// to its end for every line), and an outside field may hold a megabyte: it is
// handed only the text's start, this many characters for each wanted line and
// two more. That is far more than a line of a note shows, even in scripts that
// stack marks, so the lines of any real text come out as from the whole of it.
inline constexpr qsizetype layoutCharsPerLine = 512;

struct Wrapped {
    QString text;                     // what the layout engine saw (line breaks as separators)
    QList<std::pair<int, int>> lines; // each line's start and length in `text`
    bool more = false;                // the text goes on past these lines
};
// The text wrapped by words (a word longer than the line is broken) into lines
// of at most `textWidth`: the first `maxLines` of them.
Wrapped wrap(const QString& text, const QFont& font, double textWidth, int maxLines);

// ceil(ascent + descent + leading).
double lineHeight(const QFont& font);
// 0 for an absent or empty text; else the height of the text wrapped by words
// in `textWidth`, at most `maxLines` lines.
double blockHeight(const std::optional<QString>& text, const QFont& font, double textWidth, int maxLines);

// "h:mm AM" in the current locale and time zone.
QString timeText(Instant at);

// Every size the drawing needs, worked out before the image is made.
struct Measure {
    Style style;
    QSizeF iconSize;
    double textX = 0;
    double textW = 0;
    std::optional<QString> label;
    double labelH = 0;
    double headH = 0;
    double whoH = 0;
    double detailH = 0;
    int detailLines = 2;
    QString timeText;
    double timeH = 0;
    double paperH = 0;
    QSizeF imageSize; // (paperWidth + 4) x (paperH + 12)
};
Measure measure(const MonkeyEvent& event, const std::optional<WinCardBrand>& brand,
                const std::optional<QString>& businessName, const Layout& layout = Layout::standard,
                const Clock& clock = Clock::system());

// The logo's pixels as an image one point per pixel; none when it has no size
// or its pixel data does not match its size.
std::optional<QImage> logoImage(const WinCardLogo& logo);

// Paints a measured note with its top-left corner at the painter's origin (y down).
void draw(QPainter& painter, const MonkeyEvent& event, const std::optional<WinCardBrand>& brand,
          const Measure& m, const Layout& layout = Layout::standard);

// The note as an image of Measure::imageSize points at `devicePixelRatio`
// (transparent around the paper).
QImage image(const MonkeyEvent& event, const std::optional<WinCardBrand>& brand,
             const std::optional<QString>& businessName, const Layout& layout = Layout::standard,
             double devicePixelRatio = 1.0, const Clock& clock = Clock::system());

} // namespace NoteRenderer
