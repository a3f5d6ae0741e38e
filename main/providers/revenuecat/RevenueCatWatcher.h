#pragma once

#include <functional>
#include <optional>
#include <utility>

#include <QString>
#include <QStringList>
#include <QUrl>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "events/MonkeyEvent.h"
#include "net/JsonRequest.h"
#include "net/Watcher.h"
#include "providers/WatcherOptions.h"

class Defaults;

// Watches one RevenueCat project through two figures: the revenue of the
// current UTC day and the number of active subscriptions. Every 60 seconds it
// compares them with what it saw last and, when the day's revenue grew by at
// least 0.01, delivers one aggregate note for the growth (naming new
// subscribers when the count rose). At the change of UTC day it reads the
// previous day once more, so growth after its last poll is not lost.
//
// After every request a poll goes on only while its scope is current, the
// connection generation is the one it began with, and the key and project are
// still those it started from; otherwise it ends without a write, a log line
// or a note.
class RevenueCatWatcher : public Watcher {
    Q_OBJECT
public:
    using Deliver = std::function<void(const MonkeyEvent&)>;

    struct Options : WatcherOptions {
        int timeoutMs = 20000;
    };

    static inline const QString keychainAccount = QStringLiteral("revenuecat");
    // RevenueCat's secret (V2) API keys begin with this.
    static inline const QString secretKeyPrefix = QStringLiteral("sk_");
    static inline const QString projectKey = QStringLiteral("rc.project");
    static inline const QString dayKey = QStringLiteral("rc.day");
    static inline const QString revenueKey = QStringLiteral("rc.revenue");
    static inline const QString subscriptionsKey = QStringLiteral("rc.subs");
    static const QUrl& publicBase();
    static const QUrl& dashboardURL();
    // BONK_BELL_RC_BASE when set (checked: https, or http to this computer;
    // a refused or empty value gives none and nothing is sent), else publicBase().
    static std::optional<QUrl> baseFromEnvironment();

    // Figures beyond these are not RevenueCat's: they read as 0.
    static constexpr double largestRevenue = 1e13;
    static constexpr double largestSubscriptions = 1e12;

    RevenueCatWatcher(Deliver deliver, Options options, QObject* parent = nullptr);
    explicit RevenueCatWatcher(Deliver deliver, QObject* parent = nullptr)
        : RevenueCatWatcher(std::move(deliver), Options{}, parent) {}
    ~RevenueCatWatcher() override;

    bool isConnected() const { return key_.has_value(); }
    // The project watched ("rc.project"); empty when none.
    QString project() const;
    void setProject(const QString& project);
    QString serverName() const override { return QStringLiteral("RevenueCat"); }

    // Checks a key and a project (found through the project list when left
    // empty), stores the key and the day's figures as the baseline. Answers
    // nothing on success, otherwise the sentence to show. One check at a time.
    QCoro::Task<std::optional<QString>> connect(QString key, QString project);
    // Follows the keychain (another process connected or disconnected).
    void reload();
    // Stops, deletes the key and turns off; the project and baseline stay.
    void disconnect();
    // The next poll records a fresh baseline without a note.
    void rebaseline() override;
    // The settings a connect's baseline (the project and its day's figures)
    // writes, which it puts back when the keychain refuses the key.
    static QStringList baselineKeys();

    // "yyyy-MM-dd" of the instant in UTC.
    static QString utcDay(Instant at);
    // The sentence for a refused request.
    static QString explain(const APIError& error, bool askedForProjectList);

    // Reply readers: a figure beyond its range, of another type or missing reads as 0.
    static std::pair<double, QString> revenueOf(const nlohmann::json& reply);
    static double activeSubscriptionsOf(const nlohmann::json& reply);
    static QStringList projectIDsOf(const nlohmann::json& reply);
    // The rise in subscriptions, rounded half away from zero.
    static qint64 newSubscribers(double now, double before);
    // The note for growth of the day's revenue; `day` is the UTC day the total belongs to.
    static MonkeyEvent note(const QString& headline, double growth, double total, const QString& currency,
                            const QString& day, bool today, const QString& project, const Clock& clock);

protected:
    QCoro::Task<> pollOnce() override;

private:
    struct Snapshot;
    static RevenueCatWatcher* currentFor(const PollScope& scope, const Snapshot& snapshot);
    Defaults& defaults() const;

    Deliver deliver_;
    std::optional<QString> key_;
    Defaults* defaults_;
    std::optional<QUrl> base_;
    int timeoutMs_;
    bool autostart_;
    std::function<void()> onConnected_;
    // Renewed whenever the connection changes (connect, reload, rebaseline,
    // disconnect): a poll or key check that finds it changed stores nothing.
    quint64 connectionGeneration_ = 0;
    // A key check is under way; a second one is refused.
    bool connecting_ = false;
};
