/*
 * Copies a card's PNG to the clipboard and saves it through a Qt file panel. save() builds the
 * panel with savePanel and hands it to Dialogs::choose, with a handler that writes the chosen path
 * and logs the outcome under the given subject.
 */
#include "wincards/CardImageExport.h"

#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMimeData>
#include <QSaveFile>

#include "base/Log.h"
#include "platform/Dialogs.h"

namespace CardImageExport {

void copy(const QByteArray& png) {
    // The clipboard takes ownership of the mime data, so it is allocated here and never deleted.
    auto* data = new QMimeData;
    data->setData(QStringLiteral("image/png"), png);
    QGuiApplication::clipboard()->setMimeData(data);
}

QFileDialog* savePanel(const QString& fileName) {
    auto* dialog = new QFileDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Qt's own, as every panel here: a desktop's native one may need GLib's
    // loop, which the main thread does not run.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(QStringLiteral("PNG image (*.png)"));
    dialog->setDefaultSuffix(QStringLiteral("png"));
    dialog->setDirectory(Dialogs::saveFolder());
    dialog->selectFile(fileName);
    return dialog;
}

std::optional<QString> write(const QString& path, const QByteArray& png) {
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and puts it at the path only on commit, so a short
    // write or failed commit leaves any earlier file there untouched.
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !file.commit()) return file.errorString();
    return std::nullopt;
}

QFileDialog* save(const QByteArray& png, const QString& fileName, const QString& subject,
                  std::function<void()> closed) {
    QFileDialog* panel = savePanel(fileName);
    // png and subject are copied into the handler because it runs after save() has returned.
    Dialogs::choose(panel, std::move(closed), [png, subject](const QString& path) {
        if (const auto error = write(path, png)) {
            log(subject + QStringLiteral(" save failed: ") + *error);
            return;
        }
        log(subject + QStringLiteral(" saved"));
    });
    return panel;
}

} // namespace CardImageExport
