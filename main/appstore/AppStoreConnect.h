#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <nlohmann/json.hpp>

#include "base/Clock.h"
#include "base/Instant.h"
#include "events/MonkeyEvent.h"
#include "providers/refunds/RefundWatch.h"

struct BusinessProfilesDocument;
class Es256Key;

// Everything that speaks App Store Connect's language without holding state:
// the saved connection, the signed token, the Pacific report calendar, the
// gzip member a report arrives in, the report summary, app selection and
// business routing, and the texts of a day's note. Pure functions, callable
// from any thread.
namespace AppStoreConnect {

// ---- the connection ----

// Routing keys ("sku:<SKU>" or "id:<Apple id>") to business ids.
using Routes = std::map<QString, QUuid>;

// One saved App Store Connect connection (the keychain item "appstore").
struct Credentials {
    QString issuerID;
    QString keyID;
    QString vendorNumber;
    // The whole text of the .p8 file.
    QString privateKey;
    // Absent: every app (never stored as an empty list).
    std::optional<QStringList> appleIDs;
    std::optional<Routes> businessForApp;
    std::optional<QUuid> businessReportRevision;

    // The chosen Apple identifiers; empty means every app.
    std::set<QString> chosenApps() const;
    // Renews the assignment revision when the chosen set changes while an
    // assignment exists; an empty list means every app.
    void chooseApps(const QStringList& ids);
    // Assigns (or, without a business, unassigns) the routing key.
    void assignBusiness(const std::optional<QUuid>& business, const QString& routingKey);

    nlohmann::json toJson() const;
    // Compact JSON text (what the keychain holds).
    QByteArray encode() const;
    // None unless the four texts are there; optional members of a wrong form fail too.
    static std::optional<Credentials> fromJson(const nlohmann::json& v);
    static std::optional<Credentials> decode(const QByteArray& bytes);

    bool operator==(const Credentials&) const = default;
};

// The most a .p8 key file read from the command line's standard input may
// hold; a real one is a few hundred bytes.
inline constexpr qint64 kMaxKeyFileBytes = 1024 * 1024;

// The private-key reader found no P-256 key. Carries no text: the caller words it.
struct KeyError : std::runtime_error {
    enum class Kind { notAKey };
    KeyError() : std::runtime_error("not an App Store Connect private key") {}
    Kind kind = Kind::notAKey;
};

// A P-256 private key ready to sign.
struct SigningKey {
    std::shared_ptr<Es256Key> key;
};

// The time zone of every report day.
inline constexpr const char* pacific = "America/Los_Angeles";
// The Pacific hour from which yesterday's report is expected.
inline constexpr int readyHour = 8;

// The key file's text (PKCS #8 or SEC1, PEM armour or bare base64) as a P-256
// key. Throws KeyError, or std::runtime_error when the signing module is missing.
SigningKey privateKey(const QString& text);
// The ES256 JSON Web Token of one request, valid five minutes from `now`.
// Throws KeyError, or std::runtime_error when signing fails.
QString token(const Credentials& credentials, Instant now = Clock::system().now());
// Base64url without padding.
QString b64url(const QByteArray& bytes);

// ---- the Pacific calendar ----

// The instant in an ICU date pattern on the Pacific Gregorian calendar, with
// the given locale's names (fixed digits by default).
QString format(Instant at, const QString& pattern, const QString& locale = QStringLiteral("en_US_POSIX"));
// "yyyy-MM-dd" of the instant in Pacific time.
QString pacificDay(Instant at);
// The Pacific day before `now`.
QString reportDay(Instant now);
bool reportIsDue(Instant now, int readyHour = AppStoreConnect::readyHour);
// Yesterday once due, else the day before yesterday.
QString latestReportDay(Instant now, int readyHour = AppStoreConnect::readyHour);
// "Mon Jan 5" in the user's language; text that is not a day comes back unchanged.
QString label(const QString& day);
// The day's noon in Pacific time, when `day` is a real "yyyy-MM-dd" day.
std::optional<Instant> dayInstant(const QString& day);

// ---- the gzip member ----

// The most a report may unpack to.
inline constexpr qint64 kMaxReportBytes = 64LL * 1024 * 1024;

enum class GunzipFailure { malformed, tooLarge };
// The content of one gzip member, or none: `failure` (when given) tells a
// malformed member from one that would unpack past `limit`.
std::optional<QByteArray> gunzip(const QByteArray& bytes, GunzipFailure* failure = nullptr,
                                 qint64 limit = kMaxReportBytes);

// ---- apps ----

// One app or in-app purchase named in a report.
struct ReportApp {
    QString id;
    QString title;
    QString sku;
    // For an in-app purchase, its app's SKU; empty for an app.
    QString parent;
    // The latest report day that named it; empty in a summary's lists.
    QString seen;

