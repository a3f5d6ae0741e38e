/*
 * Builds past daily MRR from a Stripe account's paid live invoices. load() pages through the
 * invoices of the window plus a lookback, and fetches an invoice's remaining lines when its
 * embedded page is partial. value() turns each licensed recurring subscription line into a monthly
 * rate over its billing period. daySums() then adds, per currency, the rates active at each day's
 * end. When the invoice page cap is reached, only the days the read surely covers are kept, and
 * `from` names the first of them.
 */
#include "money/StripeMRRBackfill.h"

#include <cmath>
#include <algorithm>
#include <limits>
#include <map>
#include <vector>

#include <QRegularExpression>
#include <QSet>

#include <nlohmann/json.hpp>

#include "money/MoneyCardMath.h"
#include "money/PastMRRRequest.h"
#include "net/JsonRequest.h"
#include "revenue/RevenueHistoryError.h"
#include "revenue/RevenueMoney.h"

namespace {

using json = nlohmann::json;
using Query = PastMRRRequest::Query;

// Every failure here is invalidData carrying a user-facing sentence.
RevenueHistoryError failure(const char* sentence) { return RevenueHistoryError::invalidData(QString::fromUtf8(sentence)); }

[[noreturn]] void incomplete() { throw failure("Stripe past MRR: Incomplete invoice data. Past MRR was not saved."); }
[[noreturn]] void tooPrecise() { throw failure("Stripe past MRR: Amount exceeds supported precision."); }

using namespace PastMRRReply;
using PastMRRReply::optional;

std::optional<std::int64_t> optionalInteger(const json& o, const char* key) {
    const json* v = optional(o, key);
    return v ? std::optional(integer(*v)) : std::nullopt;
}
std::optional<QString> optionalText(const json& o, const char* key) {
    const json* v = optional(o, key);
    return v ? std::optional(text(*v)) : std::nullopt;
}

// These mirror the reply's fields; decodeLine and decodeInvoice fill them and throw Malformed when
// a required field is missing, null or of the wrong type.
struct Recurrence {
    QString interval;
    std::int64_t count = 0;
    QString usageType;
};
struct Price {
    std::optional<std::int64_t> unitAmount;
    std::optional<QString> unitAmountDecimal;
    std::optional<Recurrence> recurring;
};
struct Line {
    QString id;
    std::int64_t amount = 0;
    std::optional<std::int64_t> amountExcludingTax;
    QString currency;
    std::optional<std::int64_t> quantity;
    bool proration = false;
    QString type;
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::optional<Price> price;
    QList<std::int64_t> discounts;
};
template <typename T> struct Page {
    QList<T> data;
    bool hasMore = false;
};
struct Invoice {
    QString id;
    std::int64_t created = 0;
    QString status;
    bool livemode = false;
    std::optional<QString> subscription;
    Page<Line> lines;
};

// discount_amounts, when present, must be an array of objects, each with an integer amount;
// value() later subtracts these from the line.
Line decodeLine(const json& o) {
    Line line;
    line.id = text(required(o, "id"));
    line.amount = integer(required(o, "amount"));
    line.amountExcludingTax = optionalInteger(o, "amount_excluding_tax");
    line.currency = text(required(o, "currency"));
    line.quantity = optionalInteger(o, "quantity");
    line.proration = boolean(required(o, "proration"));
    line.type = text(required(o, "type"));
    const json& period = required(o, "period");
    line.start = integer(required(period, "start"));
    line.end = integer(required(period, "end"));
    if (const json* p = optional(o, "price")) {
        Price price;
        price.unitAmount = optionalInteger(*p, "unit_amount");
        price.unitAmountDecimal = optionalText(*p, "unit_amount_decimal");
        if (const json* r = optional(*p, "recurring"))
            price.recurring = Recurrence{text(required(*r, "interval")), integer(required(*r, "interval_count")),
                                         text(required(*r, "usage_type"))};
        line.price = price;
    }
    if (const json* discounts = optional(o, "discount_amounts"))
        for (const json& d : array(*discounts)) line.discounts.append(integer(required(d, "amount")));
    return line;
}

// The invoice list and an invoice's embedded lines share this shape: a data array and a has_more
// flag.
template <typename T, typename Decode> Page<T> decodePage(const json& o, Decode decode) {
    Page<T> page;
    for (const json& element : array(required(o, "data"))) page.data.append(decode(element));
    page.hasMore = boolean(required(o, "has_more"));
    return page;
}

Invoice decodeInvoice(const json& o) {
    Invoice invoice;
    invoice.id = text(required(o, "id"));
    invoice.created = integer(required(o, "created"));
    invoice.status = text(required(o, "status"));
    invoice.livemode = boolean(required(o, "livemode"));
    invoice.subscription = optionalText(o, "subscription");
    // The embedded lines are only a first page; load() fetches the rest when hasMore is set.
    invoice.lines = decodePage<Line>(required(o, "lines"), decodeLine);
    return invoice;
}

// The page in a reply body; a reply of another shape is incomplete data.
template <typename T, typename Decode> Page<T> readPage(const QByteArray& body, Decode decode) {
    // Only Malformed becomes the incomplete sentence, and since incomplete() never returns, no
    // value is needed after the handler.
    try {
        return decodePage<T>(PastMRRReply::parse(body), decode);
    } catch (const Malformed&) {
        incomplete();
    }
}

// One recurring line as a rate.
struct Interval {
    std::int64_t start = 0;
    std::int64_t end = 0;
    QString currency;
    Decimal monthly;
};

// Sums of 64-bit amounts that cannot overflow with real replies; an orderly
// failure when they would.
std::int64_t checkedSum(__int128 value) {
    // Callers add in __int128, so an amount minus many discounts stays exact until this single
    // range check.
    if (value > std::numeric_limits<std::int64_t>::max() || value < std::numeric_limits<std::int64_t>::min())
        tooPrecise();
    return std::int64_t(value);
}

// Lines that are not subscription lines, have no recurring price, or are metered give none and are
// skipped. A licensed line with an empty id, an empty or reversed period, or an interval count
// below 1 fails the whole read.
std::optional<Interval> value(const Line& line) {
    if (line.type != QStringLiteral("subscription") || !line.price || !line.price->recurring) return std::nullopt;
    const Recurrence& recurrence = *line.price->recurring;
    if (recurrence.usageType != QStringLiteral("licensed")) return std::nullopt;
    if (line.id.isEmpty() || line.start >= line.end || recurrence.count < 1)
        throw failure("Stripe past MRR: Invalid invoice line.");
    // Upper-casing lets "usd" and "USD" lines share one currency in daySums().
    const QString currency = line.currency.toUpper();

    // The rate is amount × multiplier ÷ divisor. 120 a year with count 1 gives 120 ÷ 12 = 10 a
    // month. 7 every 2 weeks gives 7 × 52 ÷ 24, about 15.17. 30 every 3 months gives 10.
    const Decimal count(recurrence.count);
    Decimal multiplier(1);
    Decimal divisor;
    if (recurrence.interval == QStringLiteral("month")) {
        divisor = count;
    } else if (recurrence.interval == QStringLiteral("year")) {
        divisor = count * Decimal(12);
    } else if (recurrence.interval == QStringLiteral("week")) {
        multiplier = Decimal(52);
        divisor = count * Decimal(12);
    } else if (recurrence.interval == QStringLiteral("day")) {
        multiplier = Decimal(365);
        divisor = count * Decimal(12);
    } else {
        throw failure("Stripe past MRR: Unknown billing interval.");
    }

    Decimal amount;
    // An ordinary line takes its amount excluding tax when given, else its amount, minus every
    // discount, converted through RevenueMoney::major for its currency.
    if (!line.proration) {
        __int128 net = line.amountExcludingTax.value_or(line.amount);
        for (std::int64_t discount : line.discounts) net -= discount;
        amount = RevenueMoney::major(checkedSum(net), currency);
    } else {
        // A proration is valued at the price's full rate, not the prorated amount.
        const Price& price = *line.price;
        Decimal unit;
        // The decimal price must be plain digits with an optional fraction, such as "1250.5"; a
        // price with neither a decimal nor an integer amount gives none, and the line is skipped.
        if (price.unitAmountDecimal) {
            static const QRegularExpression form(QStringLiteral("^[0-9]+(?:\\.[0-9]+)?$"));
            const auto parsed = Decimal::parse(*price.unitAmountDecimal);
            if (!form.match(*price.unitAmountDecimal).hasMatch() || !parsed || parsed->isNaN())
                throw failure("Stripe past MRR: Invalid decimal price.");
            unit = *parsed;
        } else if (price.unitAmount) {
            unit = Decimal(*price.unitAmount);
        } else {
            return std::nullopt;
        }
        // Scaled by RevenueMoney::major(1, currency), the same conversion the ordinary branch
        // applies to its integer amount.
        amount = unit * Decimal(line.quantity.value_or(1)) * RevenueMoney::major(1, currency);
        if (line.amount < 0) amount = -amount; // a credit for time not used
    }
    // A NaN amount or rate ends the read with the precision failure.
    if (amount.isNaN()) tooPrecise();
    const Decimal monthly = amount * multiplier / divisor;
    if (monthly.isNaN()) tooPrecise();
    return Interval{line.start, line.end, currency, monthly};
}

// "in_" and Stripe's id characters only: the one form spliced into a path.
bool isInvoiceID(const QString& id) {
    // Checked before pathSegment(), so only in_ followed by 1 to 252 letters, digits or
    // underscores becomes part of the lines path.
    static const QRegularExpression form(QStringLiteral("^in_[A-Za-z0-9_]{1,252}$"));
    return form.match(id).hasMatch();
}

const QString kRefusedBase = QStringLiteral("Stripe past MRR: The Stripe address must use https. Past MRR was not read.");

} // namespace

