#include "MoneyCardPanel.h"

#include <QKeyEvent>
#include <QTimer>

MoneyCardPanel::MoneyCardPanel() : OverlayPanel(level)
{
    // Set before the window exists, so it never has to be re-created.
    setWindowFlag(Qt::WindowDoesNotAcceptFocus, false);
    setFocusPolicy(Qt::StrongFocus);
}

QSizeF MoneyCardPanel::fittingSize() const
{
    if (!contentView())
        return {};
    const QWidget* view = contentView();
    // What a layout would give it: the natural size within its own limits.
    return QSizeF(view->sizeHint().expandedTo(view->minimumSize()).boundedTo(view->maximumSize()));
}

void MoneyCardPanel::makeKeyAndOrderFront()
{
    orderFrontRegardless();
    activateWindow();
    setFocus(Qt::ActiveWindowFocusReason);
}

void MoneyCardPanel::keyPressEvent(QKeyEvent* e)
{
    if (e->matches(QKeySequence::Cancel) || e->key() == Qt::Key_Escape) {
        if (onEscape)
            onEscape();
        return;
    }
    OverlayPanel::keyPressEvent(e);
}

void MoneyCardPanel::enterEvent(QEnterEvent* e)
{
    OverlayPanel::enterEvent(e);
    if (onHover)
        onHover(true);
}

void MoneyCardPanel::leaveEvent(QEvent* e)
{
    OverlayPanel::leaveEvent(e);
    if (onHover)
        onHover(false);
}

void MoneyCardPanel::resizeEvent(QResizeEvent* e)
{
    OverlayPanel::resizeEvent(e);
    // The content always fills the card.
    if (contentView())
        contentView()->setGeometry(rect());
}

bool MoneyCardPanel::event(QEvent* e)
{
    const bool handled = OverlayPanel::event(e);
    // The content asked for a new layout: its natural size may have changed.
    // Re-place after this pass, never inside it.
    if (e->type() == QEvent::LayoutRequest && onSizeChange)
        QTimer::singleShot(0, this, [this] {
            if (onSizeChange)
                onSizeChange();
        });
    return handled;
}
