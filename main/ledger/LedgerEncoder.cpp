#include "ledger/LedgerEncoder.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>

namespace {

using json = nlohmann::json;

// The texts of single values, exactly as toJson().dump() writes them, straight
// into the document: building a JSON value first costs several times more.

// A JSON string. Texts of printable ASCII (nearly all of them: identifiers,
// currency codes) are copied as they are; anything else is written by the JSON
// library itself.
void appendString(QByteArray& out, const QString& s) {
    const QChar* chars = s.constData();
    const qsizetype n = s.size();
    qsizetype plain = 0;
    while (plain < n) {
        const char16_t c = chars[plain].unicode();
        if (c < 0x20 || c >= 0x80 || c == u'"' || c == u'\\') break;
        ++plain;
    }
    if (plain < n) {
        const std::string text = json(s.toStdString()).dump();
        out.append(text.data(), static_cast<qsizetype>(text.size()));
        return;
    }
    const qsizetype at = out.size();
    out.resize(at + n + 2);
    char* d = out.data() + at;
    *d++ = '"';
    for (qsizetype i = 0; i < n; ++i) *d++ = static_cast<char>(chars[i].unicode());
    *d = '"';
}

// A stored real: the library's own shortest form, which its dump writes.
void appendReal(QByteArray& out, double v) {
    if (!std::isfinite(v)) throw LedgerEncodingError("a ledger amount is not a finite number");
    std::array<char, 64> buffer;
    const char* end = nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), v);
    out.append(buffer.data(), static_cast<qsizetype>(end - buffer.data()));
}

void appendInteger(QByteArray& out, qint64 v) {
    std::array<char, 24> buffer;
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), v).ptr;
    out.append(buffer.data(), static_cast<qsizetype>(end - buffer.data()));
}

// LedgerSale::toJson() as dumped: its keys in the order the JSON object sorts them.
void appendSale(QByteArray& out, const LedgerSale& sale) {
    out.append(sale.aggregate ? R"({"aggregate":true,"amount":)" : R"({"aggregate":false,"amount":)");
    appendReal(out, sale.amount);
    out.append(R"(,"at":)");
    appendReal(out, sale.at.since2001());
    out.append(R"(,"count":)");
    appendInteger(out, sale.count);
    out.append(R"(,"currency":)");
    appendString(out, sale.currency);
    out.append(R"(,"id":)");
    appendString(out, sale.id);
    out.append(R"(,"source":)");
    appendString(out, sale.source);
    if (sale.sourceProjectID) {
        out.append(R"(,"sourceProjectID":)");
        appendString(out, *sale.sourceProjectID);
    }
    if (sale.who) {
        out.append(R"(,"who":)");
        appendString(out, *sale.who);
    }
    out.append('}');
}

// One list left empty in a frame, with what writes it in full: the frame is
// the document's own encoding, so keys, their order and every small value
// come out exactly as toJson() writes them.
struct Hole {
    std::string_view marker; // for instance "seen":[] as the frame holds it
    std::function<void(QByteArray&)> fill;
};