// The request function and the cancel token serve every read made through this object.
StripeMRRBackfill::StripeMRRBackfill(RevenueHTTP::Request request, CancelToken cancel)
    : request_(std::move(request)), cancel_(std::move(cancel)) {}

namespace {

// One page of a list: the request, the 403 sentence, the cancel checks.
QCoro::Task<QByteArray> getPage(RevenueHTTP::Request request, CancelToken cancel, QUrl base, QString path, Query query,
                          RevenueKey key) {
    // The cancel check comes before the URL is built, so a cancelled read sends nothing; the
    // Stripe-Version header pins the API version whose replies this file decodes.
    PastMRRRequest::checkCancelled(cancel);
    const QUrl url = PastMRRRequest::url(base, path, query, kRefusedBase);
    const QList<QPair<QByteArray, QByteArray>> headers = {{"Stripe-Version", "2024-06-20"}};
    const QNetworkRequest prepared = PastMRRRequest::get(url, key, headers);
    const QString forbidden = QStringLiteral("Stripe past MRR: This key needs Invoices Read permission for past MRR.");
    co_return co_await PastMRRRequest::send(request, prepared, cancel, forbidden);
}

// Starts again from the invoice's first line page, so its result replaces the embedded lines
// rather than adding to them. Each page adds one to *requests, a count shared with load(). A
// repeated line id, a page past maxLinePages, or a cursor that does not move fails the read
// instead of returning part of the lines.
QCoro::Task<QList<Line>> allLines(RevenueHTTP::Request request, CancelToken cancel, QUrl base, QString invoiceID,
                                  RevenueKey key, int* requests) {
    // The id goes into the path: only Stripe's own invoice form, as one segment.
    if (!isInvoiceID(invoiceID)) incomplete();
    const QString path = QStringLiteral("v1/invoices/") + pathSegment(invoiceID) + QStringLiteral("/lines");
    QSet<QString> seen;
    QList<Line> lines;
    std::optional<QString> cursor;
    for (int pageNumber = 0;; ++pageNumber) {
        Query query = {{QStringLiteral("limit"), QStringLiteral("100")}};
        if (cursor) query.append({QStringLiteral("starting_after"), *cursor});
        const QByteArray body = co_await getPage(request, cancel, base, path, query, key);
        const Page<Line> page = readPage<Line>(body, decodeLine);
        ++*requests;
        for (const Line& line : page.data) {
            if (line.id.isEmpty() || seen.contains(line.id)) throw failure("Stripe past MRR: Repeated invoice line page.");
            seen.insert(line.id);
            lines.append(line);
        }
        if (!page.hasMore) co_return lines;
        if (pageNumber == StripeMRRBackfill::maxLinePages - 1)
            throw failure("Stripe past MRR: An invoice has too many lines to read.");
        if (page.data.isEmpty() || page.data.last().id == cursor)
            throw failure("Stripe past MRR: Line pagination did not advance.");
        cursor = page.data.last().id;
    }
}

// Each day's sum of the monthly rates whose period holds the day's end (24:00
// UTC), every currency seen starting at 0; the as-of day is left out. Lines
// that share a currency and a rate (one plan's invoices) are counted with
// integers and multiplied once per day, so a long invoice history costs few
// decimal operations.
DailySeries daySums(const QStringList& dayKeys, const QString& asOfDay, const QList<Interval>& intervals) {
    // With no intervals the result is empty, not a series of zeros.
    if (intervals.isEmpty()) return {};
    QStringList keys;
    std::vector<std::int64_t> ends;
    for (const QString& day : dayKeys) {
        const auto date = MoneyCardMath::date(day);
        // Days whose key does not parse are skipped along with the as-of day.
        if (day == asOfDay || !date) continue;
        keys.append(day);
        ends.push_back(std::int64_t(std::floor(date->unix())) + 43200);
    }
    // Coverage is a difference array per group. With ends 100, 200, 300 and a line from 150 to
    // 300, first is 1 and last is 3. So changes[1] gets +1, changes[3] gets -1, and the running
    // count covers days 1 and 2.
    std::map<std::pair<QString, Decimal>, std::vector<int>> groups; // rate -> coverage changes per day
    for (const Interval& i : intervals) {
        std::vector<int>& changes = groups[{i.currency, i.monthly}];
        if (changes.empty()) changes.assign(ends.size() + 1, 0);
        // Days whose end lies in (start, end]; the ends rise day by day.
        const auto first = std::upper_bound(ends.cbegin(), ends.cend(), i.start) - ends.cbegin();
        const auto last = std::upper_bound(ends.cbegin(), ends.cend(), i.end) - ends.cbegin();
        if (first < last) {
            ++changes[std::size_t(first)];
            --changes[std::size_t(last)];
        }
    }
    CurrencyAmounts zero;
    // Every currency seen starts at 0, so a day no line covers still lists it.
    for (const auto& [rate, changes] : groups) zero.insert(rate.first, Decimal());
    std::vector<int> covering(groups.size(), 0);
    DailySeries result;
    for (std::size_t d = 0; d < ends.size(); ++d) {
        CurrencyAmounts amounts = zero;
        std::size_t g = 0;
        for (const auto& [rate, changes] : groups) {
            covering[g] += changes[d];
            if (covering[g] != 0) amounts[rate.first] += rate.second * Decimal(covering[g]);
            ++g;
        }
        result.insert(keys[qsizetype(d)], amounts);
    }
    return result;
}

} // namespace

