/*
 * A focusable row of a fixed-width plain-text label and two small stacked arrow buttons. The
 * arrows and the Up and Down keys all go through step, which clamps to the range and emits
 * valueChanged only when the value really moves. setValue clamps the same way but stays silent.
 * The widget itself paints only a focus frame, and the focus handlers repaint so that the frame
 * appears and goes away.
 */
#include "settingswindow/LabelledStepper.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QToolButton* arrow(Qt::ArrowType type, const QString& name) {
    auto* button = new QToolButton;
    button->setArrowType(type);
    // Holding an arrow down keeps firing clicked, so the value keeps stepping until the range
    // ends.
    button->setAutoRepeat(true);
    button->setAccessibleName(name);
    button->setFixedSize(18, 12);
    // The stepper takes the focus as a whole and answers the arrow keys.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

// The value starts at minimum; minimum must not exceed maximum, because std::clamp needs its lower
// bound no greater than its upper.
LabelledStepper::LabelledStepper(int minimum, int maximum, int labelWidth, QWidget* parent)
    : QWidget(parent), minimum_(minimum), maximum_(maximum), value_(minimum) {
    setFocusPolicy(Qt::StrongFocus);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    label_ = new QLabel;
    // Plain text, so a text with markup characters is shown exactly as set.
    label_->setTextFormat(Qt::PlainText);
    label_->setFixedWidth(labelWidth);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(label_);
    auto* arrows = new QVBoxLayout;
    arrows->setContentsMargins(0, 0, 0, 0);
    arrows->setSpacing(0);
    up_ = arrow(Qt::UpArrow, QStringLiteral("Increment"));
    down_ = arrow(Qt::DownArrow, QStringLiteral("Decrement"));
    connect(up_, &QToolButton::clicked, this, &LabelledStepper::stepUp);
    connect(down_, &QToolButton::clicked, this, &LabelledStepper::stepDown);
    arrows->addWidget(up_);
    arrows->addWidget(down_);
    row->addLayout(arrows);
}

void LabelledStepper::setValue(int value) {
    value_ = std::clamp(value, minimum_, maximum_);
}

void LabelledStepper::setText(const QString& text) {
    label_->setText(text);
}

QString LabelledStepper::text() const {
    return label_->text();
}

void LabelledStepper::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Up: stepUp(); break;
    case Qt::Key_Down: stepDown(); break;
    // Only Up and Down are accepted here; every other key goes to QWidget's handler, which passes
    // it on.
    default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

void LabelledStepper::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void LabelledStepper::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void LabelledStepper::paintEvent(QPaintEvent*) {
    // Without focus nothing is drawn here; the label and arrows paint themselves.
    if (!hasFocus()) return;
    QStylePainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
}

void LabelledStepper::step(int by) {
    // Example: with a range of 0 to 10 and a value of 10, stepUp clamps 11 back to 10, which
    // equals the value, so nothing is emitted.
    const int next = std::clamp(value_ + by, minimum_, maximum_);
    if (next == value_) return;
    value_ = next;
    Q_EMIT valueChanged(value_);
}
