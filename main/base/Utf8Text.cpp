/*
 * Decodes with a stateless UTF-8 decoder and returns nothing once it reports any error.
 */
#include "base/Utf8Text.h"

#include <QStringDecoder>

std::optional<QString> Utf8Text::strict(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (utf8.hasError()) return std::nullopt;
    return text;
}