// Writes the frame with each hole's empty list or dictionary replaced by its
// full text. An empty one can stand only where a hole is: the other lists of
// these frames hold texts, their other dictionaries hold numbers or day
// records, and no value in them is an empty list or dictionary under these keys.
void splice(QByteArray& out, const std::string& frame, std::vector<Hole> holes) {
    std::vector<std::pair<std::size_t, const Hole*>> at;
    for (const Hole& h : holes) at.emplace_back(frame.find(h.marker), &h);
    std::sort(at.begin(), at.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::size_t from = 0;
    for (const auto& [pos, hole] : at) {
        if (pos == std::string::npos) throw LedgerEncodingError("the ledger frame lacks a list");
        const std::size_t open = pos + hole->marker.size() - 2; // where "[]" or "{}" begins
        out.append(frame.data() + from, static_cast<qsizetype>(open - from));
        hole->fill(out);
        from = open + 2;
    }
    out.append(frame.data() + from, static_cast<qsizetype>(frame.size() - from));
}

// Equality that first asks whether two texts share their characters: the
// kept values share them with the document's own until either is changed,
// and a change gives the changed one characters of its own.
bool same(const QString& a, const QString& b) {
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}
bool same(const std::optional<QString>& a, const std::optional<QString>& b) {
    return a.has_value() == b.has_value() && (!a || same(*a, *b));
}
bool same(const LedgerSale& a, const LedgerSale& b) {
    // Every field of a sale is compared: one added must be added here.
    static_assert(sizeof(LedgerSale) == 3 * sizeof(QString) + 2 * sizeof(std::optional<QString>) +
                                           sizeof(Instant) + sizeof(double) + sizeof(qint64) +
                                           alignof(qint64)); // the flag, padded

    return same(a.id, b.id) && a.at == b.at && a.amount == b.amount && same(a.currency, b.currency) &&
           same(a.who, b.who) && same(a.source, b.source) && a.count == b.count &&
           a.aggregate == b.aggregate && same(a.sourceProjectID, b.sourceProjectID);
}

// Where the values of a stored document lie, for adopt(). Only the compact
// form the encoder writes is followed (no white space between tokens); in any
// other the answer is "not found", and the lists are then encoded afresh.
struct Span {
    qsizetype at = 0;
    qsizetype size = 0;
};

// The end of the value that starts at `at`, or -1.
qsizetype valueEnd(QByteArrayView text, qsizetype at) {
    const qsizetype n = text.size();
    if (at >= n) return -1;
    qsizetype depth = 0;
    qsizetype i = at;
    do {
        const char c = text[i];
        if (c == '"') {
            // To the closing quote: the next one not escaped.
            const char* data = text.data();
            for (++i;;) {
                const void* quote = std::memchr(data + i, '"', static_cast<std::size_t>(n - i));
                if (!quote) return -1;
                const qsizetype q = static_cast<const char*>(quote) - data;
                qsizetype backslashes = 0;
                while (q - backslashes > i && data[q - backslashes - 1] == '\\') ++backslashes;
                i = q + 1;
                if (backslashes % 2 == 0) break;
            }
        } else if (c == '{' || c == '[') {
            ++depth;
            ++i;
        } else if (c == '}' || c == ']') {
            if (--depth < 0) return -1;
            ++i;
        } else if (depth > 0) {
            ++i;
        } else {
            while (i < n && text[i] != ',' && text[i] != '}' && text[i] != ']') ++i;
        }
    } while (depth > 0 && i < n);
    return depth == 0 && i > at ? i : -1;
}

using Members = std::vector<std::pair<Span, Span>>;

// The members of the object at `container` (key, value); nothing when it is
// not one or not compact.
std::optional<Members> members(QByteArrayView text, Span container) {
    Members out;
    const qsizetype end = container.at + container.size - 1;
    if (container.size < 2 || text[container.at] != '{' || text[end] != '}') return std::nullopt;
    for (qsizetype i = container.at + 1; i < end;) {
        const qsizetype keyTo = valueEnd(text, i);
        if (keyTo < 0 || keyTo >= end || text[i] != '"' || text[keyTo] != ':') return std::nullopt;
        const qsizetype valueTo = valueEnd(text, keyTo + 1);
        if (valueTo < 0 || valueTo > end) return std::nullopt;
        out.emplace_back(Span{i, keyTo - i}, Span{keyTo + 1, valueTo - keyTo - 1});
        i = valueTo;
        if (i < end && text[i++] != ',') return std::nullopt;
        if (i == end && text[i - 1] == ',') return std::nullopt;
    }
    return out;
}

// The value of the member whose key, as written, is `key`.
std::optional<Span> member(QByteArrayView text, const std::optional<Members>& all, std::string_view key) {
    if (all)
        for (const auto& [k, v] : *all)
            if (text.sliced(k.at, k.size) == QByteArrayView(key.data(), static_cast<qsizetype>(key.size()))) return v;
    return std::nullopt;
}

} // namespace

