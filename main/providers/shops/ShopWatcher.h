#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "events/MonkeyEvent.h"
#include "net/JsonRequest.h"
#include "net/Watcher.h"
#include "providers/WatcherOptions.h"
#include "providers/shops/ShopKind.h"
#include "providers/shops/ShopSales.h"

class Defaults;

// Watches one shop (Polar, Lemon Squeezy, Dodo Payments or Whop). Every 30
// seconds it lists the orders or payments created since the moment of
// connecting (at most three pages), lets the shop's order rules decide what is
// new against the memory in "<kind>.shop", stores that memory and only then
// hands one note per decision to its deliver callback.
//
// After every await a poll goes on only while its scope is current (loop not
// stopped or restarted, not rebaselined) and the watcher still holds the
// account the poll began with; otherwise it ends without a write, a log line
// or a note.
class ShopWatcher : public Watcher {
    Q_OBJECT
public:
    using Deliver = std::function<void(const MonkeyEvent&)>;

    struct Options : WatcherOptions {
        int timeoutMs = 20000;
        // Whether refund and failed-payment notes are wanted; "refundNotes" in the store when empty.
        std::function<bool()> refundNotes;
    };

    static constexpr int pageSize = 100;
    static constexpr int requestsPerPoll = 3;
    // The Whop account name is cut to this many characters.
    static constexpr int whopNameLength = 80;

    ShopWatcher(ShopKind platform, Deliver deliver, Options options, QObject* parent = nullptr);
    ShopWatcher(ShopKind platform, Deliver deliver, QObject* parent = nullptr)
        : ShopWatcher(platform, std::move(deliver), Options{}, parent) {}
    ~ShopWatcher() override;

    ShopKind platform() const { return platform_; }
    bool isConnected() const { return account_.has_value(); }
    bool isTestHost() const { return account_ && account_->testHost; }
    std::optional<QString> accountName() const { return account_ ? account_->name : std::nullopt; }
    QString serverName() const override { return ShopKinds::title(platform_); }

    // Checks a pasted key against the shop, stores it and announces only
    // orders from now on. Answers nothing on success, otherwise the sentence
    // to show; never throws. One check at a time.
    QCoro::Task<std::optional<QString>> connect(QString token, bool testHost);
    // Stops, deletes the keychain item and turns off; the baseline and the memory stay.
    void disconnect();
    // Follows the keychain (another process connected or disconnected).
    void reload();
    // Announces only orders created from now on that were not announced
    // before: of the memory only the announced ids stay.
    void rebaseline() override;

    // The baseline ("<kind>.since", seconds since 1970) and the memory ("<kind>.shop").
    QString sinceKey() const;
    QString memoryKey() const;
    // The settings a rebaseline writes, which a connect puts back when the
    // keychain refuses its key.
    QStringList baselineKeys() const;
    std::optional<double> since() const;
    ShopMemory memory() const;

    // The account stored in the keychain for `kind`; none when missing or unreadable.
    static std::optional<ShopAccount> load(ShopKind kind);
    // The sentence for a refused request.
    static QString explain(const APIError& error, ShopKind kind);
    // The one top-level account's title in a Whop "accounts" reply, as plain
    // text of at most whopNameLength characters.
    static std::optional<QString> whopName(const nlohmann::json& reply);

    // Listing, as data: the path, the first request's query, the records of a
    // reply, and the query of the next request (none: the listing ends).
    static QString listPath(ShopKind kind);
    static QueryItems firstQuery(ShopKind kind, Instant since);
    static ShopSales::Records records(ShopKind kind, const nlohmann::json& reply);
    static std::optional<QueryItems> nextQuery(ShopKind kind, const QueryItems& query, const nlohmann::json& reply,
                                               qsizetype records);

    // The note of one slap: money only on sales and renewals, names as plain text.
    static MonkeyEvent event(const ShopSlap& slap, ShopKind kind, const Clock& clock = Clock::system());
    // The Whop section's demonstration note ("Send a test Whop slap").
    static std::optional<MonkeyEvent> whopDemoEvent(const Clock& clock = Clock::system());

protected:
    QCoro::Task<> pollOnce() override;

private:
    static ShopWatcher* currentFor(const PollScope& scope, const ShopAccount& account);
    // The API base for a key of the test host or not; none when the override is refused.
    std::optional<QUrl> address(bool testHost) const;
    QCoro::Task<nlohmann::json> get(ShopAccount account, QString path, QueryItems query, CancelToken token) const;
    QCoro::Task<std::optional<QString>> fetchWhopName(ShopAccount account) const;
    static QCoro::Task<ShopSales::Records> pages(ShopAccount account, Instant since, PollScope scope);
    QList<ShopSlap> decide(const ShopSales::Records& records, Instant since, bool test, ShopMemory& memory) const;
    Defaults& defaults() const;
    void storeMemory(const ShopMemory& memory);

    ShopKind platform_;
    Deliver deliver_;
    std::optional<ShopAccount> account_;
    Defaults* defaults_;
    int timeoutMs_;
    bool autostart_;
    std::function<bool()> refundNotes_;
    std::function<void()> onConnected_;
    // The kind's base-address variable is set: every request goes to override_
    // (none: refused, nothing is sent).
    bool overridden_ = false;
    std::optional<QUrl> override_;
    // A key check is under way; a second one is refused.
    bool connecting_ = false;
    // Renewed by connect, reload and disconnect: a key check that finds it
    // changed after its request was overtaken and stores nothing.
    quint64 connectionEpoch_ = 0;
};
