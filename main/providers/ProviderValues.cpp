/*
 * Turns JSON values from provider replies into checked Qt values. Each reader takes a json pointer
 * that may be null and answers an empty optional for a missing value, a wrong type or an
 * out-of-range number, so member() lookups chain without a test at each step. The text helpers
 * flatten outside text to one line. IDList keeps bounded id lists for the settings. MoneyScale
 * turns minor-unit amounts and three-letter codes into major units and money text through
 * divisorOf.
 */
#include "providers/ProviderValues.h"

#include <cmath>

#include <QLocale>
#include <QRegularExpression>

#include "base/BidiControls.h"
#include "base/FormatMoney.h"
#include "base/ShownText.h"

// Trims spaces, tabs and any Unicode space separator such as a no-break space, but not line
// breaks, which fall in another category. For example, "  a\n " keeps "a\n", and "   " reads as
// absent.
std::optional<QString> nonEmpty(const nlohmann::json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    const QString text = QString::fromStdString(value->get<std::string>());
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && blank(text[start])) ++start;
    while (end > start && blank(text[end - 1])) --end;
    if (start == end) return std::nullopt;
    return text.mid(start, end - start);
}

// find runs only on an object. The pointer returned points into `object` and is valid only as long
// as it is.
const nlohmann::json* member(const nlohmann::json* object, const char* key) {
    if (!object || !object->is_object()) return nullptr;
    const auto it = object->find(key);
    return it == object->end() ? nullptr : &*it;
}

namespace {

// For example, 3.0 gives 3, 2.5 fails the trunc test, and 1e19 with a max of 1e15 fails the range
// test.
std::optional<qint64> wholeIn(double value, qint64 min, qint64 max) {
    // Compared as doubles before the conversion: a value outside the range
    // never reaches the integer cast.
    if (!std::isfinite(value) || std::trunc(value) != value) return std::nullopt;
    if (value < static_cast<double>(min) || value > static_cast<double>(max)) return std::nullopt;
    return static_cast<qint64>(value);
}

} // namespace

// Non-negative integers arrive from nlohmann as unsigned. They are tested against max while still
// unsigned, so 18446744073709551615 never becomes a negative qint64. With a negative max, no
// unsigned value fits.
std::optional<qint64> wholeNumber(const nlohmann::json* value, qint64 min, qint64 max) {
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto n = value->get<std::uint64_t>();
        if (max < 0 || n > static_cast<std::uint64_t>(max)) return std::nullopt;
        const auto v = static_cast<qint64>(n);
        return v < min ? std::nullopt : std::optional(v);
    }
    // Negative integers land here and are compared directly as int64.
    if (value->is_number_integer()) {
        const auto v = value->get<std::int64_t>();
        return v < min || v > max ? std::nullopt : std::optional<qint64>(v);
    }
    if (value->is_number_float()) return wholeIn(value->get<double>(), min, max);
    return std::nullopt;
}

// Each control, separator or bidi character becomes a space first, and simplified() then merges
// runs. For example, "a\t\tb" becomes "a  b" and then "a b".
QString plainText(const QString& text) {
    QString line;
    line.reserve(text.size());
    for (QChar c : text)
        line += c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator ||
                        isBidiControl(c.unicode())
                    ? QChar(QLatin1Char(' '))
                    : c;
    return line.simplified();
}

QString plainLine(const QString& text, int limit) { return ShownText::cut(plainText(text), limit); }

// For example, "A", absent, "B" gives "A · B"; when every part is absent, the result is an empty
// string.
QString joinPresent(const QList<std::optional<QString>>& parts) {
    QStringList present;
    for (const auto& p : parts)
        if (p) present << *p;
    return present.join(QStringLiteral(" \u00B7 "));
}

std::optional<qint64> int64Of(double whole) {
    // 2^63 as a double: every finite double below it, and at or above -2^63, fits.
    constexpr double limit = 9223372036854775808.0;
    // -2^63 itself is accepted, because only values strictly below it fail. A fraction left in
    // `whole` is cut by the cast.
    if (!std::isfinite(whole) || whole >= limit || whole < -limit) return std::nullopt;
    return static_cast<qint64>(whole);
}

// In this pattern `$` also matches before a final line break, so "abc\n" would pass the regex
// alone; the contains check turns it away.
bool isPlainID(const QString& id) {
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9_]{1,255}$"));
    return form.match(id).hasMatch() && !id.contains(QLatin1Char('\n'));
}

