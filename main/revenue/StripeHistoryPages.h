#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>

// The list pages a Stripe revenue history reads: charges with their refunds
// embedded, and pages of refunds. Only the members below are read; every
// other member is passed over, yet the whole reply must still be JSON.
//
// A reply of the wrong shape throws DecodingError: a required member missing
// or null, a member of another JSON type, text that is not JSON or nests
// deeper than JsonText allows. Of a repeated key the last one counts.
namespace StripeHistoryPages {

struct Refund {
    QString id;
    std::int64_t created = 0;
    std::int64_t amount = 0;
    QString currency;
    QString status;
    std::optional<QString> charge; // missing or null gives none
};

template <typename Element> struct Page {
    QList<Element> data;
    bool hasMore = false;
};

struct Charge {
    QString id;
    std::int64_t created = 0;
    QString status;
    bool paid = false;
    bool captured = false;
    bool livemode = false;
    std::optional<std::int64_t> amount; // missing or null gives none
    std::int64_t amountCaptured = 0;
    std::int64_t amountRefunded = 0;
    QString currency;
    std::optional<Page<Refund>> refunds; // missing or null gives none
};

// Reads the pages of one history, one after another. It keeps its parsing
// buffers from page to page, so a read of many pages allocates them once;
// one reader serves one thread at a time.
class Reader {
public:
    Reader();
    ~Reader();
    Reader(Reader&&) noexcept;
    Reader& operator=(Reader&&) noexcept;

    Page<Charge> charges(const QByteArray& body);
    Page<Refund> refunds(const QByteArray& body);

private:
    struct Parser;
    std::unique_ptr<Parser> parser_;
};

} // namespace StripeHistoryPages
