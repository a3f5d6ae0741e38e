#pragma once

#include <functional>

#include <QString>
#include <QUrl>

class QFileDialog;
class QMessageBox;
class QWidget;

// The application's open panels and confirmation alerts; both bring the
// application to the front first.
namespace Dialogs {
// An open panel for one existing file matching `nameFilter`: Qt's own widget
// (a platform chooser could block the window or outlive it), modal to
// `parent`'s window only, starting in saveFolder() and deleted when it closes.
QFileDialog* openPanel(QWidget* parent, const QString& nameFilter);
// Opens the panel without blocking. When it ends, `closed` runs first
// (whatever the answer), then `then` with the chosen file when one was chosen.
void choose(QFileDialog* panel, std::function<void()> closed, std::function<void(const QString&)> then);
// The folder a save panel opens in: the user's Pictures folder when there is
// one, else the home folder (never the process's working folder).
QString saveFolder();
// Runs the alert modally and returns its answer unchanged.
int ask(QMessageBox* alert);
} // namespace Dialogs

// The maker's privacy-policy page.
namespace PrivacyLink {
QString label();
QUrl url();
} // namespace PrivacyLink
