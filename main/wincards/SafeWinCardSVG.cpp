#include "wincards/SafeWinCardSVG.h"

#include <cmath>
#include <vector>

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>

#include "base/Utf8Text.h"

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
    static const QRegularExpression re(QStringLiteral("^url\\(\\s*['\"]?#([a-z0-9_.:-]+)['\"]?\\s*\\)$"));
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

// The drawing a document stands for: each element once, plus a copy of what
// every reference points to ("#id" in an href, url(#id) in any attribute),
// with references inside the copies expanded in turn. Counted here rather
// than left to the renderer: a few layers of two references each double the
// drawing at every layer.
class Expansion {
public:
    // Records an element whose parent is the innermost open one.
    void open(const QXmlStreamAttributes& attributes) {
        const int element = static_cast<int>(parents_.size());
        parents_.push_back(open_.empty() ? -1 : open_.back());
        open_.push_back(element);
        for (const QXmlStreamAttribute& attribute : attributes) {
            const QString name = attribute.qualifiedName().toString().toLower();
            const QString value = trimmedLower(attribute.value());
            if (name == QLatin1String("id")) {
                members_.push_back({idNumber(value), element});
            } else if ((name == QLatin1String("href") || name.endsWith(QLatin1String(":href"))) &&
                       value.startsWith(QLatin1Char('#'))) {
                references_.push_back({element, idNumber(value.mid(1))});
            } else if (const auto match = referencePattern().match(value); match.hasMatch()) {
                references_.push_back({element, idNumber(match.captured(1))});
            }
        }
    }
    void close() {
        if (!open_.empty()) open_.pop_back();
    }
    qsizetype elements() const { return static_cast<qsizetype>(parents_.size()); }

    // The elements of the expanded drawing, counted up to `cap` + 1; none when
    // a reference leads back into itself.
    std::optional<qint64> drawnElements(qint64 cap) const {
        if (parents_.empty()) return 0;
        // Nodes: the elements, then one per id standing for the elements that
        // carry it (the largest counts: ids are matched without case, and a
        // renderer may pick any of several with one id).
        const int elements = static_cast<int>(parents_.size());
        std::vector<std::vector<int>> needs(static_cast<std::size_t>(elements + ids_.size()));
        for (int e = 1; e < elements; ++e) needs[parents_[e]].push_back(e);
        for (const auto& [element, id] : references_) needs[element].push_back(elements + id);
        for (const auto& [id, element] : members_) needs[elements + id].push_back(element);

        enum State : char { unseen, open, counted };
        std::vector<State> state(needs.size(), unseen);
        std::vector<qint64> drawn(needs.size(), 0);
        // Depth first without recursion: a chain of references can be as long as the file.
        std::vector<int> stack{0};
        while (!stack.empty()) {
            const int node = stack.back();
            if (state[node] == counted) {
                stack.pop_back();
            } else if (state[node] == unseen) {
                state[node] = open;
                for (const int next : needs[node]) {
                    if (state[next] == open) return std::nullopt; // a loop
                    if (state[next] == unseen) stack.push_back(next);
                }
            } else {
                const bool idNode = node >= elements;
                qint64 sum = idNode ? 0 : 1;
                for (const int next : needs[node])
                    sum = idNode ? std::max(sum, drawn[next]) : std::min(cap + 1, sum + drawn[next]);
                drawn[node] = sum;
                state[node] = counted;
                stack.pop_back();
            }
        }
        return drawn[0];
    }

private:
    int idNumber(const QString& id) {
        const auto known = ids_.constFind(id);
        if (known != ids_.constEnd()) return *known;
        const int number = static_cast<int>(ids_.size());
        ids_.insert(id, number);
        return number;
    }

    std::vector<int> parents_;
    std::vector<int> open_;
    QHash<QString, int> ids_;
    std::vector<std::pair<int, int>> members_;    // id, element
    std::vector<std::pair<int, int>> references_; // element, id
};

// Whether the text holds few enough tags and numbers to be parsed in a
// moment. Each run of digits is a number, and so may each full stop be
// (".5.5" is two).
bool fewEnoughToParse(const QByteArray& bytes) {
    qsizetype tags = 0, numbers = 0;
    bool inDigits = false;
    for (const char c : bytes) {
        const bool digit = c >= '0' && c <= '9';
        if (digit && !inDigits) ++numbers;
        if (c == '.') ++numbers;
        if (c == '<') ++tags;
        inDigits = digit;
    }
    return tags <= SafeWinCardSVG::maxTags && numbers <= SafeWinCardSVG::maxNumbers;
}

} // namespace

namespace SafeWinCardSVG {

std::optional<QSizeF> acceptedSize(const QByteArray& bytes) {
    // UTF-8 only, with or without its mark. A zero byte is never in UTF-8 XML
    // but is in every UTF-16 or UTF-32 document, which the parser would read
    // by its first bytes even without a mark while the text checks read UTF-8.
    if (bytes.contains('\0') || !fewEnoughToParse(bytes)) return std::nullopt;
    const std::optional<QString> decoded = Utf8Text::strict(bytes);
    if (!decoded) return std::nullopt;
    const QString& text = *decoded;
    const QString lower = text.toLower();
    if (lower.contains(QLatin1String("<!doctype")) || lower.contains(QLatin1String("<!entity"))) return std::nullopt;
    if (text.contains(QLatin1String("<?xml-stylesheet"))) return std::nullopt;
    if (declaresOtherEncoding(text)) return std::nullopt;

    QXmlStreamReader reader(bytes);
    reader.setNamespaceProcessing(false);
    std::optional<QSizeF> root;
    int depth = 0;
    int uses = 0;
    Expansion expansion;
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
            expansion.open(attributes);
            if (expansion.elements() > maxDrawnElements) return std::nullopt;
            break;
        }
        case QXmlStreamReader::EndElement:
            --depth;
            expansion.close();
            break;
        case QXmlStreamReader::ProcessingInstruction:
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference: return std::nullopt;
        default: break;
        }
    }
    if (reader.hasError() || !root) return std::nullopt;
    const auto drawn = expansion.drawnElements(maxDrawnElements);
    if (!drawn || *drawn > maxDrawnElements) return std::nullopt;
    return root;
}

bool accepts(const QByteArray& bytes) { return acceptedSize(bytes).has_value(); }

} // namespace SafeWinCardSVG
