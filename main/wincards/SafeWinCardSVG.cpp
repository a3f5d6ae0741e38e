#include "wincards/SafeWinCardSVG.h"

#include <cmath>

#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QXmlStreamReader>

namespace {

const QSet<QString>& elements() {
    static const QSet<QString> set = {
        QStringLiteral("svg"),      QStringLiteral("g"),        QStringLiteral("path"),
        QStringLiteral("rect"),     QStringLiteral("circle"),   QStringLiteral("ellipse"),
        QStringLiteral("line"),     QStringLiteral("polyline"), QStringLiteral("polygon"),
        QStringLiteral("defs"),     QStringLiteral("lineargradient"), QStringLiteral("radialgradient"),
        QStringLiteral("stop"),     QStringLiteral("clippath"), QStringLiteral("mask"),
        QStringLiteral("symbol"),   QStringLiteral("use"),      QStringLiteral("title"),
        QStringLiteral("desc"),
    };
    return set;
}

const QRegularExpression& referencePattern() {
    static const QRegularExpression re(QStringLiteral("^url\\(\\s*['\"]?#[a-z0-9_.:-]+['\"]?\\s*\\)$"));
    return re;
}

QString trimmedLower(QStringView value) { return value.trimmed().toString().toLower(); }

// A root size: blanks trimmed, every lower-case "px" removed, the rest one
// finite number above 0 and at most 1e9.
std::optional<double> rootLength(QStringView value) {
    QString text = value.trimmed().toString();
    text.remove(QStringLiteral("px"));
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !std::isfinite(v) || v <= 0 || v > 1e9) return std::nullopt;
    return v;
}

bool attributeAllowed(const QXmlStreamAttribute& attribute) {
    const QString name = attribute.qualifiedName().toString().toLower();
    const QString value = trimmedLower(attribute.value());
    if (name.startsWith(QLatin1String("on")) || name == QLatin1String("xml:base")) return false;
    if ((name == QLatin1String("href") || name.endsWith(QLatin1String(":href"))) &&
        !value.startsWith(QLatin1Char('#')))
        return false;
    if (value.contains(QLatin1Char('\\')) || value.contains(QLatin1Char('@'))) return false;
    if (value.contains(QLatin1String("url")) && !referencePattern().match(value).hasMatch()) return false;
    return true;
}

// The XML declaration may name UTF-8 or nothing: the parser must read the
// characters the text checks read.
bool declaresOtherEncoding(const QString& text) {
    if (!text.startsWith(QLatin1String("<?xml"))) return false;
    const qsizetype end = text.indexOf(QLatin1String("?>"));
    if (end < 0) return true;
    static const QRegularExpression encoding(QStringLiteral("encoding\\s*=\\s*[\"']([^\"']*)[\"']"));
    const auto match = encoding.match(text.left(end));
    return match.hasMatch() && match.captured(1).compare(QLatin1String("utf-8"), Qt::CaseInsensitive) != 0;
}

} // namespace

namespace SafeWinCardSVG {

std::optional<QSizeF> acceptedSize(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(bytes);
    if (utf8.hasError()) return std::nullopt;
    const QString lower = text.toLower();
    if (lower.contains(QLatin1String("<!doctype")) || lower.contains(QLatin1String("<!entity"))) return std::nullopt;
    if (text.contains(QLatin1String("<?xml-stylesheet"))) return std::nullopt;
    if (declaresOtherEncoding(text)) return std::nullopt;

    QXmlStreamReader reader(bytes);
    reader.setNamespaceProcessing(false);
    std::optional<QSizeF> root;
    int depth = 0;
    int uses = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            const QString name = reader.qualifiedName().toString().toLower();
            if (!elements().contains(name)) return std::nullopt;
            if (++depth > maxDepth) return std::nullopt;
            if (name == QLatin1String("use") && ++uses > maxUseElements) return std::nullopt;
            const QXmlStreamAttributes attributes = reader.attributes();
            if (!root) {
                if (name != QLatin1String("svg") || !attributes.hasAttribute(QStringLiteral("width")) ||
                    !attributes.hasAttribute(QStringLiteral("height")))
                    return std::nullopt;
                const auto width = rootLength(attributes.value(QStringLiteral("width")));
                const auto height = rootLength(attributes.value(QStringLiteral("height")));
                if (!width || !height) return std::nullopt;
                root = QSizeF(*width, *height);
            }
            for (const QXmlStreamAttribute& attribute : attributes)
                if (!attributeAllowed(attribute)) return std::nullopt;
            break;
        }
        case QXmlStreamReader::EndElement: --depth; break;
        case QXmlStreamReader::ProcessingInstruction:
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference: return std::nullopt;
        default: break;
        }
    }
    if (reader.hasError() || !root) return std::nullopt;
    return root;
}

bool accepts(const QByteArray& bytes) { return acceptedSize(bytes).has_value(); }

} // namespace SafeWinCardSVG
