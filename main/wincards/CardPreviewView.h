#pragma once

#include <QImage>
#include <QWidget>

// A card image scaled to the width it is given, its aspect kept, drawn with
// smooth scaling; outlined, when asked, by a one-point line in the separator
// colour over its edge. Hidden content (a null image) takes no height; an
// image dropped keeps its room until the next one comes.
class CardPreviewView : public QWidget {
    Q_OBJECT
public:
    explicit CardPreviewView(QWidget* parent = nullptr);

    void setImage(const QImage& image);
    // Lets the pixels go and keeps the image's shape, so that nothing around
    // the view moves while it waits for the next image.
    void dropImage();
    const QImage& image() const { return image_; }
    void setOutlined(bool outlined);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
    QSize shape_;
    bool outlined_ = false;
};
