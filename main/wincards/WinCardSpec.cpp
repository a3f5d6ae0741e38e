/*
 * Holds a card's text fields and turns them into a screen-reader label, and into JSON and back.
 * toJson writes its keys in a fixed order and omits the absent optional fields. fromJson reads
 * every field before it checks for a failure, and it prefixes any error with "card: ".
 */
#include "wincards/WinCardSpec.h"

#include "base/JsonReader.h"
#include "base/JsonText.h"
#include "wincards/WinCardText.h"

namespace {
std::string utf8(const QString& s) {
    // QString::toStdString yields UTF-8.
    return s.toStdString();
}
} // namespace

std::optional<QString> WinCardSpec::clubAccessibilityLabel(const std::optional<QString>& product) const {
    // There is no label without a non-empty subtitle. The product name goes in front when
    // productName leaves one.
    if (!subtitle || subtitle->isEmpty()) return std::nullopt;
    const QString name = WinCardText::productName(product.value_or(QString()));
    const QString card =
        title + QStringLiteral(" card: ") + *subtitle + QStringLiteral(", made with Bonk Bell");
    return name.isEmpty() ? card : name + QLatin1Char(' ') + card;
}

nlohmann::ordered_json WinCardSpec::toJson() const {
    nlohmann::ordered_json j;
    j["title"] = utf8(title);
    j["dateText"] = utf8(dateText);
    if (amountText) j["amountText"] = utf8(*amountText);
    auto array = nlohmann::ordered_json::array();
    for (const QString& line : lines)
        array.push_back(utf8(line));
    j["lines"] = std::move(array);
    if (subtitle) j["subtitle"] = utf8(*subtitle);
    if (extra) j["extra"] = utf8(*extra);
    return j;
}

QByteArray WinCardSpec::toJsonText() const {
    return QByteArray::fromStdString(toJson().dump());
}

std::optional<WinCardSpec> WinCardSpec::fromJson(const nlohmann::json& json, QString* error) {
    JsonReader r(json);
    WinCardSpec spec;
    spec.title = r.requireString("title");
    spec.dateText = r.requireString("dateText");
    spec.amountText = r.optString("amountText");
    spec.lines = r.requireStringList("lines");
    spec.subtitle = r.optString("subtitle");
    spec.extra = r.optString("extra");
    // The reader is checked once, after every field, so the error holds whatever it collected. The
    // error pointer may be null.
    if (!r.ok()) {
        if (error) *error = QStringLiteral("card: ") + r.error();
        return std::nullopt;
    }
    return spec;
}

std::optional<WinCardSpec> WinCardSpec::fromJsonText(const QByteArray& bytes, QString* error) {
    const auto json = JsonText::parse(bytes);
    // Bytes that do not parse get their own error before any field is read.
    if (!json) {
        if (error) *error = QStringLiteral("card: not valid JSON");
        return std::nullopt;
    }
    return fromJson(*json, error);
}