template <typename T>
template <typename Write>
void LedgerEncoder::List<T>::append(QByteArray& out, const QByteArray& previous, const QList<T>& list,
                                    Write write) {
    // Where the list's first element sits among the kept ones: recording
    // drops the oldest entries and appends new ones, so the rest follows on.
    std::size_t from = 0;
    if (!list.isEmpty())
        while (from < pieces_.size() && !same(pieces_[from].value, list.first())) ++from;
    std::size_t kept = 0;
    while (from + kept < pieces_.size() && kept < static_cast<std::size_t>(list.size()) &&
           same(pieces_[from + kept].value, list[static_cast<qsizetype>(kept)]))
        ++kept;
    if (from + kept < pieces_.size()) {
        rebuild(out, previous, list, from, write);
        return;
    }
    // Every kept element from `from` on is still there, in order, and the
    // list only adds elements after them: their text is copied in one piece.
    out.append('[');
    pieces_.erase(pieces_.begin(), pieces_.begin() + static_cast<std::ptrdiff_t>(from));
    if (!pieces_.empty()) {
        const qsizetype begin = pieces_.front().at;
        const qsizetype end = pieces_.back().at + pieces_.back().size;
        const qsizetype shift = out.size() - begin;
        out.append(previous.constData() + begin, end - begin);
        for (Piece& p : pieces_) p.at += shift;
    }
    for (qsizetype i = static_cast<qsizetype>(kept); i < list.size(); ++i) {
        if (i > 0) out.append(',');
        const qsizetype at = out.size();
        write(out, list[i]);
        pieces_.push_back(Piece{list[i], at, out.size() - at});
    }
    out.append(']');
}

template <typename T>
template <typename Write>
void LedgerEncoder::List<T>::rebuild(QByteArray& out, const QByteArray& previous, const QList<T>& list,
                                     std::size_t from, Write write) {
    // Element by element: a kept text is reused only for an equal value, so a
    // wrong guess of where the list starts costs time, never a wrong text.
    // Kept texts that follow each other are copied together.
    std::deque<Piece> next;
    qsizetype runFrom = -1; // the bytes of `previous` not copied yet
    qsizetype runTo = -1;
    const auto flush = [&] {
        if (runFrom >= 0) out.append(previous.constData() + runFrom, runTo - runFrom);
        runFrom = -1;
    };
    out.append('[');
    for (qsizetype i = 0; i < list.size(); ++i) {
        const std::size_t k = from + static_cast<std::size_t>(i);
        const bool reuse = k < pieces_.size() && same(pieces_[k].value, list[i]);
        if (reuse && runFrom >= 0) {
            // The previous element was kept too: the comma between them is in the run.
            next.push_back(Piece{list[i], out.size() + (pieces_[k].at - runFrom), pieces_[k].size});
            runTo = pieces_[k].at + pieces_[k].size;
            continue;
        }
        flush();
        if (i > 0) out.append(',');
        if (reuse) {
            runFrom = pieces_[k].at;
            runTo = runFrom + pieces_[k].size;
            next.push_back(Piece{list[i], out.size(), pieces_[k].size});
        } else {
            const qsizetype at = out.size();
            write(out, list[i]);
            next.push_back(Piece{list[i], at, out.size() - at});
        }
    }
    flush();
    out.append(']');
    pieces_ = std::move(next);
}

