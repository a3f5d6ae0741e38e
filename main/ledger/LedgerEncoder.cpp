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

} // namespace

template <typename T>
template <typename Encode>
void LedgerEncoder::List<T>::append(QByteArray& out, const QList<T>& list, Encode encode) {
    // Where the list's first element sits among the kept texts: recording
    // drops the oldest entries and appends new ones, so the rest follows on.
    std::size_t from = 0;
    if (!list.isEmpty())
        while (from < pieces_.size() && !(pieces_[from].value == list.first())) ++from;
    std::vector<Piece> next;
    next.reserve(static_cast<std::size_t>(list.size()));
    out.append('[');
    try {
        for (qsizetype i = 0; i < list.size(); ++i) {
            const std::size_t k = from + static_cast<std::size_t>(i);
            // A text is reused only for an equal value, so a wrong guess of
            // where the list starts costs time, never a wrong text.
            if (k < pieces_.size() && pieces_[k].value == list[i])
                next.push_back(std::move(pieces_[k]));
            else
                next.push_back(Piece{list[i], encode(list[i])});
            if (i > 0) out.append(',');
            out.append(next.back().text.data(), static_cast<qsizetype>(next.back().text.size()));
        }
    } catch (...) {
        pieces_.clear(); // some texts were moved out already
        throw;
    }
    out.append(']');
    pieces_ = std::move(next);
}

QByteArray LedgerEncoder::encode(const LedgerState& state) {
    LedgerState frame = state;
    frame.sales.clear();
    frame.seen.clear();
    if (frame.businessMilestones) frame.businessMilestones->clear();

    QByteArray out;
    out.reserve(lastSize_ + 4096);
    std::vector<Hole> holes{
        {R"("sales":[])", [&](QByteArray& o) { sales_.append(o, state.sales, saleText); }},
        {R"("seen":[])", [&](QByteArray& o) { seen_.append(o, state.seen, stringText); }}};
    if (state.businessMilestones) {
        holes.push_back({R"("businessMilestones":{})", [&](QByteArray& o) { appendBusinesses(o, state); }});
    } else {
        businesses_.clear();
    }
    splice(out, frame.toJson().dump(), std::move(holes));
    lastSize_ = out.size();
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
        progressFrame.seen.clear();
        splice(out, progressFrame.toJson().dump(),
               {{R"("seen":[])", [&](QByteArray& o) { business.seen.append(o, it.value().seen, stringText); }}});
        kept.insert(it.key(), std::move(business));
    }
    out.append('}');
    businesses_ = std::move(kept);
}

void LedgerEncoder::clear() {
    sales_ = {};
    seen_ = {};
    businesses_.clear();
    lastSize_ = 0;
}
