#pragma once

#include <QString>

class QLabel;
class QWidget;

// The text styles of the win-card section and its brand block: plain-text
// labels in the platform's semantic sizes, the secondary style and the
// problem colour.
namespace WinCardSectionStyle {

enum class Font { headline, body, callout, caption };

// A plain-text label (outside text never reads as markup), wrapped when asked.
QLabel* label(const QString& text, Font font, bool secondary = false, bool wrap = true);
// Failure sentences: red, wrapped to as many lines as they need.
QLabel* problemLine();
// The secondary style on any widget's text.
void makeSecondary(QWidget* widget);

} // namespace WinCardSectionStyle
