#include "revenue/StripeHistoryPages.h"

#include <array>
#include <limits>
#include <string_view>

#include <simdjson.h>

#include "base/JsonText.h"
#include "revenue/RevenueReply.h"

// A page of a hundred charges is some 200 KB of which a few hundred bytes
// per charge are read. The pages are parsed by simdjson's validating document
// parser, which checks the whole text (structure, strings, escapes, numbers,
// UTF-8, nesting) in one pass without building a tree of values; the members
// read are then taken from its flat record. Text that parser refuses goes to
// the tree reader every other reply uses: it gives the same result for what
// simdjson cannot hold but JSON allows (integers beyond 64 bits, a byte order
// mark) and the usual DecodingError for everything else.

namespace StripeHistoryPages {

namespace {

using RevenueReply::json;
namespace dom = simdjson::dom;

// Larger replies, which the transport never hands over, go to the tree reader.
constexpr std::size_t kMaxParsedBytes = 8 * 1024 * 1024;

// The keys a record reads, in the order they are checked.
template <std::size_t N> class Names {
public:
    explicit constexpr Names(std::array<std::string_view, N> keys) : keys_(keys) {
        for (const std::string_view key : keys_) lengths_ |= std::uint64_t(1) << key.size();
    }
    // The index of `key`, or N for a key the record does not read.
    std::size_t find(std::string_view key) const {
        if (key.size() >= 64 || !((lengths_ >> key.size()) & 1)) return N;
        for (std::size_t i = 0; i < N; ++i)
            if (keys_[i] == key) return i;
        return N;
    }
    // Each key is a literal, so it ends in a NUL.
    const char* name(std::size_t i) const { return keys_[i].data(); }

private:
    std::array<std::string_view, N> keys_;
    std::uint64_t lengths_ = 0; // bit n set when some key is n bytes long (all are shorter than 64)
};

enum PageKey : std::size_t { pData, pHasMore };
constexpr Names<2> kPage({"data", "has_more"});

enum RefundKey : std::size_t { rId, rCreated, rAmount, rCurrency, rStatus, rCharge };
constexpr Names<6> kRefund({"id", "created", "amount", "currency", "status", "charge"});

enum ChargeKey : std::size_t {
    cId, cCreated, cStatus, cPaid, cCaptured, cLivemode, cAmount, cAmountCaptured, cAmountRefunded, cCurrency,
    cRefunds
};
constexpr Names<11> kCharge({"id", "created", "status", "paid", "captured", "livemode", "amount", "amount_captured",
                             "amount_refunded", "currency", "refunds"});

// The members of one object that a record reads, each none when missing or null.
template <typename Value, std::size_t N> struct Members {
    const Names<N>& names;
    std::array<std::optional<Value>, N> values{};

    const std::optional<Value>& optional(std::size_t i) const { return values[i]; }
    const Value& required(std::size_t i) const {
        if (!values[i]) RevenueReply::missing(names.name(i));
        return *values[i];
    }
};

// Values of the tree every other reply is read into.
struct Tree {
    using Value = const json*;

    // `key` and `type` name the value in the failure when it is not an object.
    template <std::size_t N>
    static Members<Value, N> members(Value v, const Names<N>& names, const char* key, const char* type) {
        if (!v->is_object()) RevenueReply::mismatch(key, type);
        Members<Value, N> m{names};
        for (std::size_t i = 0; i < N; ++i)
            if (const json* found = RevenueReply::optional(*v, names.name(i))) m.values[i] = found;
        return m;
    }
    static QString text(Value v, const char* key) { return RevenueReply::text(*v, key); }
    static std::int64_t integer(Value v, const char* key) { return RevenueReply::integer(*v, key); }
    static bool boolean(Value v, const char* key) { return RevenueReply::boolean(*v, key); }
    template <typename Each> static void elements(Value v, const char* key, Each each) {
        for (const json& element : RevenueReply::array(*v, key)) each(&element);
    }
};

// Values of simdjson's parsed document.
struct Tape {
    using Value = dom::element;

