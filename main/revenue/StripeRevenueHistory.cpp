#include "revenue/StripeRevenueHistory.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QDateTime>
#include <QSet>

#include "revenue/RevenueHistoryError.h"
#include "revenue/RevenueMoney.h"
#include "revenue/RevenueReply.h"
#include "revenue/StripeHistoryPages.h"

using namespace RevenueReply;

namespace {

const QString kLiveRestricted = QStringLiteral("rk_live_");
const QString kLiveSecret = QStringLiteral("sk_live_");


using StripeHistoryPages::Charge;
using StripeHistoryPages::Page;
using StripeHistoryPages::Refund;

Instant at(std::int64_t seconds) { return Instant::fromUnix(double(seconds)); }

// The day keys of the series, remembered from one charge or refund to the
// next: a history comes newest first, so long runs of them share a day, and
// working a key out through the calendar costs more than the rest of a
// charge's bookkeeping together.
class DayKeys {
public:
    explicit DayKeys(QTimeZone calendar) : calendar_(std::move(calendar)) {}

    // RevenueWindow::day(date): one key per whole UTC day.
    const QString& utc(Instant date) {
        const auto day = static_cast<long long>(std::floor(date.unix() / 86400.0));
        if (!utc_.key || utc_.day != day) utc_ = {day, RevenueWindow::day(date)};
        return *utc_.key;
    }

    // StripeRevenueHistory::localDay(date, calendar). Between two of the
    // zone's transitions its offset is fixed, so there the local day follows
    // from the offset alone; across a transition (or in a zone that cannot
    // list them) the key is worked out afresh.
    const QString& local(Instant date) {
        const auto ms = qint64(std::floor(date.unix() * 1000.0));
        if (!(span_ && ms >= span_->from && ms < span_->to)) span_ = spanAt(ms);
        if (!span_) {
            local_ = {0, StripeRevenueHistory::localDay(date, calendar_)};
            return *local_.key;
        }
        const long long day = floorDiv(ms + span_->offsetMs, 86400000);
        if (!local_.key || local_.day != day) local_ = {day, StripeRevenueHistory::localDay(date, calendar_)};
        return *local_.key;
    }

    // The Julian day number of the same local day.
    qint64 localJulianDay(Instant date) {
        const auto ms = qint64(std::floor(date.unix() * 1000.0));
        if (!(span_ && ms >= span_->from && ms < span_->to)) span_ = spanAt(ms);
        if (!span_) return QDateTime::fromMSecsSinceEpoch(ms, calendar_).date().toJulianDay();
        return floorDiv(ms + span_->offsetMs, 86400000) + kUnixEpochJulianDay;
    }

private:
    struct Key {
        long long day = 0;
        std::optional<QString> key;
    };
    // Milliseconds [from, to) over which the zone keeps one offset.
    struct Span {
        qint64 from;
        qint64 to;
        qint64 offsetMs;
    };

    // 1970-01-01.
    static constexpr qint64 kUnixEpochJulianDay = 2440588;

    static long long floorDiv(long long a, long long b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

    std::optional<Span> spanAt(qint64 ms) const {
        if (!calendar_.isValid()) return std::nullopt;
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
        const qint64 offsetMs = qint64(calendar_.offsetFromUtc(at)) * 1000;
        if (!calendar_.hasTransitions()) {
            if (calendar_.hasDaylightTime()) return std::nullopt;
            return Span{std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(), offsetMs};
        }
        // The last transition at or before the instant, and the first after it.
        const QTimeZone::OffsetData before = calendar_.previousTransition(at.addMSecs(1));
        const QTimeZone::OffsetData after = calendar_.nextTransition(at);
        const qint64 from = before.atUtc.isValid() ? before.atUtc.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
        const qint64 to = after.atUtc.isValid() ? after.atUtc.toMSecsSinceEpoch() : std::numeric_limits<qint64>::max();
        if (from > ms || to <= ms) return std::nullopt;
        return Span{from, to, offsetMs};
    }

    QTimeZone calendar_;
    Key utc_;
    Key local_;
    std::optional<Span> span_;
};

// One read's running state.
struct Read {
    RevenueHTTP::Request request;
    CancelToken cancel;
    RevenueKey key;
    QUrl baseURL;
    RevenueWindow window;
    QTimeZone calendar;
    std::int64_t asOf = 0;
    Instant seriesStart;
    Instant localSeriesStart;
    StripeRevenueHistory::Import result{RevenuePeriodTotals::zero(), {}, {}, {}};
    // Currency -> Julian day -> minor units of the sales the watcher announces
    // (captured, at what was captured).
    QMap<QString, QMap<qint64, qint64>> sales;
    bool salesOverflow = false;
    qint64* lastSale = nullptr;
    qint64 lastSaleDay = 0;
    QString lastSaleCode;
    QList<RevenueSalesHistory::Sale> saleList;
    QSet<QString> seenCharges;
    QSet<QString> seenRefunds;
    mutable StripeHistoryPages::Reader pages;

    DayKeys days{calendar};

