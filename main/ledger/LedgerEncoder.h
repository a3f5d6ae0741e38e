#pragma once

#include <deque>
#include <string>

#include <QtGlobal>

#include <QByteArray>
#include <QMap>
#include <QString>

#include "ledger/LedgerRecords.h"

// Encodes ledger documents into exactly the text of LedgerState::toJson().dump(),
// keeping the text of every stored sale and remembered identifier from the
// previous encoding. A document that changed by a few sales and identifiers at
// either end (what recording a sale does: the newest are appended, the oldest
// dropped) costs encoding those few and copying the rest, not encoding the
// whole ledger again. Anything else still comes out right: an element the
// previous encoding did not hold is encoded afresh.
// Throws LedgerEncodingError, as toJson() does, for an amount that is not a
// finite number.
class LedgerEncoder {
public:
    QByteArray encode(const LedgerState& state);
    // Takes `stored`, the text `state` was decoded from, as the last encoding:
    // each sale and identifier whose text there is exactly what encoding it
    // writes is kept, so that the next encoding of a document changed at its
    // ends copies them as it would copy its own (a document written by the
    // encoder is kept whole). What differs, or a text not in the encoder's
    // compact form, is encoded afresh; the result is the same either way.
    void adopt(const QByteArray& stored, const LedgerState& state);
    // How many element texts (sales and identifiers) are kept for the next encoding.
    qsizetype keptTexts() const;
    // Forgets the kept texts (the next encoding encodes everything).
    void clear();

    // The text of a list whose elements are encoded one by one. Each element
    // is kept with where its text lies in the last document, so the elements
    // that follow on from there are copied from it in one piece.
    template <typename T> class List {
    public:
        template <typename Write>
        void append(QByteArray& out, const QByteArray& previous, const QList<T>& list, Write write);
        // Keeps the elements of `list` whose texts are the elements of the
        // array `array` (where it lies in `text`, if found), from the first
        // on, as long as each is what `write` writes.
        template <typename Array, typename Write>
        void adopt(const QByteArray& text, const Array& array, const QList<T>& list, Write write);
        qsizetype size() const { return static_cast<qsizetype>(pieces_.size()); }

    private:
        struct Piece {
            T value;
            qsizetype at = 0;
            qsizetype size = 0;
        };
        template <typename Write>
        void rebuild(QByteArray& out, const QByteArray& previous, const QList<T>& list, std::size_t from,
                     Write write);
        std::deque<Piece> pieces_;
    };

private:
    struct Business {
        List<QString> seen;
    };
    void appendBusinesses(QByteArray& out, const LedgerState& state);

    List<LedgerSale> sales_;
    List<QString> seen_;
    QMap<QString, Business> businesses_;
    // The last document encoded, which the kept pieces point into.
    QByteArray last_;
};
