#pragma once

#include <QByteArray>
#include <QString>

// The SHA-256 digest of `bytes` as 64 lower-case hexadecimal characters: key
// fingerprints, cache scopes and file digests.
QString sha256Hex(const QByteArray& bytes);