    bool isInAppPurchase() const { return !parent.isEmpty(); }
    // "sku:<parent>" for an in-app purchase, else "sku:<sku>", else "id:<id>".
    std::optional<QString> brandingKey() const;

    nlohmann::json toJson() const;
    static std::optional<ReportApp> fromJson(const nlohmann::json& v);
    static nlohmann::json listJson(const QList<ReportApp>& apps);
    // None unless every element reads.
    static std::optional<QList<ReportApp>> listFromJson(const nlohmann::json& v);

    bool operator==(const ReportApp&) const = default;
};

// Which rows of a report count.
struct AppSelection {
    // Chosen Apple identifiers; empty means every app.
    std::set<QString> ids;
    // SKUs of the chosen apps, through which their in-app purchases count.
    std::set<QString> skus;

    static AppSelection everyApp() { return {}; }
    bool isEveryApp() const { return ids.empty(); }
    bool includes(const QString& id, const QString& parent) const;

    bool operator==(const AppSelection&) const = default;
};

AppSelection selection(const std::set<QString>& chosen, const QList<ReportApp>& seen);
QList<ReportApp> mergeApps(const QList<ReportApp>& seen, const QList<ReportApp>& report, const QString& day);
QList<ReportApp> pickable(const QList<ReportApp>& seen);
std::optional<QUuid> business(const ReportApp& app, const Routes& routes);
Routes routingTable(const Routes& routes, const QList<ReportApp>& apps);
bool revenueCatBeside(const BusinessProfilesDocument& document, const std::set<QString>& chosen,
                      const QList<ReportApp>& seen, const std::optional<Routes>& businessForApp);

// ---- the summary ----

struct ScopedSummary;

// One day's App Store sales, for the whole report or one business's share.
struct Summary {
    QString day;
    std::optional<QUuid> businessReportRevision;
    std::optional<QString> scopeID;
    QList<ScopedSummary> businessReports;
    qint64 sales = 0;
    qint64 renewals = 0;
    qint64 refunds = 0;
    QMap<QString, double> proceeds;
    QMap<QString, qint64> unitsByCurrency;
    QStringList titles;
    QMap<QString, double> saleProceeds;
    QMap<QString, qint64> saleUnits;
    qint64 downloads = 0;
    QStringList downloadTitles;
    qint64 ignoredUnits = 0;
    QStringList unknownTypes;
    QList<StoreRefundRow> refundRows;
    QList<ReportApp> apps;
    qint64 otherAppUnits = 0;
    // Rows left out because a number in them is not finite or beyond what a
    // day's report can hold.
    qint64 unreadableRows = 0;

    // "appstore-<day>", with "-<scope>" for a share.
    QString eventID() const;
    // No sales, renewals or refunds (downloads do not count).
    bool isEmpty() const;

    bool operator==(const Summary&) const;
};

// One business's share of a report.
struct ScopedSummary {
    std::optional<QUuid> businessID;
    Summary summary;
    bool operator==(const ScopedSummary&) const;
};

// Why a report could not be summarised.
struct ReportError : std::runtime_error {
    enum class Kind { missingColumn, wrongDay };
    ReportError(Kind kind, const QString& text);
    Kind kind;
    // The column's name, or the row's begin-date cell.
    QString text;
    bool operator==(const ReportError& o) const { return kind == o.kind && text == o.text; }
};

const std::set<QString>& appTypes();
const std::set<QString>& purchaseTypes();
const std::set<QString>& notPurchases();

// A units cell beyond this (either sign), or a money cell beyond kMaxMoney,
// leaves its row out.
inline constexpr double kMaxUnits = 1e9;
inline constexpr double kMaxMoney = 1e9;

// The report table as a summary of the day. Throws ReportError.
Summary summarize(const QString& tsv, const QString& day, const AppSelection& apps,
                  const std::optional<Routes>& businessForApp, const std::optional<std::set<QUuid>>& validBusinessIDs);

// Compares texts by their Unicode scalar values in canonical composed form.
bool codePointLess(const QString& a, const QString& b);

// ---- note texts ----

// Apple's text (a title) as one plain line: a control character or line break
// in it can never shape a note.
QString plain(const QString& text);

QString plural(qint64 count, const QString& word);
QString money(const Summary& summary);
std::optional<MonkeyEvent> note(const Summary& summary, const Clock& clock = Clock::system());
std::optional<MonkeyEvent> downloadNote(const Summary& summary, const Clock& clock = Clock::system());
QString describe(const Summary& summary);

} // namespace AppStoreConnect
