/*
 * Builds the pieces of the general sections: the padded column layout and plain-text labels whose
 * fonts derive from the default application font. The problem line and the explanation are built
 * on label(). makeSecondary dims the text of any widget.
 */
#include "settingswindow/SectionLook.h"

#include <QGroupBox>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

namespace SectionLook {

namespace {

QFont fontFor(Font font) {
    QFont f;
    // A font sized in pixels reports a point size of -1, so 10 points stands in. With a base of
    // 13, callout becomes 12.35 and caption 11.05, while headline keeps its size and only turns
    // bold.
    const double base = f.pointSizeF() > 0 ? f.pointSizeF() : 10.0;
    switch (font) {
    case Font::headline:
        f.setBold(true);
        break;
    case Font::body:
        break;
    case Font::callout:
        f.setPointSizeF(base * 0.95);
        break;
    case Font::caption:
        f.setPointSizeF(base * 0.85);
        break;
    }
    return f;
}

} // namespace

QVBoxLayout* column(QGroupBox* box) {
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(8);
    return layout;
}

QLabel* label(const QString& text, Font font, bool secondary, bool wrap) {
    auto* l = new QLabel;
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(fontFor(font));
    l->setWordWrap(wrap);
    if (secondary) makeSecondary(l);
    return l;
}

QLabel* problemLine() {
    QLabel* l = label(QString(), Font::callout);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, QColor(0xd7, 0x26, 0x1e));
    l->setPalette(p);
    return l;
}

void makeSecondary(QWidget* widget) {
    QPalette p = widget->palette();
    QColor c = p.color(QPalette::WindowText);
    // Dims the text's existing colour by alpha and marks the widget with the "secondary" property.
    c.setAlphaF(0.6);
    p.setColor(QPalette::WindowText, c);
    widget->setPalette(p);
    widget->setProperty("secondary", true);
}

QLabel* explanation(const QString& text) {
    return label(text, Font::callout, true);
}

} // namespace SectionLook
