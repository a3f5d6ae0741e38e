#pragma once

#include <functional>

#include <platform/Overlay.h>

// The floating panel that holds the money card. Unlike the other overlays it
// can take the keyboard, but only when the card is pinned: hovering opens it
// without taking focus from the user's window. Esc calls onEscape; the
// pointer entering and leaving calls onHover; a change of the content's
// natural size calls onSizeChange (after the layout pass that reported it).
class MoneyCardPanel : public OverlayPanel {
    Q_OBJECT
public:
    static constexpr int level = 24;

    MoneyCardPanel();

    std::function<void()> onEscape;
    std::function<void(bool)> onHover;
    std::function<void()> onSizeChange;

    // The content's natural size in points (0 x 0 when there is no content).
    QSizeF fittingSize() const;

    // Brings the panel to the front and gives it the keyboard.
    void makeKeyAndOrderFront();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool event(QEvent* e) override;
};
