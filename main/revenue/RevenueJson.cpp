/*
 * Reads and writes JSON trees in which every number with a fraction or exponent is held as its own
 * digits, so amounts come back unchanged after a round trip. parse runs ExactReader under the
 * library's event parser, which stores those numbers as tagged byte strings. write walks the tree
 * with writeValue and copies those bytes back out as they are. Amounts and instants enter and
 * leave the same tagged form through the conversion pairs, and the record helpers at the end turn
 * a bad stored record into a DecodingError that names the key.
 */
#include "revenue/RevenueJson.h"

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "base/DecodingError.h"
#include "base/JsonText.h"

namespace RevenueJson {

namespace {

// Marks a byte string in the tree as a number's exact text.
constexpr std::uint8_t kNumberText = 0x44;

// Stores the number's text bytes as a byte string tagged kNumberText. keptText is the only
// function that recognises this form, and writeValue copies the bytes out unchanged.
json keptNumber(const std::string& text) {
    return json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kNumberText);
}

// Returns null for any value that is not a byte string carrying exactly the kNumberText subtype.
// An untagged or differently tagged byte string is therefore never read as a number.
const std::vector<std::uint8_t>* keptText(const json& value) {
    if (!value.is_binary()) return nullptr;
    const auto& bytes = value.get_binary();
    if (!bytes.has_subtype() || bytes.subtype() != kNumberText) return nullptr;
    return &bytes;
}

// Builds the tree as the library's own reader does, except that numbers with
// a fraction or exponent (and integers too long for 64 bits) keep their text.
class ExactReader final : public nlohmann::json_sax<json> {
public:
    bool null() override { return put(nullptr); }
    bool boolean(bool v) override { return put(v); }
    bool number_integer(number_integer_t v) override { return put(v); }
    bool number_unsigned(number_unsigned_t v) override { return put(v); }
    // The parsed double is discarded and only the source text is stored, so no rounding from the
    // library's reader reaches the tree.
    bool number_float(number_float_t, const string_t& text) override { return put(keptNumber(text)); }
    bool string(string_t& v) override { return put(v); }
    bool binary(binary_t& v) override { return put(json::binary(v)); }
    bool start_object(std::size_t) override { return open(json::object()); }
    // Inserts or finds the member in the innermost open object and remembers its address. The next
    // value or container event fills that slot through place. A repeated key reuses the same slot,
    // so the last value wins.
    bool key(string_t& k) override {
        member_ = &(*open_.back())[k];
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_array() override { return close(); }
    // Records the library's message for parse(). Returning false stops the parse.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        error_ = QString::fromUtf8(e.what());
        return false;
    }

    json root;
    const QString& error() const { return error_; }

private:
    // Puts a value where the event stream says it belongs: as the root when nothing is open,
    // appended to an open array, or otherwise into the slot the last key event chose. It returns
    // the value's address so that open can push a container it has just placed.
    json* place(json value) {
        if (open_.empty()) {
            root = std::move(value);
            return &root;
        }
        json& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        *member_ = std::move(value);
        return member_;
    }
    bool put(json value) {
        place(std::move(value));
        return true;
    }
    // Stored caches come from outside the process too (an older build left
    // some): text nested past the common bound is refused before it is built.
    bool open(json container) {
        // open_.size() counts the enclosing containers. With kMaxDepth levels already open, the
        // next start is refused, and returning false makes sax_parse fail with this message.
        if (open_.size() >= static_cast<std::size_t>(JsonText::kMaxDepth)) {
            error_ = QStringLiteral("nested deeper than %1 levels").arg(JsonText::kMaxDepth);
            return false;
        }
        open_.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        // Pops the innermost container, so later values go to its parent.
        open_.pop_back();
        return true;
    }