QCoro::Task<StripeMRRBackfill::Result> StripeMRRBackfill::load(RevenueKey key, QUrl baseURL,
                                                               RevenueWindow window) const {
    // A key without the rk_live_ prefix is refused as excluded before any request is sent.
    if (!key.reveal().startsWith(QStringLiteral("rk_live_")))
        throw RevenueHistoryError::excluded(QStringLiteral("Test-mode Stripe is excluded from recurring revenue."));
    // Copied into the coroutine frame; every later await uses these copies.
    const RevenueHTTP::Request request = request_;
    const CancelToken cancel = cancel_;

    const QStringList days = MoneyCardMath::windowDays(window.asOf);
    const auto firstDate = days.isEmpty() ? std::nullopt : MoneyCardMath::date(days.first());
    // A window without a parsable first day gives an empty Result and sends no request.
    if (!firstDate) co_return Result{};

    const auto asOf = std::int64_t(std::floor(window.asOf.unix()));
    const auto first = std::int64_t(std::floor(firstDate->unix()));
    // Invoices are asked for from half a day before the first day's instant, less lookbackDays
    // more days, up to the as-of moment, so lines billed before the window that still run into it
    // are found.
    const std::int64_t lowerBound = first - 43200 - std::int64_t(lookbackDays) * 86400;

    QSet<QString> seen;
    QList<Interval> intervals;
    int requests = 0;
    std::int64_t earliest = asOf;
    std::optional<QString> cursor;
    bool cutShort = false;
    for (int pageNumber = 0;;) {
        Query query = {{QStringLiteral("limit"), QStringLiteral("100")},
                       {QStringLiteral("status"), QStringLiteral("paid")},
                       {QStringLiteral("created[gte]"), QString::number(qlonglong(lowerBound))},
                       {QStringLiteral("created[lte]"), QString::number(qlonglong(asOf))}};
        if (cursor) query.append({QStringLiteral("starting_after"), *cursor});
        const QByteArray body =
            co_await getPage(request, cancel, baseURL, QStringLiteral("v1/invoices"), query, key);
        const Page<Invoice> page = readPage<Invoice>(body, decodeInvoice);
        ++requests;
        // Every returned invoice moves earliest, even one later skipped for having no
        // subscription. A repeated id, a creation time outside 0 to asOf, or test data fails the
        // whole read.
        for (const Invoice& invoice : page.data) {
            if (invoice.id.isEmpty() || seen.contains(invoice.id))
                throw failure("Stripe past MRR: Repeated invoice page. Refresh again.");
            seen.insert(invoice.id);
            if (invoice.created < 0 || invoice.created > asOf) throw failure("Stripe past MRR: Invalid invoice date.");
            if (!invoice.livemode) throw failure("Stripe past MRR: The live invoice list included test data.");
            earliest = std::min(earliest, invoice.created);
            if (invoice.status != QStringLiteral("paid") || invoice.subscription.value_or(QString()).isEmpty())
                continue;
            QList<Line> lines = invoice.lines.data;
            // Embedded lines that announce more are discarded in favour of the full list from
            // allLines().
            if (invoice.lines.hasMore)
                lines = co_await allLines(request, cancel, baseURL, invoice.id, key, &requests);
            for (const Line& line : lines)
                if (const auto interval = value(line)) intervals.append(*interval);
        }
        if (!page.hasMore) break;
        // A page that claims more but is empty, or ends on the cursor's own id, would repeat
        // forever, so it fails instead.
        if (page.data.isEmpty() || page.data.last().id == cursor)
            throw failure("Stripe past MRR: Invoice pagination did not advance.");
        cursor = page.data.last().id;
        // pageNumber counts only pages that led to another; reaching maxPages stops with cutShort
        // rather than a failure.
        if (++pageNumber == maxPages) {
            cutShort = true;
            break;
        }
    }

    QStringList kept = days;
    std::optional<QString> from;
    // For example, an earliest invoice at time E and a longest period of 31 days keep only the
    // days from the day of E + 32 days on.
    if (cutShort) {
        // Lines that began before the earliest invoice read may be missing up to
        // the longest period seen: only the days after that are complete.
        std::int64_t longest = 0;
        for (const Interval& i : intervals) longest = std::max(longest, checkedSum(__int128(i.end) - i.start));
        const std::int64_t fromTime = checkedSum(__int128(earliest) + longest + 86400);
        const QString fromDay = RevenueWindow::day(Instant::fromUnix(double(fromTime)));
        kept.clear();
        for (const QString& day : days)
            if (day >= fromDay) kept.append(day);
        // When no day is left, from falls back to the window's start day, so a cut-short read
        // always names a first day.
        from = kept.isEmpty() ? RevenueWindow::day(window.dayStart) : kept.first();
    }

    Result result;
    result.from = from;
    result.requests = requests;
    // from stays none when every page was read; days.last() is the as-of day that daySums() leaves
    // out, and days is non-empty here.
    result.days = daySums(kept, days.last(), intervals);
    co_return result;
}
