/*
 * Implements Decimal arithmetic. Sums, products and quotients are computed exactly on digit lists,
 * and every such result passes through DecimalAccess::make. make rounds to 38 digits, fits the
 * exponent range and strips trailing zeros. Sums whose aligned coefficients fit below 10^38 take
 * the shortcut in plainSum instead. NaN passes through each operation and sorts below every
 * number. Text, double and JSON input all end in parse and make. toJSON writes an integer, a
 * double or exact number text, whichever carries the value without loss.
 */
#include "base/Decimal.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/JsonText.h"

// Arithmetic runs on plain digit lists, exact at any length, and each result is
// then fitted into the 38-digit form in one place (DecimalAccess::make). Money
// sums are small, so clarity wins over speed here, except for sums that need
// no rounding: the revenue readers add up every charge of a history, so those
// run on the 128-bit coefficients directly.

namespace {

using u128 = unsigned __int128;
// Decimal digits, least significant first, no leading zeros (empty is zero).
using Digits = std::vector<std::uint8_t>;

// Keeps the list free of high-order zeros, which compare() relies on when it judges by length
// first.
void trim(Digits& d) {
    while (!d.empty() && d.back() == 0) d.pop_back();
}

// Zero yields an empty list; 120 yields {0, 2, 1}.
Digits digitsOf(u128 v) {
    Digits d;
    while (v != 0) {
        d.push_back(static_cast<std::uint8_t>(v % 10));
        v /= 10;
    }
    return d;
}

// Horner's rule from the most significant digit. Callers keep the list within 38 digits, so the
// value fits in 128 bits.
u128 valueOf(const Digits& d) {
    u128 v = 0;
    for (auto it = d.rbegin(); it != d.rend(); ++it) v = v * 10 + *it;
    return v;
}

int compare(const Digits& a, const Digits& b) {
    // The inputs are trimmed, so a longer list is the larger number.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (std::size_t i = a.size(); i-- > 0;)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

Digits add(const Digits& a, const Digits& b) {
    Digits r;
    r.reserve(std::max(a.size(), b.size()) + 1);
    int carry = 0;
    // Runs one step past the longer input while a carry remains. For example, {5, 9} + {7} (95 +
    // 7) gives {2, 0, 1}, which is 102.
    for (std::size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
        int s = carry + (i < a.size() ? a[i] : 0) + (i < b.size() ? b[i] : 0);
        r.push_back(static_cast<std::uint8_t>(s % 10));
        carry = s / 10;
    }
    return r;
}

// a - b for a >= b.
Digits subtract(const Digits& a, const Digits& b) {
    Digits r(a);
    int borrow = 0;
    for (std::size_t i = 0; i < r.size(); ++i) {
        int s = r[i] - borrow - (i < b.size() ? b[i] : 0);
        borrow = s < 0;
        r[i] = static_cast<std::uint8_t>(s + (borrow ? 10 : 0));
    }
    // High digits can become zero, as in 100 - 99 giving {1, 0, 0} before trimming to {1}.
    trim(r);
    return r;
}

Digits multiply(const Digits& a, const Digits& b) {
    if (a.empty() || b.empty()) return {};
    std::vector<unsigned> acc(a.size() + b.size(), 0);
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < b.size(); ++j) acc[i + j] += unsigned(a[i]) * b[j];
    Digits r(acc.size());
    unsigned carry = 0;
    for (std::size_t i = 0; i < acc.size(); ++i) {
        unsigned s = acc[i] + carry;
        r[i] = static_cast<std::uint8_t>(s % 10);
        carry = s / 10;
    }
    trim(r);
    return r;
}

// a * 10^n.
Digits shifted(const Digits& a, std::size_t n) {
    // Zero stays an empty list, so the no-leading-zeros rule holds.
    if (a.empty()) return a;
    Digits r(n, 0);
    r.insert(r.end(), a.begin(), a.end());
    return r;
}

// The truncated quotient a / b for b > 0, by schoolbook long division.
Digits divide(const Digits& a, const Digits& b) {
    Digits q(a.size(), 0);
    Digits rem;
    for (std::size_t i = a.size(); i-- > 0;) {
        // Brings down the next digit by multiplying the remainder by 10. The trim handles a zero
        // remainder taking a zero digit. For 157 / 12: 1 gives 0, 15 gives 1 with 3 left, 37 gives
        // 3 with 1 left, so the quotient is 13.
        rem.insert(rem.begin(), a[i]);
        trim(rem);
        std::uint8_t digit = 0;
        while (compare(rem, b) >= 0) {
            rem = subtract(rem, b);
            ++digit;
        }
        q[i] = digit;
    }
    trim(q);
    return q;
}

// Adds one to the magnitude.
void increment(Digits& d) {
    // Carries through trailing nines: {9, 9, 1} (199) becomes {0, 0, 2}. An all-nines list grows
    // by one digit.
    for (auto& digit : d) {
        if (digit < 9) {
            ++digit;
            return;
        }
        digit = 0;
    }
    d.push_back(1);
}

} // namespace