// JSON numbers are taken as they are. Text is trimmed only of spaces and tabs and then read in the
// C locale, so " 49.00\t" gives 49, "49,00" is absent, and "inf" fails the isfinite test.
std::optional<double> finiteNumber(const nlohmann::json* value) {
    if (!value) return std::nullopt;
    if (value->is_number()) {
        const double v = value->get<double>();
        return std::isfinite(v) ? std::optional(v) : std::nullopt;
    }
    if (!value->is_string()) return std::nullopt;
    const QString t = QString::fromStdString(value->get<std::string>());
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype start = 0;
    qsizetype end = t.size();
    while (start < end && blank(t[start])) ++start;
    while (end > start && blank(t[end - 1])) --end;
    // The number reader would skip any white space; a line break spoils it here.
    if (start == end || t[start].isSpace() || t[end - 1].isSpace()) return std::nullopt;
    bool ok = false;
    const double v = QLocale::c().toDouble(t.mid(start, end - start), &ok);
    return ok && std::isfinite(v) ? std::optional(v) : std::nullopt;
}

namespace IDList {

// A duplicate changes nothing and keeps its old place. For example, with cap 3, remembering "d" in
// [a, b, c] leaves [b, c, d], and a cap of 0 leaves the list empty.
void remember(QStringList& ids, const QString& id, qsizetype cap) {
    if (ids.contains(id)) return;
    ids.append(id);
    if (ids.size() > cap) ids.remove(0, ids.size() - cap);
}

nlohmann::json toJson(const QStringList& ids) {
    nlohmann::json a = nlohmann::json::array();
    for (const QString& id : ids) a.push_back(id.toStdString());
    return a;
}

// A single non-string element rejects the whole list. An empty array gives an empty list, not
// absent.
std::optional<QStringList> fromJson(const nlohmann::json& v) {
    if (!v.is_array()) return std::nullopt;
    QStringList ids;
    for (const nlohmann::json& e : v) {
        if (!e.is_string()) return std::nullopt;
        ids.append(QString::fromStdString(e.get<std::string>()));
    }
    return ids;
}

} // namespace IDList

namespace MoneyScale {

namespace {
// Takes a lower-case code. Any code in neither set, known or not, divides by 100.
double divisorOf(const QString& lowerCode) {
    return zeroDecimal().contains(lowerCode) ? 1 : threeDecimal().contains(lowerCode) ? 1000 : 100;
}
} // namespace

const QSet<QString>& zeroDecimal() {
    static const QSet<QString> codes{
        QStringLiteral("bif"), QStringLiteral("clp"), QStringLiteral("djf"), QStringLiteral("gnf"),
        QStringLiteral("jpy"), QStringLiteral("kmf"), QStringLiteral("krw"), QStringLiteral("mga"),
        QStringLiteral("pyg"), QStringLiteral("rwf"), QStringLiteral("ugx"), QStringLiteral("vnd"),
        QStringLiteral("vuv"), QStringLiteral("xaf"), QStringLiteral("xof"), QStringLiteral("xpf")};
    return codes;
}

const QSet<QString>& threeDecimal() {
    static const QSet<QString> codes{QStringLiteral("bhd"), QStringLiteral("jod"), QStringLiteral("kwd"),
                                     QStringLiteral("omr"), QStringLiteral("tnd")};
    return codes;
}

// Text is read as a C-locale number and then held to whole values in range. For example, "1999"
// gives 1999, while "19.99", "-5" and "abc" are absent.
std::optional<qint64> minorUnits(const nlohmann::json* amount) {
    if (amount && amount->is_string()) {
        bool ok = false;
        const double v = QLocale::c().toDouble(QString::fromStdString(amount->get<std::string>()), &ok);
        return ok ? wholeIn(v, 0, kLargestMinorAmount) : std::nullopt;
    }
    return wholeNumber(amount, 0, kLargestMinorAmount);
}

// The code must be three ASCII letters after lower-casing. For example, 12345 with "KWD" is
// divided by 1000, giving 12.345 "KWD".
std::optional<std::pair<double, QString>> majorUnits(const nlohmann::json* amount, const nlohmann::json* currency) {
    const auto minor = minorUnits(amount);
    if (!minor || !currency || !currency->is_string()) return std::nullopt;
    const QString code = QString::fromStdString(currency->get<std::string>()).toLower();
    if (code.size() != 3) return std::nullopt;
    for (QChar c : code)
        if (c < QLatin1Char('a') || c > QLatin1Char('z')) return std::nullopt;
    return std::pair(static_cast<double>(*minor) / divisorOf(code), code.toUpper());
}

// No letter check is made here: any non-empty code outside both sets divides by 100.
std::optional<double> major(qint64 minor, const std::optional<QString>& currency) {
    if (!currency || currency->isEmpty()) return std::nullopt;
    return static_cast<double>(minor) / divisorOf(currency->toLower());
}

std::optional<QString> amountText(const nlohmann::json* amount, const nlohmann::json* currency) {
    const auto money = majorUnits(amount, currency);
    if (!money) return std::nullopt;
    return formatMoney(money->first, money->second);
}

} // namespace MoneyScale
