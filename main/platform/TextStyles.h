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

// The application's font in `style` (headline is bold).
QFont font(Style style);
// The widget's text colour in `tone`: the primary colour, faded.
QColor color(const QWidget* widget, Tone tone);
// Sets the widget's font and text colour.
void apply(QWidget* widget, Style style, Tone tone = Tone::primary);
// Dims a widget's text to the secondary colour (and marks it so for styles and tests).
void makeSecondary(QWidget* widget);
// A plain-text label in a style, wrapping, in the secondary colour when asked:
// outside text can never turn into markup here, and is cut as ShownText cuts it.
QLabel* label(const QString& text, Style style, bool secondary = false, QWidget* parent = nullptr);

} // namespace TextStyles
