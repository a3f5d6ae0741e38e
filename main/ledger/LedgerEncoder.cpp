#include "ledger/LedgerEncoder.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>

namespace {

using json = nlohmann::json;

std::string stringText(const QString& s) {
    return json(s.toStdString()).dump();
}

std::string saleText(const LedgerSale& sale) {
    return sale.toJson().dump();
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

} // namespace

template <typename T>
template <typename Encode>
void LedgerEncoder::List<T>::append(QByteArray& out, const QByteArray& previous, const QList<T>& list,
                                    Encode encode) {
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
        rebuild(out, previous, list, from, encode);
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
        const std::string text = encode(list[i]);
        pieces_.push_back(Piece{list[i], out.size(), static_cast<qsizetype>(text.size())});
        out.append(text.data(), static_cast<qsizetype>(text.size()));
    }
    out.append(']');
}

template <typename T>
template <typename Encode>
void LedgerEncoder::List<T>::rebuild(QByteArray& out, const QByteArray& previous, const QList<T>& list,
                                     std::size_t from, Encode encode) {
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
            const std::string text = encode(list[i]);
            next.push_back(Piece{list[i], out.size(), static_cast<qsizetype>(text.size())});
            out.append(text.data(), static_cast<qsizetype>(text.size()));
        }
    }
    flush();
    out.append(']');
    pieces_ = std::move(next);
}

QByteArray LedgerEncoder::encode(const LedgerState& state) {
    LedgerState frame = state;
    frame.sales = {};
    frame.seen = {};
    if (frame.businessMilestones) frame.businessMilestones.emplace();

    QByteArray out;
    out.reserve(last_.size() + 4096);
    std::vector<Hole> holes{
        {R"("sales":[])", [&](QByteArray& o) { sales_.append(o, last_, state.sales, saleText); }},
        {R"("seen":[])", [&](QByteArray& o) { seen_.append(o, last_, state.seen, stringText); }}};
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
        out.append(stringText(it.key()));
        out.append(':');
        Business business = businesses_.take(it.key());
        BusinessMilestoneProgress progressFrame = it.value();
        progressFrame.seen = {};
        splice(out, progressFrame.toJson().dump(),
               {{R"("seen":[])", [&](QByteArray& o) { business.seen.append(o, last_, it.value().seen, stringText); }}});
        kept.insert(it.key(), std::move(business));
    }
    out.append('}');
    businesses_ = std::move(kept);
}

void LedgerEncoder::clear() {
    sales_ = {};
    seen_ = {};
    businesses_.clear();
    last_.clear();
}
