#pragma once

class QComboBox;

// Pop-up pickers as a desktop user expects them inside a window that scrolls.
namespace Pickers {

// A wheel turn over `picker` changes its choice only while the picker has the
// keyboard focus; otherwise the turn goes on to what holds it, so scrolling a
// window over a picker scrolls the window. The picker takes the focus by Tab
// or a click, never by the wheel.
void takeWheelOnlyWithFocus(QComboBox* picker);

} // namespace Pickers
