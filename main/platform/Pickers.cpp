#include "platform/Pickers.h"

#include "base/ShownText.h"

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

void keepNarrow(QComboBox* picker) {
    picker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    picker->setMinimumContentsLength(12);
}

void setItems(QComboBox* picker, const QList<std::pair<QString, QVariant>>& items) {
    bool same = picker->count() == items.size();
    for (int i = 0; same && i < items.size(); ++i)
        same = picker->itemText(i) == ShownText::cut(items[i].first) && picker->itemData(i) == items[i].second;
    if (same) return;
    picker->clear();
    for (const auto& [text, data] : items) picker->addItem(ShownText::cut(text), data);
}

} // namespace Pickers
