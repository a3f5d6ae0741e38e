/*
 * Reads and writes JSON text with nlohmann's parser and writer, adding bounds and exact numbers.
 * parse drives BoundedReader through the SAX interface. It builds the tree the DOM reader would,
 * while counting values against maxValues and open containers against kMaxDepth. In exact mode, a
 * float whose written digits a double would change is kept as a tagged binary value. write uses
 * the library's dump unless such a value is present; then it walks the tree itself so those digits
 * come out as stored. endsEarly runs a second SAX pass that stores nothing, to tell text cut short
 * from text that is wrong.
 */
#include "base/JsonText.h"

#include <limits>
#include <stdexcept>
#include <vector>

#include "base/Decimal.h"
#include "base/ShownText.h"

namespace JsonText {

namespace {

using json = nlohmann::json;

// This subtype marks a binary value as an exact number. A binary value without it, or with another
// subtype, is not one.
constexpr std::uint64_t kExactSubtype = 0x6465; // "de"

// Builds the value as nlohmann's own DOM reader does, and stops at the first
// array or object that would nest deeper than the bound.
class BoundedReader : public nlohmann::json_sax<json> {
public:
    BoundedReader(json& root, Numbers numbers, std::size_t maxValues)
        : root_(root), numbers_(numbers), valuesLeft_(maxValues) {}

    QString error;
    bool tooMany = false;

    bool null() override { return put(nullptr); }
    bool boolean(bool v) override { return put(v); }
    bool number_integer(number_integer_t v) override { return put(v); }
    bool number_unsigned(number_unsigned_t v) override { return put(v); }
    bool number_float(number_float_t v, const string_t& text) override {
        // 0.10000000000000001 parses to the same double as 0.1, whose shortest text is 0.1. The
        // written value therefore differs and is kept as an exact number. Text beyond Decimal's
        // exponent range comes back NaN and stays a double.
        if (numbers_ == Numbers::exact) {
            const auto written = Decimal::parse(std::string_view(text));
            if (written && !written->isNaN() && Decimal::fromDouble(v) != *written)
                return put(exactNumber(written->toStdString()));
        }
        return put(v);
    }
    bool string(string_t& v) override { return put(std::move(v)); }
    bool binary(binary_t& v) override { return put(json::binary(std::move(v))); }
    bool start_object(std::size_t) override { return open(json::object()); }
    bool key(string_t& k) override {
        key_ = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        // "[json.exception.parse_error.101] parse error at line 1, ..." without the bracket.
        std::string what = e.what();
        // Only a leading bracketed tag followed by a space is removed; any other message is kept
        // whole.
        if (const auto end = what.find("] "); what.starts_with('[') && end != std::string::npos)
            what.erase(0, end + 2);
        // The message ends with the token read last, which can be the rest of the text.
        error = ShownText::cut(QString::fromStdString(what.substr(0, kMaxErrorBytes)), kMaxErrorCharacters);
        return false;
    }

private:
    static constexpr std::size_t kMaxErrorBytes = 1024;
    static constexpr qsizetype kMaxErrorCharacters = 200;

    // Whether one more value may be added.
    bool counted() {
        if (valuesLeft_ == 0) {
            tooMany = true;
            error = QStringLiteral("more values than this reader takes");
            return false;
        }
        --valuesLeft_;
        return true;
    }
    // Containers on the open path; each stays put while its children are added.
    json* add(json&& v) {
        if (open_.empty()) {
            // The first value becomes the root; when it is a container, later children go into it.
            root_ = std::move(v);
            return &root_;
        }
        // Only the innermost open container grows, so the pointers in open_ to the containers
        // around it do not move.
        json& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        // A repeated key overwrites the earlier value, so the last one wins.
        json& slot = parent[key_];
        slot = std::move(v);
        return &slot;
    }
    bool put(json v) {
        if (!counted()) return false;
        add(std::move(v));
        return true;
    }
    bool open(json&& container) {
        if (!counted()) return false;
        // This is checked after counting: with kMaxDepth containers open, one more fails the
        // parse.
        if (open_.size() >= static_cast<std::size_t>(kMaxDepth)) {
            error = QStringLiteral("nested deeper than %1 levels").arg(kMaxDepth);
            return false;
        }
        // The pointer returned by add is where this container's children go until close pops it.
        open_.push_back(add(std::move(container)));
        return true;
    }
    bool close() {
        // The parser reports an end only after a matching start, so open_ is not empty here.
        open_.pop_back();
        return true;
    }

