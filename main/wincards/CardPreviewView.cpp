/*
 * The layout height follows the aspect ratio of the last image set, while painting fits the
 * current image inside whatever size the widget actually gets.
 */
#include "wincards/CardPreviewView.h"

#include <algorithm>

#include <QPainter>

namespace {
constexpr int kPreferredWidth = 480;
}

CardPreviewView::CardPreviewView(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void CardPreviewView::setImage(const QImage& image) {
    image_ = image;
    shape_ = image.size();
    updateGeometry();
    update();
}

void CardPreviewView::dropImage() {
    image_ = QImage();
    update();
}

void CardPreviewView::setOutlined(bool outlined) {
    outlined_ = outlined;
    update();
}

int CardPreviewView::heightForWidth(int width) const {
    // With no shape yet the height is 0; otherwise it is rounded to nearest, so a 1200x630 shape
    // at width 480 gives 252.
    if (shape_.isEmpty()) return 0;
    return int(double(width) * shape_.height() / shape_.width() + 0.5);
}

QSize CardPreviewView::sizeHint() const {
    // Prefers 480 wide, but never more than the widget's maximum width.
    const int width = std::min(kPreferredWidth, maximumWidth());
    return {width, heightForWidth(width)};
}

void CardPreviewView::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Fitting again at paint time keeps the image whole when the layout gives a height other than
    // heightForWidth, and any leftover is split evenly on both sides.
    const QSize fitted = image_.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter.drawImage(target, image_);
    if (!outlined_) return;
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.setBrush(Qt::NoBrush);
    // Shrunk by one at right and bottom so the one-pixel pen lands on the image's last row and
    // column, not past them.
    painter.drawRect(target.adjusted(0, 0, -1, -1));
}
