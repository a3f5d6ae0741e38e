/*
 * Builds fonts and labels for the shared text styles. font() scales the application's default
 * point size by a fixed factor per style. label() makes a wrapping plain-text label in that font.
 * makeSecondary() fades the widget's text colour.
 */
#include "platform/TextStyle.h"

#include <QLabel>
#include <QPalette>

namespace TextStyle {

QFont font(Style style) {
    QFont f;
    // A default font sized in pixels reports a non-positive point size, so 10 pt is used as the
    // base instead; a caption then comes out at 8.5 pt.
    const double base = f.pointSizeF() > 0 ? f.pointSizeF() : 10.0;
    auto sized = [&](double factor, bool bold) {
        f.setPointSizeF(base * factor);
        f.setBold(bold);
        return f;
    };
    switch (style) {
    case Style::largeTitle:
        return sized(2.0, true);
    case Style::title2:
        return sized(1.4, false);
    case Style::title3Rounded:
        return sized(1.25, true);
    case Style::headline:
        return sized(1.0, true);
    case Style::subheadline:
        return sized(0.92, false);
    case Style::callout:
        return sized(0.95, false);
    case Style::body:
        return sized(1.0, false);
    case Style::caption:
        return sized(0.85, false);
    }
    return f;
}

void makeSecondary(QWidget* widget) {
    QPalette p = widget->palette();
    QColor c = p.color(QPalette::WindowText);
    c.setAlphaF(0.6);
    p.setColor(QPalette::WindowText, c);
    widget->setPalette(p);
    widget->setProperty("secondary", true);
}

QLabel* label(const QString& text, Style style, bool secondary, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(font(style));
    l->setWordWrap(true);
    if (secondary) makeSecondary(l);
    return l;
}

} // namespace TextStyle
