#pragma once

#include <optional>
#include <stdexcept>

#include <QString>

#include <nlohmann/json.hpp>

// Amounts are major units. Encoding a real that is not finite throws
// LedgerEncodingError.
struct LedgerEncodingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One money part of a sale; also the element of an event's "moneyParts".
struct LedgerPart {
    QString id;
    double amount = 0;
    QString currency;
    qint64 count = 0;
    std::optional<QString> who;

    bool operator==(const LedgerPart&) const = default;
    nlohmann::json toJson() const;
    static std::optional<LedgerPart> fromJson(const nlohmann::json& v, QString* error = nullptr);
};

// The JSON number of a stored amount; throws LedgerEncodingError when `v` is
// not finite, so a broken amount never reaches a document.
nlohmann::json finiteAmountJson(double v);