// Reads and writes Decimal's fields directly; every operator below goes through it.
struct DecimalAccess {
    static Decimal zero() { return Decimal(); }

    // The one place where an exact result becomes a Decimal: rounds to 38
    // digits (half away from zero), fits the exponent range, and brings the
    // value to its canonical form (no trailing zeros while the exponent allows).
    static Decimal make(bool negative, Digits d, long long exponent) {
        trim(d);
        if (d.empty()) return zero();
        // Digits beyond 38 are dropped from the low end.
        long long drop = d.size() > std::size_t(Decimal::kDigits) ? d.size() - Decimal::kDigits : 0;
        // More digits are dropped when needed so the exponent does not fall below the minimum.
        if (exponent + drop < Decimal::kMinExponent) drop = Decimal::kMinExponent - exponent;
        if (drop > 0) {
            // A value lying wholly below the smallest representable step becomes zero.
            if (drop > static_cast<long long>(d.size())) return zero();
            // Only the first dropped digit decides. Rounding is done on the magnitude, so ties
            // move away from zero for either sign.
            const bool up = d[drop - 1] >= 5;
            d.erase(d.begin(), d.begin() + drop);
            exponent += drop;
            if (up) increment(d);
            if (d.size() > std::size_t(Decimal::kDigits)) { // 99…9 rounded up to 10^38
                d.erase(d.begin());
                ++exponent;
            }
            trim(d);
            if (d.empty()) return zero();
        }
        std::size_t zeros = 0;
        // Moves trailing zeros into the exponent: 1200 at exponent 0 becomes 12 at exponent 2.
        while (zeros < d.size() && d[zeros] == 0 && exponent < Decimal::kMaxExponent) {
            ++zeros;
            ++exponent;
        }
        d.erase(d.begin(), d.begin() + zeros);
        // An exponent above the maximum is brought back by padding the coefficient with zeros
        // while it has room: 5 at max + 2 becomes 500 at max.
        while (exponent > Decimal::kMaxExponent && d.size() < std::size_t(Decimal::kDigits)) {
            d.insert(d.begin(), 0);
            --exponent;
        }
        // Still too large after padding, so the value cannot be represented.
        if (exponent > Decimal::kMaxExponent) return Decimal::nan();
        Decimal r;
        r.coefficient_ = valueOf(d);
        r.exponent_ = static_cast<int>(exponent);
        r.negative_ = negative;
        return r;
    }

    static Digits digits(const Decimal& v) { return digitsOf(v.coefficient_); }
    static int exponent(const Decimal& v) { return v.exponent_; }

    // Both magnitudes as digit lists over the smaller exponent.
    static std::pair<Digits, Digits> aligned(const Decimal& a, const Decimal& b, int* exponent) {
        *exponent = std::min(a.exponent_, b.exponent_);
        // For 1.5 (15, exponent -1) and 2 (2, exponent 0), e is -1 and the lists are {5, 1} and
        // {0, 2}.
        return {shifted(digits(a), a.exponent_ - *exponent), shifted(digits(b), b.exponent_ - *exponent)};
    }

