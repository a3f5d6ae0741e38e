/*
 * Reads typed members of one JSON object and keeps the first error. Each accessor calls typed,
 * which looks the key up with value, treats missing and null alike, and checks the type with one
 * of the predicates below. A failure is recorded through fail, and every later typed call then
 * returns null. So a caller may read all members and check ok() once at the end; the zeros and
 * empties that the require forms return mean nothing unless ok() holds.
 */
#include "base/JsonReader.h"

#include <cmath>

JsonReader::JsonReader(const json& object) : object_(object) {
    // A non-object is recorded as the first error, so every later read through typed returns
    // nothing.
    if (!object.is_object()) fail(QStringLiteral("expected a JSON object"));
}

void JsonReader::fail(const QString& message) {
    // Later failures are dropped, so error() names the first problem.
    if (error_.isEmpty()) error_ = message;
}

const JsonReader::json* JsonReader::value(const char* key) const {
    if (!object_.is_object()) return nullptr;
    auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
}

const JsonReader::json* JsonReader::typed(const char* key, bool required, bool (*check)(const json&),
                                          const char* typeName) {
    if (!ok()) return nullptr;
    const json* v = value(key);
    if (!v) {
        if (required) fail(QStringLiteral("missing \"%1\"").arg(QLatin1String(key)));
        return nullptr;
    }
    if (!check(*v)) {
        fail(QStringLiteral("\"%1\" is not %2").arg(QLatin1String(key), QLatin1String(typeName)));
        return nullptr;
    }
    return v;
}

std::optional<double> JsonReader::toDouble(const json& v) {
    if (!v.is_number()) return std::nullopt;
    // Infinite or NaN numbers are refused, so every double read here is finite.
    const double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

std::optional<qint64> JsonReader::toInteger(const json& v) {
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        // Unsigned values above INT64_MAX do not fit qint64 and read as none.
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<qint64>(u);
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // Only whole, finite floats are taken (2.0 gives 2, 2.5 none). The bounds keep the cast
        // below to values qint64 holds, and 2^63 itself is refused.
        if (!std::isfinite(d) || std::trunc(d) != d || d < -9.2233720368547748e18 || d >= 9.2233720368547758e18)
            return std::nullopt;
        return static_cast<qint64>(d);
    }
    return std::nullopt;
}

namespace {
bool isString(const nlohmann::json& v) { return v.is_string(); }
bool isNumber(const nlohmann::json& v) { return JsonReader::toDouble(v).has_value(); }
bool isInteger(const nlohmann::json& v) { return JsonReader::toInteger(v).has_value(); }
// Unsigned JSON numbers above INT64_MAX count here even though toInteger refuses them. Whole
// floats such as 3.0 count when not negative.
bool isUnsigned(const nlohmann::json& v) {
    if (v.is_number_unsigned()) return true;
    auto i = JsonReader::toInteger(v);
    return i && *i >= 0;
}
bool isBool(const nlohmann::json& v) { return v.is_boolean(); }
bool isArray(const nlohmann::json& v) { return v.is_array(); }
bool isObject(const nlohmann::json& v) { return v.is_object(); }
bool isStringList(const nlohmann::json& v) {
    if (!v.is_array()) return false;
    for (const auto& e : v)
        if (!e.is_string()) return false;
    return true;
}
} // namespace

std::optional<QString> JsonReader::optString(const char* key) {
    const json* v = typed(key, false, isString, "a string");
    return v ? std::optional<QString>(jsonText(*v)) : std::nullopt;
}
QString JsonReader::requireString(const char* key) {
    const json* v = typed(key, true, isString, "a string");
    return v ? jsonText(*v) : QString();
}
std::optional<double> JsonReader::optDouble(const char* key) {
    const json* v = typed(key, false, isNumber, "a number");
    return v ? toDouble(*v) : std::nullopt;
}
double JsonReader::requireDouble(const char* key) {
    const json* v = typed(key, true, isNumber, "a number");
    return v ? *toDouble(*v) : 0.0;
}
std::optional<qint64> JsonReader::optInteger(const char* key) {
    const json* v = typed(key, false, isInteger, "a whole number");
    return v ? toInteger(*v) : std::nullopt;
}
qint64 JsonReader::requireInteger(const char* key) {
    const json* v = typed(key, true, isInteger, "a whole number");
    return v ? *toInteger(*v) : 0;
}
std::optional<std::uint64_t> JsonReader::optUnsigned(const char* key) {
    const json* v = typed(key, false, isUnsigned, "an unsigned whole number");
    if (!v) return std::nullopt;
    // Unsigned numbers keep their full 64 bits. Other accepted values came through toInteger and
    // are known not to be negative.
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    return static_cast<std::uint64_t>(*toInteger(*v));
}
std::uint64_t JsonReader::requireUnsigned(const char* key) {
    // optUnsigned reads the key as optional and records nothing when it is missing, so this call
    // records the missing-key failure. A present key of the wrong type is recorded by the typed
    // call inside optUnsigned.
    if (!value(key)) {
        typed(key, true, isUnsigned, "an unsigned whole number");
        return 0;
    }
    return optUnsigned(key).value_or(0);
}
std::optional<bool> JsonReader::optBool(const char* key) {
    const json* v = typed(key, false, isBool, "true or false");
    return v ? std::optional<bool>(v->get<bool>()) : std::nullopt;
}
bool JsonReader::requireBool(const char* key) {
    const json* v = typed(key, true, isBool, "true or false");
    return v ? v->get<bool>() : false;
}
std::optional<QStringList> JsonReader::optStringList(const char* key) {
    const json* v = typed(key, false, isStringList, "a list of strings");
    if (!v) return std::nullopt;
    QStringList out;
    // isStringList already checked every element, so each one converts.
    for (const auto& e : *v) out << jsonText(e);
    return out;
}
QStringList JsonReader::requireStringList(const char* key) {
    // This uses the same split as requireUnsigned: the required typed call only records a missing
    // key.
    if (!value(key)) {
        typed(key, true, isStringList, "a list of strings");
        return {};
    }
    return optStringList(key).value_or(QStringList());
}
const JsonReader::json* JsonReader::optArray(const char* key) { return typed(key, false, isArray, "a list"); }
const JsonReader::json* JsonReader::requireArray(const char* key) { return typed(key, true, isArray, "a list"); }
const JsonReader::json* JsonReader::optObject(const char* key) { return typed(key, false, isObject, "an object"); }
const JsonReader::json* JsonReader::requireObject(const char* key) {
    return typed(key, true, isObject, "an object");
}
