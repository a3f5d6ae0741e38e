#pragma once

#include <utility>

#include <QList>
#include <QString>
#include <QVariant>

class QComboBox;

// Pop-up pickers as a desktop user expects them inside a window that scrolls.
namespace Pickers {

// A wheel turn over `picker` changes its choice only while the picker has the
// keyboard focus; otherwise the turn goes on to what holds it, so scrolling a
// window over a picker scrolls the window. The picker takes the focus by Tab
// or a click, never by the wheel.
void takeWheelOnlyWithFocus(QComboBox* picker);

// A long item (a business name) never widens the window: `picker` asks for
// room for a few characters and shows what it is given of the rest.
void keepNarrow(QComboBox* picker);

// Gives `picker` these items (text, data), rebuilding it only when they
// differ from the ones it holds: a redraw may run inside the picker's own
// signal. The caller blocks the picker's signals and sets the choice. The
// texts are cut as ShownText cuts them; the data keeps what they stand for.
void setItems(QComboBox* picker, const QList<std::pair<QString, QVariant>>& items);

} // namespace Pickers
