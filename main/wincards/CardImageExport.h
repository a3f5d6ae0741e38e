#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QString>

class QFileDialog;

// Copying a card's PNG and saving it where the user chooses: the same for the
// note, the money card and the Revenue window.
namespace CardImageExport {

// Puts the PNG on the clipboard as "image/png".
void copy(const QByteArray& png);

// A save panel for one PNG, proposing `fileName` in the usual save folder.
// It deletes itself when closed; show it with `Dialogs::choose`.
QFileDialog* savePanel(const QString& fileName);

// Writes the PNG whole or not at all; the error text when it could not.
std::optional<QString> write(const QString& path, const QByteArray& png);

// Offers the PNG in a save panel proposing `fileName` and writes the chosen
// file, logging "<subject> saved" or "<subject> save failed: <reason>";
// cancelling writes and logs nothing. `closed` runs when the panel has ended,
// whatever the answer. Answers the open panel.
QFileDialog* save(const QByteArray& png, const QString& fileName, const QString& subject,
                  std::function<void()> closed = {});

} // namespace CardImageExport
