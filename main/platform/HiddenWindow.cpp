#include "platform/HiddenWindow.h"

#include <QBackingStore>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace HiddenWindow {

void releasePixelsOnceHidden(QWidget* window) {
    // After the children have heard of the hiding too, and only if it still stands.
    QTimer::singleShot(0, window, [w = QPointer<QWidget>(window)] {
        if (!w || w->isVisible()) return;
        if (QBackingStore* store = w->backingStore()) store->resize(QSize(1, 1));
    });
}

} // namespace HiddenWindow
