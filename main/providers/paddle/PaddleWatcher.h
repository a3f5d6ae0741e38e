#pragma once

#include <functional>
#include <optional>

#include <QPointer>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "events/MonkeyEvent.h"
#include "net/JsonRequest.h"
#include "net/Watcher.h"
#include "providers/WatcherOptions.h"
#include "providers/refunds/RefundWatch.h"

class Defaults;

// Watches the one Paddle Billing account. A check reads completed transactions
// in order of their update time from a stored cursor, a page at a time, and
// announces each sale billed after the baseline once (ids remembered 90 days);
// then, with refund notes on, it notes transactions that went past due.
//
// Every await is followed by a check that the check is still current: its loop
// was not stopped or restarted, the watcher was not rebaselined, reconnected or
// deleted (all of which renew the base's generation), and it still holds the
// key the check began with. A check that is no longer current ends without a
// write, a log line or a note.
//
// Customer lookups are the exception: a reload with the same key restarts the
// loop, but the notes a check has begun to describe still go out. Their ids
// (and the refund memory of failed payments) are stored in the same step as
// the notes leave, after the lookups, so a check that ends before that (a new
// key, a rebaseline, the watcher deleted) leaves them to the next check.
class PaddleWatcher : public Watcher {
    Q_OBJECT
public:
    using Deliver = std::function<void(const MonkeyEvent&)>;

    struct Options : WatcherOptions {
        // Every request goes here when set (tests); else BONK_BELL_PADDLE_BASE,
        // else Paddle's live or sandbox API by the key.
        std::optional<QUrl> base;
        int timeoutMs = 20000;
        // Whether refund and failed-payment notes are wanted; "refundNotes" in the store when empty.
        std::function<bool()> refundNotes;
    };

    static inline const QString keychainAccount = QStringLiteral("paddle");
    static inline const QString apiVersion = QStringLiteral("1");
    static inline const QString livePrefix = QStringLiteral("pdl_live_apikey_");
    static inline const QString sandboxPrefix = QStringLiteral("pdl_sdbx_apikey_");
    // A key that begins with this is a sandbox (test-mode) key.
    static inline const QString sandboxMarker = QStringLiteral("pdl_sdbx_");
    static inline const QString createKeyURL = QStringLiteral("https://vendors.paddle.com/authentication-v2");
    static inline const QString createSandboxKeyURL =
        QStringLiteral("https://sandbox-vendors.paddle.com/authentication-v2");
    static const QUrl& liveBase();
    static const QUrl& sandboxBase();

    static constexpr int pageSize = 30;
    static constexpr int maxPagesPerCheck = 40;
    static constexpr double overlap = 60;
    static constexpr int overlapPages = 2;
    static constexpr double clockSlack = 120;
    static constexpr double memory = 7776000; // 90 days

    PaddleWatcher(Deliver deliver, Options options, QObject* parent = nullptr);
    explicit PaddleWatcher(Deliver deliver, QObject* parent = nullptr) : PaddleWatcher(std::move(deliver), Options{}, parent) {}
    ~PaddleWatcher() override;

    bool isConnected() const { return key_.has_value(); }
    bool isTestMode() const { return key_ && key_->startsWith(sandboxMarker); }
    QString serverName() const override { return QStringLiteral("Paddle"); }

    // Checks a pasted key against Paddle, stores it and starts counting from
    // now. Answers nothing on success, otherwise the sentence to show.
    QCoro::Task<std::optional<QString>> connect(QString key);
    // Follows the keychain (another process connected or disconnected).
    void reload();
    // Stops, deletes the key and turns off; the state keys stay.
    void disconnect();
    // Counts only sales that complete after the next check: that check takes
    // the baseline from what Paddle lists then and announces nothing of it.
    // Forgets the Paddle side of the refund memory.
    void rebaseline() override;
    // Where announcing starts, read off a list of completed transactions,
    // newest update first: the ones it lists count as seen, and `since` is
    // the newest update time among them, on Paddle's own clock (0 when none
    // was completed yet). A cut taken on this computer's clock would lose or
    // invent sales whenever the two clocks differ.
    struct Baseline {
        double since = 0;
        nlohmann::json seen = nlohmann::json::object(); // id: billing time
    };
    // None when the reply holds no list.
    static std::optional<Baseline> baselineOf(const nlohmann::json& reply);
    // The query of that list.
    static QueryItems baselineQuery();
    // What takes a baseline writes: the baseline, the ids already seen kept;
    // none leaves it to the next check.
    static void writeBaseline(Defaults& defaults, const std::optional<Baseline>& baseline);
    // The settings a rebaseline writes, which a connect puts back when the
    // keychain refuses its key.
    static QStringList baselineKeys();
    // A rebaseline waits for the next check to read its baseline.
    bool baselineDue() const;

