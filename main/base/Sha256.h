#pragma once

#include <QByteArray>
#include <QString>

// The SHA-256 digest of `bytes` as 64 lower-case hexadecimal characters: key
// fingerprints, cache scopes and file digests.
QString sha256Hex(const QByteArray& bytes);

// True when `text` has that form: exactly 64 characters "0"-"9" and "a"-"f".
bool isSha256Hex(const QString& text);
