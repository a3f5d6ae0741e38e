#pragma once

#include <memory>

#include "platform/StatusItemView.h"

class QSystemTrayIcon;

// The tray item as a QSystemTrayIcon (StatusNotifierItem or XEmbed tray). A tray
// shows no text beside an icon, so the title is drawn into the icon image
// itself whenever the tray gives the icon a wide area; the tooltip always
// carries the figure. The image is drawn with interpolation off at the largest
// whole number of device pixels per art pixel that the size the tray asks for
// holds, so the pixel head stays crisp and even (the points per pixel given to
// setImage do not apply: the tray, not the item, sets the icon's size).
class TrayStatusItemView : public StatusItemView {
    Q_OBJECT
public:
    explicit TrayStatusItemView(QObject* parent = nullptr);
    ~TrayStatusItemView() override;

    void setImage(const QImage& pixels, double pointsPerPixel) override;
    QString title() const override { return title_; }
    void setTitle(const QString& title) override;
    ImagePosition imagePosition() const override { return position_; }
    void setImagePosition(ImagePosition position) override;
    QString toolTip() const override;
    void setToolTip(const QString& text) override;
    void setMenu(QMenu* menu) override;
    std::optional<QRectF> frame() const override;
    double titleWidth(const QString& title) const override;
    bool showsTitle(const QString& title) const override;

    // Shows the item in the tray.
    void show();
    QSystemTrayIcon* trayIcon() const { return tray_.get(); }
    // The icon as the tray would draw it into an area of `size` device pixels.
    QImage render(QSize size) const;

private:
    void updateIcon();

    std::unique_ptr<QSystemTrayIcon> tray_;
    QImage image_;
    QString title_;
    ImagePosition position_ = ImagePosition::imageOnly;
};