    // Path of open containers from the outermost to the innermost. Each pointer stays valid
    // because a container gets no new siblings in its parent until it has been closed.
    std::vector<json*> open_;
    // Slot chosen by the most recent key. It only has meaning while the innermost open container
    // is an object.
    json* member_ = nullptr;
    QString error_;
};

// Used for kept instant text. The whole text must parse and the result must be finite. For
// example, "1e400" is out of range for a double and gives none, and so does text with trailing
// characters.
std::optional<double> textToDouble(const std::vector<std::uint8_t>& text) {
    const char* begin = reinterpret_cast<const char*>(text.data());
    double v = 0;
    const auto [end, ec] = std::from_chars(begin, begin + text.size(), v);
    if (ec != std::errc() || end != begin + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// A string as a JSON string: the library's escapes, then "/" as "\/" (the
// library never escapes a slash, so every one left is a bare character).
bool writeString(const std::string& text, std::string& out) {
    std::string quoted;
    try {
        // dump() quotes and escapes the string but leaves "/" as it is. For example, a/b comes out
        // as "a/b" here and as "a\/b" after the loop below.
        quoted = json(text).dump();
    } catch (const json::exception&) {
        return false; // not UTF-8
    }
    for (char c : quoted) {
        if (c == '/') out += '\\';
        out += c;
    }
    return true;
}

// Writes depth-first and stops at the first value that has no JSON text. write then discards the
// partial output.
bool writeValue(const json& value, std::string& out) {
    switch (value.type()) {
    case json::value_t::null:
    case json::value_t::boolean:
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
        out += value.dump();
        return true;
    // parse never produces doubles. They appear only in trees built in memory, such as one holding
    // instant(). NaN and infinity have no JSON spelling, so they fail the write.
    case json::value_t::number_float:
        if (!std::isfinite(value.get<double>())) return false;
        out += value.dump();
        return true;
    case json::value_t::string:
        return writeString(value.get_ref<const std::string&>(), out);
    // A kept number's digits go out exactly as they were read, or as Decimal wrote them. Any other
    // byte string fails.
    case json::value_t::binary: {
        const auto* text = keptText(value);
        if (!text) return false;
        out.append(text->begin(), text->end());
        return true;
    }
    case json::value_t::array: {
        out += '[';
        bool first = true;
        for (const json& element : value) {
            if (!first) out += ',';
            first = false;
            if (!writeValue(element, out)) return false;
        }
        out += ']';
        return true;
    }
    case json::value_t::object: {
        out += '{';
        bool first = true;
        // Objects use the library's default ordered map, so items() visits keys in sorted order.
        // This gives the key order that write promises.
        for (const auto& [key, member] : value.items()) {
            if (!first) out += ',';
            first = false;
            if (!writeString(key, out)) return false;
            out += ':';
            if (!writeValue(member, out)) return false;
        }
        out += '}';
        return true;
    }
    case json::value_t::discarded:
        return false;
    }
    return false;
}

} // namespace

// The final true asks for strict parsing, so any text after the top-level value is an error. The
// reader's own message is preferred, and "not JSON" covers a failure that set none.
std::optional<json> parse(const QByteArray& bytes, QString* error) {
    ExactReader reader;
    const bool ok = json::sax_parse(bytes.constData(), bytes.constData() + bytes.size(), &reader,
                                    json::input_format_t::json, true);
    if (!ok) {
        if (error) *error = reader.error().isEmpty() ? QStringLiteral("not JSON") : reader.error();
        return std::nullopt;
    }
    return std::move(reader.root);
}

// Decimal's own text becomes the kept digits, so 12.345 is written back as 12.345 and never passes
// through a double.
json number(const Decimal& amount) {
    if (amount.isNaN()) throw EncodingError("an amount is not a number");
    return keptNumber(amount.toStdString());
}

// Kept text is parsed back into a Decimal, and plain integer nodes go through Decimal::fromJSON. A
// double node, which can only come from a tree built in memory, is not accepted as an amount.
std::optional<Decimal> decimal(const json& value) {
    if (const auto* text = keptText(value)) {
        const auto parsed = Decimal::parse(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
        if (!parsed || parsed->isNaN()) return std::nullopt;
        return parsed;
    }
    if (value.is_number_integer() || value.is_number_unsigned()) return Decimal::fromJSON(value);
    return std::nullopt;
}

json instant(Instant at) { return json(at.since2001()); }

// Handles the forms an instant can take: kept text after parse, 64-bit integers when the stored
// seconds were whole, and a finite double straight from instant().
std::optional<Instant> toInstant(const json& value) {
    if (const auto* text = keptText(value)) {
        const auto seconds = textToDouble(*text);
        if (!seconds) return std::nullopt;
        return Instant::from2001(*seconds);
    }
    // The library's is_number_integer is also true for unsigned values. Checking unsigned first
    // reads such a value with its own type, so a large count is not misread as signed.
    if (value.is_number_unsigned()) return Instant::from2001(double(value.get<std::uint64_t>()));
    if (value.is_number_integer()) return Instant::from2001(double(value.get<std::int64_t>()));
    if (value.is_number_float() && std::isfinite(value.get<double>())) return Instant::from2001(value.get<double>());
    return std::nullopt;
}

std::optional<QByteArray> write(const json& value) {
    std::string out;
    if (!writeValue(value, out)) return std::nullopt;
    return QByteArray::fromStdString(out);
}

// Treats a null member like a missing one. On a non-object, find yields end(), so the result is
// null there too. The returned pointer points into `object`.
const json* member(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// Missing and null both throw keyNotFound. For example, {"asOf": null} fails as missing "asOf".
const json& requiredMember(const json& object, const char* key) {
    const json* value = member(object, key);
    if (!value) throw DecodingError(DecodingError::Kind::keyNotFound, std::string("missing \"") + key + "\"");
    return *value;
}

void requireObject(const json& value, const char* what) {
    if (!value.is_object())
        throw DecodingError(DecodingError::Kind::typeMismatch, std::string("\"") + what + "\" is not an object");
}

QString text(const json& value, const char* key) {
    if (!value.is_string())
        throw DecodingError(DecodingError::Kind::typeMismatch, std::string("\"") + key + "\" is not text");
    return QString::fromStdString(value.get<std::string>());
}

Instant instantValue(const json& value, const char* key) {
    const auto at = toInstant(value);
    if (!at) throw DecodingError(DecodingError::Kind::typeMismatch, std::string("\"") + key + "\" is not a date");
    return *at;
}

Decimal amountValue(const json& value, const char* key) {
    const auto amount = decimal(value);
    if (!amount)
        throw DecodingError(DecodingError::Kind::typeMismatch, std::string("\"") + key + "\" is not an amount");
    return *amount;
}

} // namespace RevenueJson
