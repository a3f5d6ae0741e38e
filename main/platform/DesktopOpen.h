#pragma once

#include <QString>
#include <QUrl>

class QMessageBox;
class QWidget;

// Handing a file or an address to the desktop (a web browser, an image
// viewer) and telling the user when the desktop refuses it: a desktop without
// an opener (no xdg-open on PATH) would otherwise leave a click doing nothing.
namespace DesktopOpen {

// What a refused web page is told with.
QString pageRefused();

// Opens `url` with the desktop's handler; false when the desktop refuses it,
// which is logged.
bool open(const QUrl& url);
// The log line of a refused hand-off of `url`: its query and fragment (a
// draft's text) left out.
void logRefused(const QUrl& url);
// Tells the user `sentence` without blocking: in an alert window-modal to
// `parent`'s window that closes with that window, or, without a parent, in an
// alert of its own.
QMessageBox* tell(const QString& sentence, QWidget* parent = nullptr);
// open(), telling the user `sentence` when the desktop refuses.
bool openOrTell(const QUrl& url, const QString& sentence, QWidget* parent = nullptr);

} // namespace DesktopOpen
