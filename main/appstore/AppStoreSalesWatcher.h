#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <set>

#include <QString>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include "appstore/AppStoreConnect.h"
#include "base/CancelToken.h"
#include "net/Watcher.h"
#include "providers/WatcherOptions.h"

class Defaults;

// The App Store Connect connection and its daily report. App Store Connect
// publishes one sales summary per vendor and Pacific day, some hours after the
// day ends, so the watcher polls every 30 minutes but asks only for
// yesterday's report, only from the ready hour on, and only until it has
// delivered that day once. The connection (four credentials, the app choice
// and the business assignment) is one JSON document in the keychain item
// "appstore"; the apps seen in reports, the last status line and the last day
// delivered live in the user defaults.
//
// Every await is followed by a check that the poll is still current (loop not
// stopped or restarted, watcher not rebaselined, reloaded or deleted) and that
// the watcher still holds the credentials the poll began with.
class AppStoreSalesWatcher : public Watcher {
    Q_OBJECT
public:
    using Deliver = std::function<void(const AppStoreConnect::Summary&)>;
    using BusinessIDs = std::function<std::optional<std::set<QUuid>>()>;

    // `sleeper` also times the connect's retries.
    struct Options : WatcherOptions {
        // Every request goes here when set (tests); else BONK_BELL_ASC_BASE,
        // else App Store Connect's API.
        std::optional<QUrl> base;
        int timeoutMs = 90000;
    };

    // The result of one report request.
    struct Fetch {
        enum class Kind { report, noReport, rejected, unreachable };
        Kind kind = Kind::unreachable;
        std::optional<AppStoreConnect::Summary> summary;
        // noReport: the provider's words; rejected: the sentence to show;
        // unreachable: the error's description.
        QString message;
        std::exception_ptr error;

        static Fetch report(AppStoreConnect::Summary s) { return {Kind::report, std::move(s), {}, {}}; }
        static Fetch noReport(const QString& m) { return {Kind::noReport, std::nullopt, m, {}}; }
        static Fetch rejected(const QString& m) { return {Kind::rejected, std::nullopt, m, {}}; }
        static Fetch unreachable(std::exception_ptr e, const QString& description) {
            return {Kind::unreachable, std::nullopt, description, std::move(e)};
        }
    };

    static inline const QString keychainAccount = QStringLiteral("appstore");
    static inline const QString keysURL = QStringLiteral("https://appstoreconnect.apple.com/access/integrations/api");
    static const QUrl& defaultBase();
    static constexpr double kInterval = 1800;

    AppStoreSalesWatcher(Deliver deliver, BusinessIDs businessIDs, Options options, QObject* parent = nullptr);
    AppStoreSalesWatcher(Deliver deliver, BusinessIDs businessIDs, QObject* parent = nullptr)
        : AppStoreSalesWatcher(std::move(deliver), std::move(businessIDs), Options{}, parent) {}
    ~AppStoreSalesWatcher() override;

    bool isConnected() const { return creds_.has_value(); }
    const std::optional<AppStoreConnect::Credentials>& creds() const { return creds_; }
    const std::optional<QString>& lastReport() const { return lastReport_; }
    const QList<AppStoreConnect::ReportApp>& seenApps() const { return seenApps_; }
    QString vendorNumber() const { return creds_ ? creds_->vendorNumber : QString(); }
    QString keyID() const { return creds_ ? creds_->keyID : QString(); }
    std::set<QString> chosenApps() const { return creds_ ? creds_->chosenApps() : std::set<QString>{}; }
    std::optional<AppStoreConnect::Routes> businessForApp() const {
        return creds_ ? creds_->businessForApp : std::nullopt;
    }
    std::optional<QUuid> businessReportRevision() const {
        return creds_ ? creds_->businessReportRevision : std::nullopt;
    }
    int readyHour() const { return readyHour_; }
    QString serverName() const override { return QStringLiteral("App Store Connect"); }

    // Checks, tests and saves a connection; nothing on success, else the
    // sentence to show ("Cancelled." once `token` is cancelled).
    QCoro::Task<std::optional<QString>> connect(QString issuerID, QString keyID, QString vendorNumber,
                                                QString privateKey, CancelToken token = {});
    // One report request for a Pacific day. Never throws.
    QCoro::Task<Fetch> fetch(QString day, AppStoreConnect::Credentials credentials, bool useCurrentAssignments,
                             CancelToken token = {});
    std::optional<QString> chooseApps(const QStringList& ids);
    std::optional<QString> assignBusiness(const std::optional<QUuid>& business, const QString& routingKey);
    // Merges a report's apps into the apps seen.
    void remember(const QList<AppStoreConnect::ReportApp>& apps, const QString& day);
    // Follows the keychain (the command line connected or disconnected).
    void reload();
    void disconnect();
    // Yesterday counts as delivered: the next report delivered is today's.
    void rebaseline() override;

    // "BONK_BELL_ASC_READY_HOUR" read as a whole decimal number, else the default.
    static int readyHourFrom(const QByteArray& text);
    // Whole days from one "yyyy-MM-dd" to another (UTC), or none.
    static std::optional<int> daysBetween(const QString& from, const QString& to);
    static bool isAppleHiccup(const std::exception_ptr& error);

protected:
    QCoro::Task<> pollOnce() override;

private:
    void load();
    bool save(const AppStoreConnect::Credentials& credentials);
    Defaults& defaults() const;
    void setLastReport(const QString& text);
    // The poll loop's clock, or the wall clock.
    Instant now() const;

    Deliver deliver_;
    BusinessIDs businessIDs_;
    std::optional<AppStoreConnect::Credentials> creds_;
    std::optional<QString> lastReport_;
    QList<AppStoreConnect::ReportApp> seenApps_;
    Defaults* defaults_;
    std::optional<QUrl> base_;
    QString refusedBase_;
    int readyHour_;
    std::optional<QString> waitingLogged_;
    int timeoutMs_;
    Sleeper* sleeper_;
    std::function<void()> onConnected_;
};