    // 10^n for n in 0...38.
    static u128 power10(int n) {
        // Built once. 10^38 is below 2^128, so every entry fits.
        static const auto table = [] {
            std::array<u128, Decimal::kDigits + 1> t{};
            t[0] = 1;
            for (std::size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * 10;
            return t;
        }();
        return table[std::size_t(n)];
    }

    // v's coefficient over the smaller exponent e, when it stays below 10^38.
    static std::optional<u128> over(const Decimal& v, int e) {
        const int shift = v.exponent_ - e;
        if (v.coefficient_ == 0) return u128(0);
        // A nonzero coefficient scaled by more than 38 places cannot stay below 10^38.
        if (shift > Decimal::kDigits) return std::nullopt;
        const u128 scale = power10(shift);
        // Dividing the limit first tests coefficient * scale <= 10^38 - 1 without overflowing.
        if (v.coefficient_ > (power10(Decimal::kDigits) - 1) / scale) return std::nullopt;
        return v.coefficient_ * scale;
    }

    // The sum when nothing needs rounding (both magnitudes and the result
    // below 10^38 over the smaller exponent): make()'s result without the
    // digit lists, for the running totals the revenue readers keep.
    static std::optional<Decimal> plainSum(const Decimal& a, const Decimal& b, bool bNegative) {
        const int e = std::min(a.exponent_, b.exponent_);
        const auto ca = over(a, e);
        const auto cb = over(b, e);
        // Either coefficient too large to align exactly sends the sum down the digit-list path.
        if (!ca || !cb) return std::nullopt;
        u128 r = 0;
        bool negative = a.negative_;
        if (a.negative_ == bNegative) {
            r = *ca + *cb; // below 2 * 10^38, within 128 bits
        } else if (*ca >= *cb) {
            r = *ca - *cb;
        } else {
            r = *cb - *ca;
            // With opposite signs, the operand of larger magnitude gives the sign.
            negative = bNegative;
        }
        // A sum reaching 39 digits needs rounding, which is left to make().
        if (r >= power10(Decimal::kDigits)) return std::nullopt;
        if (r == 0) return zero();
        long long exponent = e;
        // The same trailing-zero rule as make(): 1.25 + 0.75 is 200 at exponent -2, which becomes
        // 2 at exponent 0.
        while (r % 10 == 0 && exponent < Decimal::kMaxExponent) {
            r /= 10;
            ++exponent;
        }
        Decimal result;
        result.coefficient_ = r;
        result.exponent_ = static_cast<int>(exponent);
        result.negative_ = negative;
        return result;
    }

    static Decimal sum(const Decimal& a, const Decimal& b, bool negateB) {
        if (a.nan_ || b.nan_) return Decimal::nan();
        // Subtraction is handled as addition with b's sign flipped.
        const bool bNegative = negateB ? !b.negative_ : b.negative_;
        if (const auto quick = plainSum(a, b, bNegative)) return *quick;
        int e = 0;
        auto [da, db] = aligned(a, b, &e);
        if (a.negative_ == bNegative) return make(a.negative_, add(da, db), e);
        const int c = compare(da, db);
        // Equal magnitudes with opposite signs give zero, which is not negative.
        if (c == 0) return zero();
        return c > 0 ? make(a.negative_, subtract(da, db), e) : make(bNegative, subtract(db, da), e);
    }

    static Decimal product(const Decimal& a, const Decimal& b) {
        if (a.nan_ || b.nan_) return Decimal::nan();
        // The exponent sum is taken in long long, so it cannot overflow int before make() clamps
        // it.
        return make(a.negative_ != b.negative_, multiply(digits(a), digits(b)),
                    static_cast<long long>(a.exponent_) + b.exponent_);
    }

    static Decimal quotient(const Decimal& a, const Decimal& b) {
        if (a.nan_ || b.nan_ || b.isZero()) return Decimal::nan();
        if (a.isZero()) return zero();
        const Digits db = digits(b);
        // Enough extra digits that the quotient carries at least 39, so the
        // 39th decides the rounding to 38.
        const std::size_t extra = Decimal::kDigits + 2 + db.size();
        // For 1 / 3: extra is 41, so 10^41 / 3 gives 41 threes at exponent -41. make() then rounds
        // that to 38 threes at exponent -38.
        return make(a.negative_ != b.negative_, divide(shifted(digits(a), extra), db),
                    static_cast<long long>(a.exponent_) - b.exponent_ - static_cast<long long>(extra));
    }

    static std::strong_ordering order(const Decimal& a, const Decimal& b) {
        // Two NaNs compare equal.
        if (a.nan_ || b.nan_) return b.nan_ <=> a.nan_; // NaN below every number
        if (a.negative_ != b.negative_) return a.negative_ ? std::strong_ordering::less : std::strong_ordering::greater;
        int e = 0;
        auto [da, db] = aligned(a, b, &e);
        // Among negatives the larger magnitude is the smaller number, so the operands swap.
        const int c = a.negative_ ? compare(db, da) : compare(da, db);
        return c <=> 0;
    }

    static bool equal(const Decimal& a, const Decimal& b) {
        if (a.nan_ || b.nan_) return a.nan_ == b.nan_;
        // A field-by-field match is enough because make() gives one canonical form: 1.50 and 1.5
        // are both 15 at exponent -1. Unlike IEEE doubles, NaN equals NaN here.
        return a.coefficient_ == b.coefficient_ && a.exponent_ == b.exponent_ && a.negative_ == b.negative_;
    }

    static Decimal negated(const Decimal& v) {
        // Zero keeps its sign as it is, and NaN stays NaN.
        if (v.nan_ || v.coefficient_ == 0) return v;
        Decimal r = v;
        r.negative_ = !v.negative_;
        return r;
    }
};

Decimal Decimal::nan() {
    Decimal d;
    d.nan_ = true;
    return d;
}

Decimal Decimal::fromInt64(std::int64_t value) {
    // The magnitude of INT64_MIN does not fit int64; take it unsigned.
    const std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : value;
    return DecimalAccess::make(value < 0, digitsOf(magnitude), 0);
}

Decimal Decimal::fromUInt64(std::uint64_t value) { return DecimalAccess::make(false, digitsOf(value), 0); }

std::optional<Decimal> Decimal::parse(std::string_view s) {
    // Only this exact spelling means NaN.
    if (s == "NaN") return nan();
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    auto isDigit = [&](std::size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };

    Digits reversed; // most significant first while reading
    const std::size_t intStart = i;
    while (isDigit(i)) reversed.push_back(static_cast<std::uint8_t>(s[i++] - '0'));
    // At least one digit is required before the point, so ".5" is refused; the check after the
    // point also refuses "1.".
    if (i == intStart) return std::nullopt;
    long long exponent = 0;
    if (i < s.size() && s[i] == '.') {
        const std::size_t fracStart = ++i;
        while (isDigit(i)) reversed.push_back(static_cast<std::uint8_t>(s[i++] - '0'));
        if (i == fracStart) return std::nullopt;
        // "12.345" reads digits 12345 at exponent -3.
        exponent -= static_cast<long long>(i - fracStart);
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool expNegative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) expNegative = s[i++] == '-';
        const std::size_t expStart = i;
        long long e = 0;
        // Saturates: anything this far out is beyond the range either way.
        while (isDigit(i)) e = std::min<long long>(e * 10 + (s[i++] - '0'), 1'000'000'000'000LL);
        if (i == expStart) return std::nullopt;
        // "1.5e3" gives exponent -1 + 3 = 2, which is 15 at exponent 2.
        exponent += expNegative ? -e : e;
    }
    // Any trailing text, such as spaces or units, refuses the whole string.
    if (i != s.size()) return std::nullopt;
    std::reverse(reversed.begin(), reversed.end());
    // make() does the rounding and range fitting, so "0.000" becomes zero.
    return DecimalAccess::make(negative, std::move(reversed), exponent);
}

