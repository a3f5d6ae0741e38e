#pragma once

#include <compare>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <QString>

#include <nlohmann/json_fwd.hpp>

// An exact base-10 number for money: a coefficient of at most 38 decimal
// digits, a power-of-ten exponent from -128 to 127, and a NaN state.
//
// +, - and * are exact whenever the exact result fits in 38 significant
// digits; a longer result is rounded to 38 digits (half away from zero).
// Division is carried to 38 significant digits the same way. A result too
// large for the exponent range, and division by zero, give NaN; NaN spreads
// through every operation. Values are kept in one canonical form, so 100.5
// and 100.50 are the same value and compare equal.
//
// NaN equals NaN and orders below every number, so that records holding
// decimals stay comparable and sortable.
class Decimal {
public:
    static constexpr int kDigits = 38;
    static constexpr int kMinExponent = -128;
    static constexpr int kMaxExponent = 127;

    // Zero.
    constexpr Decimal() = default;
    // Every integer converts exactly.
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    Decimal(T value) {
        if constexpr (std::is_signed_v<T>)
            *this = fromInt64(static_cast<std::int64_t>(value));
        else
            *this = fromUInt64(static_cast<std::uint64_t>(value));
    }

    static Decimal nan();
    static Decimal fromInt64(std::int64_t value);
    static Decimal fromUInt64(std::uint64_t value);

    // Decimal text: an optional sign, digits, an optional fraction after ".",
    // an optional exponent after "e" or "E" ("-12.50", "1e-7", "3E+4"), or
    // exactly "NaN". Anything else (blanks, a lone ".", "1.", ".5", grouping)
    // is none. Well-formed text beyond the exponent range gives NaN; digits
    // beyond 38 are rounded.
    static std::optional<Decimal> parse(std::string_view text);
    static std::optional<Decimal> parse(const QString& text);

    // A double through its shortest round-trip text, so 0.1 stays 0.1;
    // infinities and NaN give NaN.
    static Decimal fromDouble(double value);
    // A JSON number: integers exactly, floating-point numbers as fromDouble,
    // an exact number (JsonText::exactNumber) digit for digit. Anything else
    // is none.
    static std::optional<Decimal> fromJSON(const nlohmann::json& value);
    // Integral values that fit 64 bits as JSON integers; other values as a
    // double when the double's shortest text is exactly these digits (0.1,
    // 19.99), else as a JsonText::exactNumber, which JsonText::write prints
    // digit for digit and JsonText::parse with exact numbers reads back;
    // NaN as null.
    nlohmann::json toJSON() const;

    // Plain notation, no exponent, no trailing fraction zeros: "100.5",
    // "-0.001", "1200"; "NaN" for NaN.
    std::string toStdString() const;
    QString toString() const;
    // The double nearest to the value (NaN for NaN).
    double toDouble() const;

    bool isNaN() const { return nan_; }
    bool isZero() const { return !nan_ && coefficient_ == 0; }
    bool isNegative() const { return negative_; }

    Decimal operator-() const;
    friend Decimal operator+(const Decimal& a, const Decimal& b);
    friend Decimal operator-(const Decimal& a, const Decimal& b);
    friend Decimal operator*(const Decimal& a, const Decimal& b);
    friend Decimal operator/(const Decimal& a, const Decimal& b);
    Decimal& operator+=(const Decimal& other) { return *this = *this + other; }
    Decimal& operator-=(const Decimal& other) { return *this = *this - other; }
    Decimal& operator*=(const Decimal& other) { return *this = *this * other; }
    Decimal& operator/=(const Decimal& other) { return *this = *this / other; }

    friend bool operator==(const Decimal& a, const Decimal& b);
    friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);

private:
    friend struct DecimalAccess;
    unsigned __int128 coefficient_ = 0;
    int exponent_ = 0;
    bool negative_ = false;
    bool nan_ = false;
};
