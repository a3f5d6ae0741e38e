#pragma once

#include <optional>

#include <QImage>
#include <QObject>
#include <QRectF>
#include <QString>

class QMenu;

// The tray item as the figure and fitting code see it: an icon, a title beside
// it (where the tray can show one), a tooltip, a context menu and where it sits
// on screen. Kept small so that the figure logic is testable without a tray.
class StatusItemView : public QObject {
    Q_OBJECT
public:
    enum class ImagePosition { imageOnly, imageLeading };

    using QObject::QObject;
    ~StatusItemView() override = default;

    // The icon: one image pixel per art pixel, drawn at `pointsPerPixel`.
    virtual void setImage(const QImage& pixels, double pointsPerPixel) = 0;
    virtual QString title() const = 0;
    virtual void setTitle(const QString& title) = 0;
    virtual ImagePosition imagePosition() const = 0;
    virtual void setImagePosition(ImagePosition position) = 0;
    virtual QString toolTip() const = 0;
    virtual void setToolTip(const QString& text) = 0;
    virtual void setMenu(QMenu* menu) = 0;
    // The item's frame in screen coordinates; none while it is not placed.
    virtual std::optional<QRectF> frame() const = 0;
    // The width of `title` drawn in the item's font.
    virtual double titleWidth(const QString& title) const = 0;
    // Whether a title shown beside the icon can really be seen there: most
    // trays give an icon a square and draw no text.
    virtual bool showsTitle(const QString& title) const = 0;

Q_SIGNALS:
    // A primary click on the item (trays have no hover), with its frame.
    void activated(std::optional<QRectF> frame);
};
