#pragma once

#include <QLabel>

// Plain text on at most `maxLines` lines, broken at word boundaries; what
// does not fit ends the last line in "…", and the whole text is the tooltip.
// Its height is that of the lines it shows, so nothing is cut at top or
// bottom, and it never asks for more width than a few characters.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    ElidedLabel(const QString& text, int maxLines, QWidget* parent = nullptr);

    const QString& fullText() const { return full_; }
    void setFullText(const QString& text);
    // The lines shown at `width`, joined by "\n".
    QString shownText(int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QStringList lines(int width) const;
    void relayout();

    QString full_;
    int maxLines_;
};
