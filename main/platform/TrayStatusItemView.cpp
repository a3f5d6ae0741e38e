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

// Draws the head (and the title, when the area is wide enough to hold it) with
// nearest-neighbour scaling at whatever size the tray asks for.
class TrayIconEngine : public QIconEngine {
public:
    TrayIconEngine(QImage head, double pointsPerPixel, QString title)
        : head_(std::move(head)), pointsPerPixel_(pointsPerPixel), title_(std::move(title)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        if (head_.isNull() || rect.isEmpty()) return;
        // The item's scale in device pixels, shrunk to fit the tray's area; from
        // two device pixels per art pixel up, whole pixels keep every one square.
        double scale = std::min({pointsPerPixel_ * qApp->devicePixelRatio(), rect.height() / double(head_.height()),
                                 rect.width() / double(head_.width())});
        if (scale >= 2) scale = std::floor(scale);
        const QSizeF size(head_.width() * scale, head_.height() * scale);
        const QFont font = QApplication::font();
        const double textWidth = title_.isEmpty() ? 0 : QFontMetricsF(font).horizontalAdvance(title_);
        const bool withTitle = textWidth > 0 && rect.width() >= size.width() + kGap + textWidth;
        const double x = withTitle ? rect.x() : rect.x() + (rect.width() - size.width()) / 2;
        const QRectF target(std::round(x), std::round(rect.y() + (rect.height() - size.height()) / 2), size.width(),
                            size.height());
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter->drawImage(target, head_);
        if (withTitle) {
            painter->setFont(font);
            painter->setPen(QApplication::palette().color(QPalette::WindowText));
            const QRectF textRect(target.right() + kGap, rect.y(), rect.right() - target.right() - kGap, rect.height());
            painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, title_);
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

    QIconEngine* clone() const override { return new TrayIconEngine(head_, pointsPerPixel_, title_); }
    QString key() const override { return QStringLiteral("BonkBellTray"); }

private:
    QImage head_;
    double pointsPerPixel_;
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

void TrayStatusItemView::setImage(const QImage& pixels, double pointsPerPixel) {
    image_ = pixels;
    pointsPerPixel_ = pointsPerPixel;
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

double TrayStatusItemView::titleWidth(const QString& title) const {
    return QFontMetricsF(QApplication::font()).horizontalAdvance(title);
}

void TrayStatusItemView::show() { tray_->show(); }

QImage TrayStatusItemView::render(QSize size) const {
    return tray_->icon().pixmap(size).toImage();
}

void TrayStatusItemView::updateIcon() {
    const QString shown = position_ == ImagePosition::imageOnly ? QString() : title_;
    tray_->setIcon(QIcon(new TrayIconEngine(image_, pointsPerPixel_, shown)));
}
