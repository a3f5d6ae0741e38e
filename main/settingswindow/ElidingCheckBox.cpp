#include "settingswindow/ElidingCheckBox.h"

#include <algorithm>

#include <QStyleOptionButton>
#include <QStylePainter>

#include "base/ShownText.h"

namespace {

// "&" would mark a shortcut in a button's text.
QString escaped(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

// Room for a few characters and the ellipsis, so the box still says something.
constexpr int kLeastCharacters = 8;

} // namespace

// A label from outside is cut first: the box measures and elides all it holds.
ElidingCheckBox::ElidingCheckBox(const QString& label, QWidget* parent)
    : QCheckBox(escaped(ShownText::cut(label)), parent), label_(ShownText::cut(label)) {
    setToolTip(label_);
    setAccessibleName(label_);
    // A check box grows no narrower than its text by default.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

int ElidingCheckBox::labelRoom() const {
    QStyleOptionButton option;
    initStyleOption(&option);
    return style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this).width();
}

QString ElidingCheckBox::shownLabel() const {
    return fontMetrics().elidedText(label_, Qt::ElideRight, std::max(0, labelRoom()));
}

QSize ElidingCheckBox::minimumSizeHint() const {
    const QSize full = sizeHint();
    const int least = full.width() - fontMetrics().horizontalAdvance(label_) +
                      fontMetrics().averageCharWidth() * kLeastCharacters;
    return {std::min(full.width(), least), full.height()};
}

void ElidingCheckBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text = escaped(shownLabel());
    painter.drawControl(QStyle::CE_CheckBox, option);
}
