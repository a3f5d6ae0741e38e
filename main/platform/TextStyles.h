#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

// The named text styles of the desktop the windows are designed in (large
// title, headlines, callouts, captions…) as sizes relative to the
// application's font, and the primary, secondary and tertiary text colours,
// so every window sizes and tints its texts alike.
namespace TextStyles {

enum class Style { largeTitle, title2, title3, title3Rounded, headline, subheadline, callout, body, caption, caption2 };
enum class Tone { primary, secondary, tertiary };
// Whether a label's text wraps at word boundaries or keeps one line.
enum class Lines { wrap, one };

// The application's font in `style` (headline is bold).
QFont font(Style style);
// The widget's text colour in `tone`: the primary colour, faded.
QColor color(const QWidget* widget, Tone tone);
// Sets the widget's font and text colour.
void apply(QWidget* widget, Style style, Tone tone = Tone::primary);
// Dims a widget's text to the secondary colour (and marks it so for styles and tests).
void makeSecondary(QWidget* widget);
// A plain-text label in a style and tone: outside text can never turn into
// markup here, and is cut as ShownText cuts it. A secondary one is marked so.
QLabel* label(const QString& text, Style style, Tone tone, Lines lines = Lines::wrap,
              QWidget* parent = nullptr);
// The same, wrapping, in the secondary colour when asked.
QLabel* label(const QString& text, Style style, bool secondary = false, QWidget* parent = nullptr);

} // namespace TextStyles
