/*
 * Gives the shared text styles and tones. font() scales the default point size per style, and
 * color() fades the widget's current window-text colour for the secondary and tertiary tones.
 * apply() sets both on a widget, and label() builds a plain-text label whose text is first cut by
 * ShownText and then styled.
 */
#include "platform/TextStyles.h"

#include "base/ShownText.h"

#include <QLabel>
#include <QPalette>
#include <QWidget>

namespace TextStyles {

QFont font(Style style) {
    QFont f;
    // With a 12 pt default, title2 is 16.8 pt and caption2 is 9.6 pt; a non-positive size, as a
    // pixel-sized font reports, falls back to a 10 pt base.
    const double base = f.pointSizeF() > 0 ? f.pointSizeF() : 10.0;
    const auto sized = [&](double factor, bool bold) {
        f.setPointSizeF(base * factor);
        f.setBold(bold);
        return f;
    };
    switch (style) {
    case Style::largeTitle:
        return sized(2.0, true);
    case Style::title2:
        return sized(1.4, false);
    case Style::title3:
        return sized(1.25, false);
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
    case Style::caption2:
        return sized(0.8, false);
    }
    return f;
}

QColor color(const QWidget* widget, Tone tone) {
    QColor c = widget->palette().color(QPalette::WindowText);
    // Alpha is set, not multiplied, so applying the same tone twice gives the same colour.
    if (tone == Tone::secondary) c.setAlphaF(0.6f);
    if (tone == Tone::tertiary) c.setAlphaF(0.38f);
    return c;
}

void apply(QWidget* widget, Style style, Tone tone) {
    widget->setFont(font(style));
    // The primary tone leaves the palette untouched, so a colour set earlier on the widget stays.
    if (tone == Tone::primary) return;
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color(widget, tone));
    widget->setPalette(palette);
}

void makeSecondary(QWidget* widget) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color(widget, Tone::secondary));
    widget->setPalette(palette);
    widget->setProperty("secondary", true);
}

QLabel* label(const QString& text, Style style, Tone tone, Lines lines, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(ShownText::cut(text));
    l->setWordWrap(lines == Lines::wrap);
    apply(l, style, tone);
    if (tone == Tone::secondary) l->setProperty("secondary", true);
    return l;
}

QLabel* label(const QString& text, Style style, bool secondary, QWidget* parent) {
    return label(text, style, secondary ? Tone::secondary : Tone::primary, Lines::wrap, parent);
}

} // namespace TextStyles