template <typename T>
template <typename Array, typename Write>
void LedgerEncoder::List<T>::adopt(const QByteArray& text, const Array& array, const QList<T>& list, Write write) {
    pieces_.clear();
    if (!array || array->size < 2 || text[array->at] != '[') return;
    // Element by element from the first, as long as each text is what writing
    // its element gives and a comma or the list's end follows it: the texts
    // kept then follow each other as the writer puts them.
    const qsizetype end = array->at + array->size - 1;
    QByteArray written;
    for (qsizetype i = 0, at = array->at + 1; i < list.size() && at < end; ++i) {
        written.resize(0); // keeps its room
        try {
            write(written, list[i]);
        } catch (const LedgerEncodingError&) {
            return;
        }
        const qsizetype size = written.size();
        if (at + size > end || QByteArrayView(text).sliced(at, size) != QByteArrayView(written)) return;
        if (at + size < end && text[at + size] != ',') return;
        pieces_.push_back(Piece{list[i], at, size});
        at += size + 1;
    }
}

QByteArray LedgerEncoder::encode(const LedgerState& state) {
    LedgerState frame = state;
    frame.sales = {};
    frame.seen = {};
    if (frame.businessMilestones) frame.businessMilestones.emplace();

    QByteArray out;
    out.reserve(last_.size() + 4096);
    std::vector<Hole> holes{
        {R"("sales":[])", [&](QByteArray& o) { sales_.append(o, last_, state.sales, appendSale); }},
        {R"("seen":[])", [&](QByteArray& o) { seen_.append(o, last_, state.seen, appendString); }}};
    if (state.businessMilestones) {
        holes.push_back({R"("businessMilestones":{})", [&](QByteArray& o) { appendBusinesses(o, state); }});
    } else {
        businesses_.clear();
    }
    try {
        splice(out, frame.toJson().dump(), std::move(holes));
    } catch (...) {
        clear(); // kept pieces may point into this unfinished text
        throw;
    }
    last_ = out;
    return out;
}

void LedgerEncoder::appendBusinesses(QByteArray& out, const LedgerState& state) {
    QMap<QString, Business> kept;
    out.append('{');
    bool first = true;
    // QMap iterates its keys in order, as the JSON object writes them.
    for (auto it = state.businessMilestones->cbegin(); it != state.businessMilestones->cend(); ++it) {
        if (!first) out.append(',');
        first = false;
        appendString(out, it.key());
        out.append(':');
        Business business = businesses_.take(it.key());
        BusinessMilestoneProgress progressFrame = it.value();
        progressFrame.seen = {};
        splice(out, progressFrame.toJson().dump(),
               {{R"("seen":[])", [&](QByteArray& o) { business.seen.append(o, last_, it.value().seen, appendString); }}});
        kept.insert(it.key(), std::move(business));
    }
    out.append('}');
    businesses_ = std::move(kept);
}

void LedgerEncoder::adopt(const QByteArray& stored, const LedgerState& state) {
    clear();
    last_ = stored;
    const auto top = members(stored, Span{0, stored.size()});
    sales_.adopt(stored, member(stored, top, R"("sales")"), state.sales, appendSale);
    seen_.adopt(stored, member(stored, top, R"("seen")"), state.seen, appendString);
    if (!state.businessMilestones) return;
    const auto progress = member(stored, top, R"("businessMilestones")");
    const auto businesses = progress ? members(stored, *progress) : std::nullopt;
    if (!businesses) return;
    for (const auto& [key, value] : *businesses) {
        // Whatever business a key names, its identifiers are kept only where
        // their texts are its own.
        const auto it = state.businessMilestones->constFind(
            QString::fromUtf8(QByteArrayView(stored).sliced(key.at + 1, key.size - 2)));
        if (it == state.businessMilestones->cend()) continue;
        businesses_[it.key()].seen.adopt(stored, member(stored, members(stored, value), R"("seen")"),
                                         it.value().seen, appendString);
    }
}

qsizetype LedgerEncoder::keptTexts() const {
    qsizetype n = sales_.size() + seen_.size();
    for (const Business& b : businesses_) n += b.seen.size();
    return n;
}

void LedgerEncoder::clear() {
    sales_ = {};
    seen_ = {};
    businesses_.clear();
    last_.clear();
}
