#pragma once

#include <QColor>
#include <QString>
#include <QUrl>

#include "platform/TextStyles.h"

class QHBoxLayout;
class QLayout;
class QLabel;
class QPushButton;
class QWidget;

// The small pieces every connection section is built from, so that each
// connection looks and behaves alike. Every text that may come from outside
// (names, providers' sentences) is set as plain text.
namespace SectionKit {

// Failure sentences: the form message, an identity problem.
QColor problemColor();
// A watcher's problem and the mode badge.
QColor warningColor();
// The watching symbol.
QColor goodColor();

// Sets the colour of a widget's text.
void tint(QWidget* widget, const QColor& colour);

// The provider's title in the headline style.
QLabel* title(const QString& text, QWidget* parent = nullptr);
// The mode badge ("TEST MODE", "SANDBOX"): caption, bold, orange.
QLabel* modeBadge(const QString& text, QWidget* parent = nullptr);
// A sentence in the callout style and the secondary colour, wrapping.
QLabel* note(const QString& text, QWidget* parent = nullptr);
// How to make the narrowest key: callout, wrapping to its full height. Spans
// between double asterisks are bold; the asterisks are not shown.
QLabel* explanation(const QString& text, QWidget* parent = nullptr);
// A plain-text label in `style` kept on one line (picker labels, counters).
QLabel* oneLine(const QString& text, TextStyles::Style style, bool secondary = false, QWidget* parent = nullptr);
// A failure sentence in the callout style and the problem colour, wrapping;
// hidden while empty.
QLabel* problemLine(QWidget* parent = nullptr);
// Shows `text` on a problem line, or hides it.
void setProblem(QLabel* line, const QString& text);
// A flat link in the callout style that opens `url` in the browser. Its title
// is used as given (key links end in " ↗"); the address is kept in the
// property "url".
QPushButton* linkButton(const QString& text, const QUrl& url, QWidget* parent = nullptr);
// A horizontal row with no margins and `spacing` between its parts.
QHBoxLayout* row(int spacing = 8);
// A thin horizontal rule.
QWidget* divider(QWidget* parent = nullptr);
// Takes a row or toggle that a redraw replaces off the screen and out of
// `layout` (when it is still there) now, and deletes it once the event under
// way is over: the redraw may run inside that very widget's click.
void dropLater(QWidget* widget, QLayout* layout = nullptr);

// Shows or hides `widget`. When it goes while it, or a control inside it,
// holds the keyboard focus, `heir` (a near control of the same section) takes
// the focus first: left to itself the focus would run down the tab chain and
// scroll the window to whatever control comes next there.
void setShown(QWidget* widget, bool shown, QWidget* heir);

// Sets the tab order of the controls inside `root` to the order of its
// layouts (top to bottom, then left to right in a row), hidden ones
// included, so that Tab follows the screen also through rows, cards and
// fields made after the section. The first control keeps its place in the
// window's chain; the others follow it.
void orderTabs(QWidget* root);

// The texts the sections share.
inline const QString checking = QStringLiteral("Checking\u2026");
inline const QString testModeBadge = QStringLiteral("TEST MODE");
inline const QString sandboxBadge = QStringLiteral("SANDBOX");

} // namespace SectionKit
