#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

// A stepper: a text in a leading-aligned frame of fixed width, then a pair of
// arrows that step a whole number by one within a range. Stepping past either
// end changes nothing. Disabling it greys out the text and the arrows.
class LabelledStepper : public QWidget {
    Q_OBJECT
public:
    LabelledStepper(int minimum, int maximum, int labelWidth, QWidget* parent = nullptr);

    int value() const { return value_; }
    // Moves to `value` (kept within the range) without announcing it.
    void setValue(int value);
    void setText(const QString& text);
    QString text() const;

    void stepUp() { step(1); }
    void stepDown() { step(-1); }

    QToolButton* upButton() const { return up_; }
    QToolButton* downButton() const { return down_; }

Q_SIGNALS:
    // The user stepped to a new value.
    void valueChanged(int value);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void step(int by);

    int minimum_;
    int maximum_;
    int value_;
    QLabel* label_ = nullptr;
    QToolButton* up_ = nullptr;
    QToolButton* down_ = nullptr;
};
