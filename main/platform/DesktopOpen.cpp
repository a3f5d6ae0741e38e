/*
 * Hands addresses to the desktop through QDesktopServices and, when it refuses, logs the address
 * with its query, fragment and user info removed and shows a warning alert that does not block.
 * openOrTell() chains open() and tell(); tell() puts the alert over the caller's top-level window
 * and attaches a CloseWithWindow filter so the alert closes when that window hides.
 */
#include "platform/DesktopOpen.h"

#include <QDesktopServices>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>

#include "base/Log.h"

namespace {

// Closes the alert when the window it was shown over hides: closing a window
// closes its dialogs.
class CloseWithWindow : public QObject {
public:
    // Parented to the alert, so the filter is destroyed along with it.
    CloseWithWindow(QMessageBox* alert, QWidget* window) : QObject(alert), alert_(alert) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide && alert_) alert_->close();
        // The Hide event is passed on, not consumed, so the window still handles it itself.
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QMessageBox> alert_;
};

} // namespace

namespace DesktopOpen {

QString pageRefused() { return QStringLiteral("Couldn't open the page: nothing on this computer opens web pages."); }

bool open(const QUrl& url) {
    if (QDesktopServices::openUrl(url)) return true;
    logRefused(url);
    return false;
}

void logRefused(const QUrl& url) {
    log(QStringLiteral("desktop refused to open ") +
        url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo));
}

QMessageBox* tell(const QString& sentence, QWidget* parent) {
    QWidget* window = parent ? parent->window() : nullptr;
    auto* alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Bonk Bell"), sentence, QMessageBox::Ok, window);
    alert->setTextFormat(Qt::PlainText);
    // The alert deletes itself when closed, so the returned pointer is valid only until then.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    if (window) {
        new CloseWithWindow(alert, window);
        // open() is window-modal and returns at once; without a window the alert is shown as a
        // window of its own.
        alert->open(); // window-modal
    } else {
        alert->show();
    }
    alert->raise();
    alert->activateWindow();
    return alert;
}

bool openOrTell(const QUrl& url, const QString& sentence, QWidget* parent) {
    if (open(url)) return true;
    tell(sentence, parent);
    return false;
}

} // namespace DesktopOpen
