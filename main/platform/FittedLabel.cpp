/*
 * Shows one unwrapped line of plain text that fits its width by shrinking the font in 5% steps
 * down to a least scale, then cutting the end with an ellipsis and putting the full text in the
 * tooltip. Both size hints measure in the base font, and each resize runs refit() against the
 * current contents width.
 */
#include "platform/FittedLabel.h"

#include <algorithm>

#include <QFontMetricsF>

#include "base/ShownText.h"

namespace {

constexpr int kLeastCharacters = 6;
constexpr double kStep = 0.05;

} // namespace

// leastScale is clamped to 0.1–1, so 0 becomes 0.1 and 2 becomes 1.
FittedLabel::FittedLabel(const QString& text, const QFont& font, double leastScale, QWidget* parent)
    : QLabel(parent), full_(ShownText::cut(text)), base_(font), leastScale_(std::clamp(leastScale, 0.1, 1.0)) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setAccessibleName(full_);
    setFont(font);
    setText(full_);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize FittedLabel::sizeHint() const {
    const QMargins m = contentsMargins();
    const QFontMetrics metrics(base_);
    return {metrics.horizontalAdvance(full_) + m.left() + m.right() + 1, metrics.height() + m.top() + m.bottom()};
}

QSize FittedLabel::minimumSizeHint() const {
    const QMargins m = contentsMargins();
    const QFontMetrics metrics(base_);
    // A layout may squeeze the label to six average characters; below the least scale, elision
    // does the rest.
    return {metrics.averageCharWidth() * kLeastCharacters + m.left() + m.right(),
            metrics.height() + m.top() + m.bottom()};
}

void FittedLabel::refit() {
    const int width = contentsRect().width();
    QFont font = base_;
    // The largest size in steps of the full one that fits, or the least.
    for (double scale = 1.0;; scale -= kStep) {
        // Example: with leastScale 0.72, the steps go 1.0, 0.95 … 0.75, 0.70, and std::max gives
        // the last try 0.72 of the base size rather than 0.70.
        font.setPointSizeF(base_.pointSizeF() * std::max(scale, leastScale_));
        if (scale <= leastScale_ || QFontMetricsF(font).horizontalAdvance(full_) <= width) break;
    }
    const QString shown = QFontMetrics(font).elidedText(full_, Qt::ElideRight, width);
    // Font and text are set only when they differ, so an unchanged fit makes no further change.
    if (font != this->font()) setFont(font);
    if (shown != text()) setText(shown);
    setToolTip(shown == full_ ? QString() : full_);
}

void FittedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refit();
}
