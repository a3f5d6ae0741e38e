#pragma once

#include <QFont>
#include <QLabel>

// One line of plain text that never wraps, for figures, which read wrong
// broken over two lines: where its width is too narrow for the whole text,
// the font shrinks, down to `leastScale` of its size, and below that the
// text ends in "…" with the whole text as tooltip. Its height stays that of
// one line in its full font, so labels side by side stand level.
class FittedLabel : public QLabel {
    Q_OBJECT
public:
    FittedLabel(const QString& text, const QFont& font, double leastScale, QWidget* parent = nullptr);

    const QString& fullText() const { return full_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refit();

    QString full_;
    QFont base_;
    double leastScale_;
};