    template <std::size_t N>
    static Members<Value, N> members(Value v, const Names<N>& names, const char* key, const char* type) {
        dom::object object;
        if (v.get_object().get(object)) RevenueReply::mismatch(key, type);
        Members<Value, N> m{names};
        for (const dom::key_value_pair field : object) {
            const std::size_t i = names.find(field.key);
            if (i == N) continue;
            // A later repeat of the key replaces the earlier one, null included.
            if (field.value.is_null())
                m.values[i].reset();
            else
                m.values[i] = field.value;
        }
        return m;
    }
    static QString text(Value v, const char* key) {
        std::string_view s;
        if (v.get_string().get(s)) RevenueReply::mismatch(key, "text");
        return QString::fromUtf8(s.data(), qsizetype(s.size()));
    }
    static std::int64_t integer(Value v, const char* key) {
        if (v.type() == dom::element_type::INT64) return v.get_int64().value_unsafe();
        if (v.type() == dom::element_type::UINT64) {
            const std::uint64_t u = v.get_uint64().value_unsafe();
            if (u <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::int64_t(u);
        }
        RevenueReply::mismatch(key, "a 64-bit integer");
    }
    static bool boolean(Value v, const char* key) {
        bool b = false;
        if (v.get_bool().get(b)) RevenueReply::mismatch(key, "a boolean");
        return b;
    }
    template <typename Each> static void elements(Value v, const char* key, Each each) {
        dom::array array;
        if (v.get_array().get(array)) RevenueReply::mismatch(key, "an array");
        for (const dom::element element : array) each(element);
    }
};

// One list page; `key` and `type` name it when it is not an object.
template <typename B, typename Element, typename Read>
Page<Element> page(const typename B::Value& v, const char* key, const char* type, Read read) {
    const auto m = B::members(v, kPage, key, type);
    Page<Element> p;
    B::elements(m.required(pData), "data", [&](const typename B::Value& element) { p.data.append(read(element)); });
    p.hasMore = B::boolean(m.required(pHasMore), "has_more");
    return p;
}

template <typename B> Refund refund(const typename B::Value& v) {
    const auto m = B::members(v, kRefund, "data", "an object");
    Refund r{B::text(m.required(rId), "id"),         B::integer(m.required(rCreated), "created"),
             B::integer(m.required(rAmount), "amount"), B::text(m.required(rCurrency), "currency"),
             B::text(m.required(rStatus), "status"),  std::nullopt};
    if (const auto& charge = m.optional(rCharge)) r.charge = B::text(*charge, "charge");
    return r;
}

template <typename B> Charge charge(const typename B::Value& v) {
    const auto m = B::members(v, kCharge, "data", "an object");
    Charge c{B::text(m.required(cId), "id"),
             B::integer(m.required(cCreated), "created"),
             B::text(m.required(cStatus), "status"),
             B::boolean(m.required(cPaid), "paid"),
             B::boolean(m.required(cCaptured), "captured"),
             B::boolean(m.required(cLivemode), "livemode"),
             std::nullopt,
             B::integer(m.required(cAmountCaptured), "amount_captured"),
             B::integer(m.required(cAmountRefunded), "amount_refunded"),
             B::text(m.required(cCurrency), "currency"),
             std::nullopt};
    if (const auto& amount = m.optional(cAmount)) c.amount = B::integer(*amount, "amount");
    if (const auto& refunds = m.optional(cRefunds))
        c.refunds = page<B, Refund>(*refunds, "refunds", "an object", refund<B>);
    return c;
}

} // namespace

struct Reader::Parser {
    // The same nesting bound as the tree reader's: deeper text falls to it and is refused there.
    Parser()
        : parser(kMaxParsedBytes),
          ready(parser.allocate(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY, JsonText::kMaxDepth) == simdjson::SUCCESS) {}

    template <typename Element>
    Page<Element> read(const QByteArray& body, Element (*fromTape)(const dom::element&),
                       Element (*fromTree)(const Tree::Value&)) {
        dom::element root;
        if (ready && !parser.parse(body.constData(), std::size_t(body.size())).get(root))
            return page<Tape, Element>(root, "data", "in an object", fromTape);
        const json tree = RevenueReply::parse(body);
        return page<Tree, Element>(&tree, "data", "in an object", fromTree);
    }

    dom::parser parser;
    bool ready; // false when the bound could not be set: every page goes to the tree reader
};

Reader::Reader() : parser_(std::make_unique<Parser>()) {}
Reader::~Reader() = default;
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;

Page<Charge> Reader::charges(const QByteArray& body) { return parser_->read(body, charge<Tape>, charge<Tree>); }

Page<Refund> Reader::refunds(const QByteArray& body) { return parser_->read(body, refund<Tape>, refund<Tree>); }

} // namespace StripeHistoryPages
