#pragma once

#include <QString>

class QLabel;
class QWidget;

class QGroupBox;
class QVBoxLayout;

// The look of the Settings window's general sections (win cards,
// celebrations, quiet notes, usage counts): a framed box holding one column,
// plain-text labels in the platform's semantic sizes, the secondary style and
// the problem colour.
namespace SectionLook {

enum class Font { headline, body, callout, caption };

// The box's column: 6 points of padding on every side, 8 between items.
QVBoxLayout* column(QGroupBox* box);
// A plain-text label (outside text never reads as markup), wrapped when asked.
QLabel* label(const QString& text, Font font, bool secondary = false, bool wrap = true);
// Failure sentences: red, wrapped to as many lines as they need.
QLabel* problemLine();
// The secondary style on any widget's text.
void makeSecondary(QWidget* widget);
// An explanation: callout font, secondary style, wrapped to its full height.
QLabel* explanation(const QString& text);

} // namespace SectionLook
