/*
 * Keeps the whole text in full_ and hands QLabel, through setText(), a version broken into at most
 * maxLines_ lines for the current contents width. lines() does the breaking with QTextLayout;
 * relayout() applies it on a new text, a resize or a font change; heightForWidth() breaks the same
 * way, so the layout reserves exactly the lines shown.
 */
#include "platform/ElidedLabel.h"

#include <algorithm>

#include <QEvent>
#include <QTextLayout>

#include "base/ShownText.h"

namespace {

constexpr int kLeastCharacters = 6;

} // namespace

ElidedLabel::ElidedLabel(const QString& text, int maxLines, QWidget* parent)
    : QLabel(parent), maxLines_(std::max(1, maxLines)) {
    setTextFormat(Qt::PlainText);
    // The breaking is done by lines(), so QLabel's own word wrap stays off.
    setWordWrap(false);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setFullText(text);
}

void ElidedLabel::setFullText(const QString& whole) {
    // Laid out only as far as a label of a few lines can show.
    const QString text = ShownText::cut(whole);
    // An empty text never returns early, so the constructor's call with "" still sets the tooltip,
    // accessible name and text.
    if (text == full_ && !text.isEmpty()) return;
    full_ = text;
    setToolTip(text);
    setAccessibleName(text);
    setText(text);
    relayout();
    updateGeometry();
}

QStringList ElidedLabel::lines(int width) const {
    QStringList out;
    // With no text or no width to break at, the whole text is one line.
    if (full_.isEmpty() || width <= 0) return {full_};
    QTextLayout layout(full_, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // With maxLines_ 3, the first two lines are taken as laid out and the third gets all the
        // remaining text.
        if (out.size() == maxLines_ - 1) {
            // The last line shown takes the rest of the text, cut to fit.
            const QString rest = full_.mid(line.textStart()).simplified();
            out << fontMetrics().elidedText(rest, Qt::ElideRight, width);
            break;
        }
        out << full_.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return out;
}

QString ElidedLabel::shownText(int width) const { return lines(width).join(QLatin1Char('\n')); }

QSize ElidedLabel::sizeHint() const {
    // The hint is the whole text on one line plus margins and one pixel; minimumSizeHint() asks
    // for only kLeastCharacters average characters.
    const QMargins m = contentsMargins();
    return {fontMetrics().horizontalAdvance(full_) + m.left() + m.right() + 1,
            fontMetrics().lineSpacing() + m.top() + m.bottom()};
}

QSize ElidedLabel::minimumSizeHint() const {
    const QMargins m = contentsMargins();
    return {fontMetrics().averageCharWidth() * kLeastCharacters + m.left() + m.right(),
            fontMetrics().lineSpacing() + m.top() + m.bottom()};
}

int ElidedLabel::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    // lines() breaks at the contents width, so the margins are taken off first.
    const auto count = static_cast<int>(lines(width - m.left() - m.right()).size());
    return count * fontMetrics().lineSpacing() + m.top() + m.bottom();
}

void ElidedLabel::relayout() {
    const QString shown = shownText(contentsRect().width());
    // setText() and updateGeometry() run only when the shown text changed.
    if (shown != text()) {
        setText(shown);
        updateGeometry();
    }
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    relayout();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) relayout();
}
