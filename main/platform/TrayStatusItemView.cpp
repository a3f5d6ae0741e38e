#include "platform/TrayStatusItemView.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QFontMetricsF>
#include <QIcon>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QSystemTrayIcon>

namespace {

constexpr double kGap = 4;

struct IconLayout {
    QRectF head;
    bool withTitle = false;
};

// Where the head goes in a tray's area (logical pixels, `ratio` device pixels
// each), and whether a title of `textWidth` fits beside it. The head is drawn
// at a whole number of device pixels per art pixel, the largest that fits the
// area, so every art pixel is the same square; only an area smaller than the
// head itself shrinks it.
IconLayout layoutIcon(const QRectF& area, QSize head, double ratio, double textWidth) {
    const double fit = std::min(area.height() * ratio / head.height(), area.width() * ratio / head.width());
    const double scale = fit >= 1 ? std::floor(fit) : fit;
    const QSizeF size(head.width() * scale / ratio, head.height() * scale / ratio);
    const bool withTitle = textWidth > 0 && area.width() >= size.width() + kGap + textWidth;
    const double x = withTitle ? area.x() : area.x() + (area.width() - size.width()) / 2;
    const double y = area.y() + (area.height() - size.height()) / 2;
    // On a device-pixel boundary, so no art pixel straddles two.
    return {QRectF(QPointF(std::round(x * ratio) / ratio, std::round(y * ratio) / ratio), size), withTitle};
}

double textWidth(const QString& title) {
    return title.isEmpty() ? 0 : QFontMetricsF(QApplication::font()).horizontalAdvance(title);
}

// Draws the head (and the title, when the area is wide enough to hold it) with
// nearest-neighbour scaling at whatever size the tray asks for.
class TrayIconEngine : public QIconEngine {
public:
    TrayIconEngine(QImage head, QString title) : head_(std::move(head)), title_(std::move(title)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        if (head_.isNull() || rect.isEmpty()) return;
        const double ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const IconLayout layout = layoutIcon(rect, head_.size(), ratio, textWidth(title_));
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter->drawImage(layout.head, head_);
        if (layout.withTitle) {
            painter->setFont(QApplication::font());
            painter->setPen(QApplication::palette().color(QPalette::WindowText));
            const double left = layout.head.right() + kGap;
            painter->drawText(QRectF(left, rect.y(), rect.right() - left, rect.height()),
                              Qt::AlignLeft | Qt::AlignVCenter, title_);
        }
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QImage img(size, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        p.end();
        return QPixmap::fromImage(img);
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        return {QSize(16, 16), QSize(22, 22), QSize(24, 24), QSize(32, 32), QSize(48, 48), QSize(64, 64)};
    }

    QIconEngine* clone() const override { return new TrayIconEngine(head_, title_); }
    QString key() const override { return QStringLiteral("BonkBellTray"); }

private:
    QImage head_;
    QString title_;
};

} // namespace

TrayStatusItemView::TrayStatusItemView(QObject* parent)
    : StatusItemView(parent), tray_(std::make_unique<QSystemTrayIcon>()) {
    connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) Q_EMIT activated(frame());
    });
}

TrayStatusItemView::~TrayStatusItemView() = default;

// The tray decides the icon's size; the head fills it in whole device pixels per
// art pixel, whatever size was asked for.
void TrayStatusItemView::setImage(const QImage& pixels, double) {
    image_ = pixels;
    updateIcon();
}

void TrayStatusItemView::setTitle(const QString& title) {
    if (title == title_) return;
    title_ = title;
    updateIcon();
}

void TrayStatusItemView::setImagePosition(ImagePosition position) {
    if (position == position_) return;
    position_ = position;
    updateIcon();
}

QString TrayStatusItemView::toolTip() const { return tray_->toolTip(); }
void TrayStatusItemView::setToolTip(const QString& text) {
    if (text != tray_->toolTip()) tray_->setToolTip(text);
}
void TrayStatusItemView::setMenu(QMenu* menu) { tray_->setContextMenu(menu); }

std::optional<QRectF> TrayStatusItemView::frame() const {
    const QRect g = tray_->geometry();
    if (!g.isValid() || g.isEmpty()) return std::nullopt;
    return QRectF(g);
}

double TrayStatusItemView::titleWidth(const QString& title) const { return textWidth(title); }

bool TrayStatusItemView::showsTitle(const QString& title) const {
    const auto area = frame();
    if (!area || image_.isNull()) return false;
    return layoutIcon(*area, image_.size(), qApp->devicePixelRatio(), textWidth(title)).withTitle;
}

void TrayStatusItemView::show() { tray_->show(); }

QImage TrayStatusItemView::render(QSize size) const {
    return tray_->icon().pixmap(size).toImage();
}

void TrayStatusItemView::updateIcon() {
    const QString shown = position_ == ImagePosition::imageOnly ? QString() : title_;
    tray_->setIcon(QIcon(new TrayIconEngine(image_, shown)));
}
