#pragma once

#include <QFont>
#include <QString>

class QLabel;
class QWidget;

// The text styles the windows share, named as the desktop's semantic styles
// (headline, callout, caption…), each a size relative to the application font.
namespace TextStyle {

enum class Style { largeTitle, title2, title3Rounded, headline, subheadline, callout, body, caption };

QFont font(Style style);
// A plain-text label in a style, wrapping, in the secondary colour when asked:
// outside text can never turn into markup here.
QLabel* label(const QString& text, Style style, bool secondary = false, QWidget* parent = nullptr);
// Dims a widget's text to the secondary colour.
void makeSecondary(QWidget* widget);

} // namespace TextStyle