    void addDay(const Decimal& amount, const QString& code, Instant date) {
        if (date < localSeriesStart || date > window.asOf) return;
        if (date >= seriesStart) result.daily[days.utc(date)][code] += amount;
        result.localDaily[days.local(date)][code] += amount;
    }

    // A counted charge as the sales watcher announces it: at what was
    // captured, before refunds; one of 0 books no money. Charges come newest
    // first, so most share the last one's day and currency: its sum is kept
    // at hand rather than looked up again (a map's values stay put).
    void addSale(const Charge& charge) {
        saleList.append({charge.id, charge.created});
        const qint64 minor = charge.amountCaptured;
        if (minor == 0) return;
        const QString code = charge.currency.toUpper();
        const qint64 day = days.localJulianDay(at(charge.created));
        if (!lastSale || day != lastSaleDay || code != lastSaleCode) {
            lastSale = &sales[code][day];
            lastSaleDay = day;
            lastSaleCode = code;
        }
        if (__builtin_add_overflow(*lastSale, minor, lastSale)) salesOverflow = true;
    }

    std::optional<RevenueSalesHistory> salesHistory() const {
        if (salesOverflow) return std::nullopt;
        RevenueSalesHistory history;
        for (auto currency = sales.cbegin(); currency != sales.cend(); ++currency) {
            QList<RevenueSalesHistory::Day>& list = history.days[currency.key()];
            list.reserve(currency->size());
            for (auto day = currency->cbegin(); day != currency->cend(); ++day)
                list.append({day.key(), *day});
        }
        history.sales = saleList;
        return history;
    }
};

// One page's reply body, once the read is still wanted.
QCoro::Task<QByteArray> fetch(const Read& read, QString path, QueryItems query) {
    const QNetworkRequest request = RevenueReply::get(RevenueReply::url(read.baseURL, path, query), read.key,
                                                      {{"Stripe-Version", "2024-06-20"}});
    QByteArray body = co_await read.request(request);
    checkCancelled(read.cancel);
    co_return body;
}

QCoro::Task<QList<Refund>> loadRefunds(const Read& read, const Charge& charge) {
    if (!charge.refunds) {
        if (charge.amountRefunded == 0) co_return QList<Refund>{};
    } else if (!charge.refunds->hasMore) {
        if (charge.amountRefunded == 0 || !charge.refunds->data.isEmpty()) co_return charge.refunds->data;
        throw invalid("Stripe omitted refunds from a refunded charge.");
    }
    QSet<QString> ids;
    QList<Refund> list;
    std::optional<QString> cursor;
    checkCancelled(read.cancel);
    for (;;) {
        QueryItems query = {{QStringLiteral("charge"), charge.id},
                            {QStringLiteral("created[lte]"), seconds(read.asOf)},
                            {QStringLiteral("limit"), QStringLiteral("100")}};
        if (cursor) query.append({QStringLiteral("starting_after"), *cursor});
        const QByteArray body = co_await fetch(read, QStringLiteral("v1/refunds"), query);
        const Page<Refund> page = read.pages.refunds(body);
        for (const Refund& refund : page.data) {
            if (refund.id.isEmpty() || ids.contains(refund.id))
                throw invalid("Stripe repeated a refund while loading history.");
            ids.insert(refund.id);
            list.append(refund);
        }
        if (!page.hasMore) break;
        if (page.data.isEmpty() || page.data.last().id == cursor)
            throw invalid("Stripe's refund pagination did not advance.");
        checkCancelled(read.cancel);
        cursor = page.data.last().id;
    }
    if (charge.amountRefunded >= 1 && list.isEmpty())
        throw invalid("Stripe's refund history changed during the import. Refresh again.");
    if (charge.refunds) {
        for (const Refund& known : charge.refunds->data)
            if (known.created <= read.asOf && !ids.contains(known.id))
                throw invalid("Stripe omitted known refunds from its history pages.");
    }
    co_return list;
}

// The most Stripe may capture and refund of a charge: its amount, or what was
// captured where that is more (an overcapture) or the amount is missing.
std::int64_t authorised(const Charge& charge) { return std::max(charge.amount.value_or(0), charge.amountCaptured); }

QCoro::Task<> count(Read& read, const Charge& charge) {
    const QString code = charge.currency.toUpper();
    const Decimal amount = RevenueMoney::major(charge.amountCaptured, code);
    read.result.totals.add(amount, code, at(charge.created), read.window);
    read.addDay(amount, code, at(charge.created));

    QList<Refund> refunds = co_await loadRefunds(read, charge);
    // Stripe releases the rest of a partial capture as a refund made at the
    // capture (its amount_refunded includes it): that money was never taken,
    // so the oldest succeeded refunds are passed over up to that rest.
    std::int64_t released = authorised(charge) - charge.amountCaptured;
    std::reverse(refunds.begin(), refunds.end());
    std::stable_sort(refunds.begin(), refunds.end(),
                     [](const Refund& a, const Refund& b) { return a.created < b.created; });
    Decimal refunded;
    for (const Refund& refund : refunds) {
        if (refund.id.isEmpty() || read.seenRefunds.contains(refund.id) || refund.amount < 0 ||
            refund.created < charge.created || refund.currency.toUpper() != code ||
            (refund.charge && *refund.charge != charge.id))
            throw invalid("Stripe returned inconsistent refund history. Refresh again.");
        read.seenRefunds.insert(refund.id);
        if (refund.status != QStringLiteral("succeeded") || refund.created > read.asOf) continue;
        const std::int64_t release = std::min(released, refund.amount);
        released -= release;
        if (refund.amount == release) continue;
        const Decimal value = RevenueMoney::major(refund.amount - release, code);
        refunded += value;
        if (amount < refunded) throw invalid("Stripe returned refunds larger than the captured charge.");
        read.result.totals.add(-value, code, at(refund.created), read.window);
        read.addDay(-value, code, at(refund.created));
    }
}

} // namespace

StripeRevenueHistory::StripeRevenueHistory(RevenueHTTP::Request request, CancelToken cancel)
    : request_(std::move(request)), cancel_(std::move(cancel)) {}

QString StripeRevenueHistory::testModeMessage() {
    return QStringLiteral("Test-mode Stripe connections are excluded from revenue history.");
}

QString StripeRevenueHistory::secretKeyMessage() {
    return QStringLiteral("This Stripe account is connected with an unrestricted secret key, which is not used for "
                          "revenue history. Connect a restricted key with read access.");
}

QString StripeRevenueHistory::localDay(Instant at, const QTimeZone& calendar) {
    const QDate date = QDateTime::fromMSecsSinceEpoch(qint64(std::floor(at.unix() * 1000.0)), calendar).date();
    return QString::asprintf("%04d-%02d-%02d", date.year(), date.month(), date.day());
}

QCoro::Task<StripeRevenueHistory::Import> StripeRevenueHistory::importHistory(RevenueKey key, QUrl baseURL,
                                                                              RevenueWindow window,
                                                                              QTimeZone calendar) const {
    // A live secret key could read history, but it can also move money; it
    // gets its own sentence rather than being taken for a test account.
    if (key.reveal().startsWith(kLiveSecret)) throw RevenueHistoryError::unsupported(secretKeyMessage());
    if (!key.reveal().startsWith(kLiveRestricted)) throw RevenueHistoryError::unsupported(testModeMessage());

    Read read{request_, cancel_, std::move(key), std::move(baseURL), window, std::move(calendar)};
    read.asOf = std::int64_t(std::floor(window.asOf.unix()));
    const QDateTime dayStart = QDateTime::fromSecsSinceEpoch(qint64(std::floor(window.dayStart.unix())), QTimeZone::utc());
    const QDateTime start = dayStart.addMonths(-seriesMonths);
    read.seriesStart = start.isValid() ? Instant::fromUnix(double(start.toSecsSinceEpoch())) : window.dayStart;
    read.localSeriesStart = read.seriesStart - 172800;

    std::optional<QString> cursor;
    checkCancelled(cancel_);
    for (;;) {
        QueryItems query = {{QStringLiteral("created[lte]"), seconds(read.asOf)},
                            {QStringLiteral("expand[]"), QStringLiteral("data.refunds")},
                            {QStringLiteral("limit"), QStringLiteral("100")}};
        if (cursor) query.append({QStringLiteral("starting_after"), *cursor});
        const QByteArray body = co_await fetch(read, QStringLiteral("v1/charges"), query);
        const Page<Charge> page = read.pages.charges(body);
        for (const Charge& charge : page.data) {
            if (charge.id.isEmpty() || read.seenCharges.contains(charge.id))
                throw invalid("Stripe repeated a charge while loading history. Refresh again.");
            read.seenCharges.insert(charge.id);
            // Stripe bounds what is refunded by the charge's amount, not by what
            // was captured: a released or expired authorisation is refunded in
            // full with nothing captured, and a partial capture's released
            // rest counts as refunded.
            if (charge.created < 0 || charge.created > read.asOf || charge.amountCaptured < 0 ||
                charge.amountRefunded < 0 || charge.amountRefunded > authorised(charge))
                throw invalid("Stripe returned invalid charge amounts or dates.");
            if (!charge.livemode || charge.status != QStringLiteral("succeeded") || !charge.paid || !charge.captured)
                continue;
            read.addSale(charge);
            co_await count(read, charge);
        }
        if (!page.hasMore) break;
        if (page.data.isEmpty() || page.data.last().id == cursor)
            throw invalid("Stripe's history pagination did not advance.");
        checkCancelled(cancel_);
        cursor = page.data.last().id;
    }
    read.result.sales = read.salesHistory();
    co_return read.result;
}

QCoro::Task<RevenuePeriodTotals> StripeRevenueHistory::load(RevenueKey key, QUrl baseURL, RevenueWindow window) const {
    const Import result = co_await importHistory(std::move(key), std::move(baseURL), window);
    co_return result.totals;
}
