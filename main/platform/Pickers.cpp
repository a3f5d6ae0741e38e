#include "platform/Pickers.h"

#include <QComboBox>
#include <QEvent>

namespace {

// Lives as the picker's child, so it goes with it.
class WheelGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel || static_cast<QWidget*>(watched)->hasFocus()) return false;
        // Ignored and filtered: the application hands the turn on to the parent.
        event->ignore();
        return true;
    }
};

} // namespace

namespace Pickers {

void takeWheelOnlyWithFocus(QComboBox* picker) {
    picker->setFocusPolicy(Qt::StrongFocus);
    picker->installEventFilter(new WheelGuard(picker));
}

} // namespace Pickers
