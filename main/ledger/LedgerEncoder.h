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
    // Forgets the kept texts (the next encoding encodes everything).
    void clear();

    // The text of a list whose elements are encoded one by one. Each element
    // is kept with where its text lies in the last document, so the elements
    // that follow on from there are copied from it in one piece.
    template <typename T> class List {
    public:
        template <typename Encode>
        void append(QByteArray& out, const QByteArray& previous, const QList<T>& list, Encode encode);

    private:
        struct Piece {
            T value;
            qsizetype at = 0;
            qsizetype size = 0;
        };
        template <typename Encode>
        void rebuild(QByteArray& out, const QByteArray& previous, const QList<T>& list, std::size_t from,
                     Encode encode);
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
