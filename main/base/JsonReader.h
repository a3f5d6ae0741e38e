#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

// Strict reading of one JSON object: a missing or null key reads as absent,
// a key present with the wrong JSON type fails the whole record. The first
// failure is kept; later reads then return empty values.
class JsonReader {
public:
    using json = nlohmann::json;

    explicit JsonReader(const json& object);

    bool ok() const { return error_.isEmpty(); }
    QString error() const { return error_; }
    void fail(const QString& message);

    const json* value(const char* key) const; // null when missing or null

    std::optional<QString> optString(const char* key);
    QString requireString(const char* key);
    std::optional<double> optDouble(const char* key);
    double requireDouble(const char* key);
    // Whole JSON numbers only (2.0 counts as whole; 2.5 fails).
    std::optional<qint64> optInteger(const char* key);
    qint64 requireInteger(const char* key);
    std::optional<std::uint64_t> optUnsigned(const char* key);
    std::uint64_t requireUnsigned(const char* key);
    std::optional<bool> optBool(const char* key);
    bool requireBool(const char* key);
    std::optional<QStringList> optStringList(const char* key);
    QStringList requireStringList(const char* key);
    // The raw value of an array or object key.
    const json* optArray(const char* key);
    const json* requireArray(const char* key);
    const json* optObject(const char* key);
    const json* requireObject(const char* key);

    // Conversions of a single value, for elements of lists and maps.
    static std::optional<double> toDouble(const json& v);
    static std::optional<qint64> toInteger(const json& v);

private:
    const json* typed(const char* key, bool required, bool (*check)(const json&), const char* typeName);

    const json& object_;
    QString error_;
};

inline QString jsonText(const nlohmann::json& v) { return QString::fromStdString(v.get<std::string>()); }
inline nlohmann::json toJson(const QString& s) { return nlohmann::json(s.toStdString()); }
inline nlohmann::json toJson(const QStringList& list) {
    nlohmann::json a = nlohmann::json::array();
    for (const auto& s : list) a.push_back(s.toStdString());
    return a;
}
