/*
 * Creates Qt-drawn open panels and runs them without blocking, delivering the outcome through
 * callbacks posted to the event loop; picks the folder they start in; and raises alerts before
 * running them modally. PrivacyLink returns a fixed label and an address fixed when the program is
 * built.
 */
#include "platform/Dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

namespace {
void bringToFront(QWidget* w) {
    w->raise();
    w->activateWindow();
}
} // namespace

namespace Dialogs {

QFileDialog* openPanel(QWidget* parent, const QString& nameFilter) {
    auto* panel = new QFileDialog(parent, QString(), saveFolder());
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setFileMode(QFileDialog::ExistingFile);
    panel->setNameFilter(nameFilter);
    panel->setWindowModality(Qt::WindowModal);
    return panel;
}

void choose(QFileDialog* panel, std::function<void()> closed, std::function<void(const QString&)> then) {
    // The panel deletes itself when it closes, so the guard checks it still exists before its
    // selection is read.
    QPointer<QFileDialog> guard(panel);
    QObject::connect(panel, &QDialog::finished, panel, [guard, closed, then](int result) {
        QString chosen;
        // A rejected panel or an empty selection leaves chosen empty: `closed` still runs, `then`
        // does not.
        if (guard && result == QDialog::Accepted && !guard->selectedFiles().isEmpty())
            chosen = guard->selectedFiles().constFirst();
        // The callbacks run after the panel's own completion has returned.
        QTimer::singleShot(0, qApp, [closed, then, chosen] {
            if (closed) closed();
            if (!chosen.isEmpty() && then) then(chosen);
        });
    }, Qt::SingleShotConnection);
    panel->open();
    bringToFront(panel);
}

QString saveFolder() {
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // The Pictures location can be named without existing on disk; only an existing folder is
    // used.
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir()) return pictures;
    return QDir::homePath();
}

int ask(QMessageBox* alert) {
    bringToFront(alert);
    // exec() blocks in a nested event loop until the alert is answered.
    return alert->exec();
}

} // namespace Dialogs

namespace PrivacyLink {
QString label() { return QStringLiteral("Privacy Policy"); }
QUrl url() {
    // The build refuses an address that is not https ending in /privacy.
    static const QUrl u(QStringLiteral(BONKBELL_PRIVACY_URL));
    return u;
}
} // namespace PrivacyLink
