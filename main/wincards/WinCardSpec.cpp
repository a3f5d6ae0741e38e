#include "wincards/WinCardSpec.h"

#include "wincards/WinCardText.h"

namespace {

std::string utf8(const QString& s) { return s.toStdString(); }
QString text(const nlohmann::json& j) { return QString::fromStdString(j.get<std::string>()); }

bool fail(QString* error, const QString& message) {
    if (error) *error = message;
    return false;
}

bool required(const nlohmann::json& json, const char* key, nlohmann::json::value_t type, QString* error) {
    const auto it = json.find(key);
    if (it == json.end()) return fail(error, QStringLiteral("the card has no \"%1\"").arg(QLatin1String(key)));
    if (it->type() != type)
        return fail(error, QStringLiteral("the card's \"%1\" has the wrong type").arg(QLatin1String(key)));
    return true;
}

// Absent and null both read as no value; anything but a string is an error.
bool optionalText(const nlohmann::json& json, const char* key, std::optional<QString>& out, QString* error) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) return true;
    if (!it->is_string())
        return fail(error, QStringLiteral("the card's \"%1\" is not a string").arg(QLatin1String(key)));
    out = text(*it);
    return true;
}

} // namespace

std::optional<QString> WinCardSpec::clubAccessibilityLabel(const std::optional<QString>& product) const {
    if (!subtitle || subtitle->isEmpty()) return std::nullopt;
    const QString name = WinCardText::productName(product.value_or(QString()));
    const QString card = title + QStringLiteral(" card: ") + *subtitle + QStringLiteral(", made with Bonk Bell");
    return name.isEmpty() ? card : name + QLatin1Char(' ') + card;
}

nlohmann::ordered_json WinCardSpec::toJson() const {
    nlohmann::ordered_json j;
    j["title"] = utf8(title);
    j["dateText"] = utf8(dateText);
    if (amountText) j["amountText"] = utf8(*amountText);
    auto array = nlohmann::ordered_json::array();
    for (const QString& line : lines) array.push_back(utf8(line));
    j["lines"] = std::move(array);
    if (subtitle) j["subtitle"] = utf8(*subtitle);
    if (extra) j["extra"] = utf8(*extra);
    return j;
}

QByteArray WinCardSpec::toJsonText() const { return QByteArray::fromStdString(toJson().dump()); }

std::optional<WinCardSpec> WinCardSpec::fromJson(const nlohmann::json& json, QString* error) {
    using T = nlohmann::json::value_t;
    if (!json.is_object()) {
        fail(error, QStringLiteral("a card is not a JSON object"));
        return std::nullopt;
    }
    if (!required(json, "title", T::string, error) || !required(json, "dateText", T::string, error) ||
        !required(json, "lines", T::array, error))
        return std::nullopt;
    WinCardSpec spec;
    spec.title = text(json["title"]);
    spec.dateText = text(json["dateText"]);
    for (const auto& line : json["lines"]) {
        if (!line.is_string()) {
            fail(error, QStringLiteral("the card's \"lines\" hold something that is not a string"));
            return std::nullopt;
        }
        spec.lines.append(text(line));
    }
    if (!optionalText(json, "amountText", spec.amountText, error) ||
        !optionalText(json, "subtitle", spec.subtitle, error) || !optionalText(json, "extra", spec.extra, error))
        return std::nullopt;
    return spec;
}

std::optional<WinCardSpec> WinCardSpec::fromJsonText(const QByteArray& bytes, QString* error) {
    const auto json = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (json.is_discarded()) {
        fail(error, QStringLiteral("the card is not valid JSON"));
        return std::nullopt;
    }
    return fromJson(json, error);
}