    json& root_;
    Numbers numbers_;
    std::size_t valuesLeft_;
    std::vector<json*> open_;
    string_t key_;
};

// Whether v holds an exact number anywhere; throws for nesting past the bound.
// `depth`: the containers around v.
bool holdsExactNumber(const json& v, int depth) {
    if (!v.is_structured()) return exactNumberText(v).has_value();
    // Every element is visited even after a match. So a value nested past the bound throws here,
    // before write would fall back to dump.
    if (depth >= kMaxDepth) throw std::length_error("JSON value nested deeper than the limit");
    bool found = false;
    for (const auto& e : v) found = holdsExactNumber(e, depth + 1) || found;
    return found;
}

// `depth`: the containers around v.
void writeValue(const json& v, std::string& out, int depth) {
    // Only containers are refused at the bound; a scalar at that depth is still written.
    if (v.is_structured() && depth >= kMaxDepth) throw std::length_error("JSON value nested deeper than the limit");
    if (auto digits = exactNumberText(v)) {
        out += *digits;
    } else if (v.is_object()) {
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) out += ',';
            first = false;
            // Keys go through the library's string dump for quoting and escaping.
            out += json(it.key()).dump();
            out += ':';
            writeValue(it.value(), out, depth + 1);
        }
        out += '}';
    } else if (v.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& e : v) {
            if (!first) out += ',';
            first = false;
            writeValue(e, out, depth + 1);
        }
        out += ']';
    } else {
        out += v.dump();
    }
}

} // namespace

std::optional<json> parse(std::string_view text, std::size_t maxValues, bool* tooMany, QString* error,
                          Numbers numbers) {
    json root;
    BoundedReader reader(root, numbers, maxValues);
    const bool read = json::sax_parse(text.begin(), text.end(), &reader);
    // tooMany is reported on success too, as false.
    if (tooMany) *tooMany = reader.tooMany;
    if (!read) {
        if (error) *error = reader.error;
        return std::nullopt;
    }
    return root;
}

std::optional<json> parse(const QByteArray& bytes, std::size_t maxValues, bool* tooMany, QString* error,
                          Numbers numbers) {
    return parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), maxValues, tooMany,
                 error, numbers);
}

std::optional<json> parse(std::string_view text, QString* error, Numbers numbers) {
    return parse(text, std::numeric_limits<std::size_t>::max(), nullptr, error, numbers);
}

std::optional<json> parse(const QByteArray& bytes, QString* error, Numbers numbers) {
    return parse(bytes, std::numeric_limits<std::size_t>::max(), nullptr, error, numbers);
}

namespace {
// Keeps nothing: only where the text stops being JSON.
class Scanner : public nlohmann::json_sax<json> {
public:
    std::optional<std::size_t> errorAt;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
        errorAt = position;
        return false;
    }
};
} // namespace

bool endsEarly(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // Only texts that open an object or array count; a bare scalar or blank text gives false.
    if (first == std::string_view::npos || (text[first] != '{' && text[first] != '[')) return false;
    // For "[1," (3 bytes) the error comes at the end, reported at 4, so the text ends early. For
    // "[1,]" the error is at the bracket, position 4, which is not past 4.
    Scanner scanner;
    // The reader counts the end of the input as one more character read.
    return !json::sax_parse(text.begin(), text.end(), &scanner) && scanner.errorAt && *scanner.errorAt > text.size();
}

bool endsEarly(const QByteArray& bytes) {
    return endsEarly(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

std::string write(const json& value) {
    // The library's own writer is several times faster; it serves whenever
    // there is no exact number to print.
    if (!holdsExactNumber(value, 0)) return value.dump();
    std::string out;
    writeValue(value, out, 0);
    return out;
}

json exactNumber(const std::string& digits) {
    // The digits are the binary payload, tagged so that exactNumberText can tell them from other
    // binary values.
    return json::binary(json::binary_t::container_type(digits.begin(), digits.end()), kExactSubtype);
}

std::optional<std::string> exactNumberText(const json& value) {
    if (!value.is_binary()) return std::nullopt;
    const auto& bytes = value.get_binary();
    if (!bytes.has_subtype() || bytes.subtype() != kExactSubtype) return std::nullopt;
    return std::string(bytes.begin(), bytes.end());
}

} // namespace JsonText