    // The stored cursor, seen ids and behind flag.
    double cursor() const;
    nlohmann::json seen() const;
    bool behind() const;

    // Request text of an instant: UTC, milliseconds, never after the instant.
    static QString timestamp(double instant);
    // A reply's time text with its full fraction; none for anything else.
    static std::optional<double> instant(const nlohmann::json* value);
    static std::optional<double> billed(const nlohmann::json& row);
    // An amount as a double: a number, or text that reads as one.
    static std::optional<double> minor(const nlohmann::json* value);
    // When the money of a completed transaction was taken, on Paddle's clock:
    // its newest captured payment, else its billing time.
    static std::optional<double> taken(const nlohmann::json& row);
    static bool isNewSale(const nlohmann::json& row, double since, double now);
    static bool hasMore(const nlohmann::json& reply, qsizetype rows);
    static std::optional<QueryItems> nextQuery(const nlohmann::json& reply);
    static double nextMillisecond(double instant);
    // The query of a page of completed transactions updated from `start` on.
    static QueryItems pageQuery(double start);

    // Where a check reads next, after a page.
    struct Paging {
        double cursor0 = 0; // the cursor when the check began
        double start = 0;   // the start of the page just read
        int pages = 0;      // pages read before this one
        int stalls = 0;
        QueryItems query;   // the page's query
    };
    struct PageStep {
        enum class Kind { done, behind, read } kind = Kind::done;
        Paging next;
        // Over a page of changes inside one instant and no next link: the
        // check skips the rest of that millisecond (and logs it).
        bool skipped = false;
    };
    // The paging decision after a page of `rows` rows whose newest update time
    // is `pageMax`.
    static PageStep step(const Paging& paging, const nlohmann::json& reply, qsizetype rows,
                         std::optional<double> pageMax);

    // The note of one new sale, with the customer object when one was read.
    static MonkeyEvent event(const nlohmann::json& row, const nlohmann::json* customer, bool sandbox);
    static std::optional<std::pair<double, QString>> figures(const nlohmann::json* details,
                                                             const nlohmann::json* fallbackCurrency);
    static std::optional<QString> money(const nlohmann::json* details, const nlohmann::json* fallbackCurrency);
    static PaddlePastDueView pastDueView(const nlohmann::json& row, bool sandbox);
    // A customer id from a reply that may go into a path: "ctm_" and letters, digits, "_".
    static bool isCustomerID(const QString& id);

protected:
    QCoro::Task<> pollOnce() override;

private:
    // What a check's notes depend on: the watcher, the key the check began with
    // and the baseline it counted from. A reload with the same key keeps all
    // three; a new key, a disconnect, a rebaseline or the watcher's end does not.
    struct Connection {
        QPointer<PaddleWatcher> watcher;
        QString key;
        quint64 baseline = 0;
        PaddleWatcher* current() const;
    };
    Connection connection(const QString& key);
    static PaddleWatcher* currentFor(const PollScope& scope, const QString& key);
    // A failed transactions request of the check that began with `scope` and `key`.
    static void failed(const PollScope& scope, const QString& key, const std::exception& error);
    QCoro::Task<nlohmann::json> get(QString path, QueryItems query, QString key, CancelToken token) const;
    // The customer object of `customerID`'s customer; none on any failure. Ends
    // early only when the watcher goes, never with the check's loop.
    static QCoro::Task<std::optional<nlohmann::json>> customer(std::optional<QString> customerID,
                                                               Connection connection);
    static QCoro::Task<> notePastDue(Connection connection, PollScope scope);
    std::optional<QUrl> base(const QString& key) const;
    Defaults& defaults() const;
    void storeSeen(const nlohmann::json& seen);
    // Retires the checks in flight and writes the baseline; none leaves it to
    // the next check.
    void takeBaseline(const std::optional<Baseline>& baseline);

    Deliver deliver_;
    std::optional<QString> key_;
    Defaults* defaults_;
    std::optional<QUrl> override_;
    bool overrideRefused_ = false;
    int timeoutMs_;
    bool autostart_;
    std::function<bool()> refundNotes_;
    std::function<void()> onConnected_;
    bool pastDueBlocked_ = false;
    // Renewed by every rebaseline: a check that counted from an older baseline
    // delivers nothing.
    quint64 baseline_ = 0;
    // Cancelled when the watcher goes: ends the customer lookups it started.
    CancelToken lifetime_;
};