std::optional<Decimal> Decimal::parse(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    // Non-ASCII characters become bytes that parse refuses.
    return parse(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

Decimal Decimal::fromDouble(double value) {
    if (!std::isfinite(value)) return nan();
    char buffer[64];
    // With no precision given, to_chars writes the shortest text that reads back as the same
    // double: 0.1 is written "0.1", and large values use an exponent, which parse accepts.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return parse(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer))).value_or(nan());
}

std::optional<Decimal> Decimal::fromJSON(const nlohmann::json& value) {
    // Unsigned is tested first because nlohmann also reports unsigned values as integers.
    if (value.is_number_unsigned()) return fromUInt64(value.get<std::uint64_t>());
    if (value.is_number_integer()) return fromInt64(value.get<std::int64_t>());
    if (value.is_number_float()) return fromDouble(value.get<double>());
    // Any other value is read from its exact number text when JsonText finds some.
    if (const auto digits = JsonText::exactNumberText(value)) return parse(std::string_view(*digits));
    return std::nullopt;
}

nlohmann::json Decimal::toJSON() const {
    if (nan_) return nullptr;
    // A non-negative exponent means a whole number. It is written as an integer when its magnitude
    // fits: up to 2^63 for negatives, up to the uint64 maximum otherwise. For example, 5 at
    // exponent 2 becomes 500.
    if (exponent_ >= 0) {
        const u128 limit = negative_ ? u128(std::numeric_limits<std::int64_t>::max()) + 1
                                     : u128(std::numeric_limits<std::uint64_t>::max());
        u128 v = coefficient_;
        bool fits = v <= limit;
        for (int k = 0; fits && k < exponent_; ++k) {
            fits = v <= limit / 10;
            v *= 10;
        }
        if (fits) {
            // A magnitude of 2^63 wraps to INT64_MIN here.
            if (negative_) return static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(v));
            if (v <= u128(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(v);
            return static_cast<std::uint64_t>(v);
        }
    }
    // A double whose shortest text is these digits carries them as a plain number.
    const double nearest = toDouble();
    // A double is used only if reading it back gives the same Decimal, as with 0.1. Otherwise the
    // exact digits go out as number text.
    if (fromDouble(nearest) == *this) return nearest;
    return JsonText::exactNumber(toStdString());
}

// 15 at exponent -1 prints as "1.5", 5 at exponent -3 as "0.005", and 12 at exponent 2 as "1200".
std::string Decimal::toStdString() const {
    if (nan_) return "NaN";
    if (coefficient_ == 0) return "0";
    std::string digits;
    for (u128 v = coefficient_; v != 0; v /= 10) digits.push_back(static_cast<char>('0' + int(v % 10)));
    std::reverse(digits.begin(), digits.end());
    std::string out = negative_ ? "-" : "";
    if (exponent_ >= 0) return out + digits + std::string(static_cast<std::size_t>(exponent_), '0');
    const std::size_t fraction = static_cast<std::size_t>(-exponent_);
    if (fraction < digits.size())
        return out + digits.substr(0, digits.size() - fraction) + "." + digits.substr(digits.size() - fraction);
    return out + "0." + std::string(fraction - digits.size(), '0') + digits;
}

QString Decimal::toString() const { return QString::fromStdString(toStdString()); }

double Decimal::toDouble() const {
    if (nan_) return std::numeric_limits<double>::quiet_NaN();
    const std::string text = toStdString();
    double v = 0;
    // Reads the decimal text as the nearest double.
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

Decimal Decimal::operator-() const { return DecimalAccess::negated(*this); }
// Every operator delegates to DecimalAccess, so all results share make()'s canonical form.
Decimal operator+(const Decimal& a, const Decimal& b) { return DecimalAccess::sum(a, b, false); }
Decimal operator-(const Decimal& a, const Decimal& b) { return DecimalAccess::sum(a, b, true); }
Decimal operator*(const Decimal& a, const Decimal& b) { return DecimalAccess::product(a, b); }
Decimal operator/(const Decimal& a, const Decimal& b) { return DecimalAccess::quotient(a, b); }
bool operator==(const Decimal& a, const Decimal& b) { return DecimalAccess::equal(a, b); }
std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) { return DecimalAccess::order(a, b); }
