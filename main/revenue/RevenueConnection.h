#pragma once

#include <iosfwd>
#include <optional>
#include <variant>

#include <QDebug>
#include <QString>
#include <QStringList>
#include <QUrl>

// An API key, held in memory only. It has no text form of its own: debug
// output and test printers show "<redacted>", and nothing formats it into a
// log line or an error. reveal() is for the two places that need the text:
// the request's authorization header and the cache scope's digest.
class RevenueKey {
public:
    RevenueKey() = default;
    RevenueKey(QString text) : text_(std::move(text)) {}
    const QString& reveal() const { return text_; }
    bool isEmpty() const { return text_.isEmpty(); }
    friend bool operator==(const RevenueKey&, const RevenueKey&) = default;

private:
    QString text_;
};

QDebug operator<<(QDebug debug, const RevenueKey& key);
void PrintTo(const RevenueKey& key, std::ostream* out);

// One sales connection as the revenue code sees it: who it is and how (or
// whether) its revenue can be read. Keys live only in memory here; the
// builders read them from the keyring.
struct RevenueConnection {
    // A live Stripe account read with its restricted key.
    struct Stripe {
        RevenueKey key;
        QUrl baseURL;
    };
    // A RevenueCat project read with its secret key; allowedStores filters
    // its history reads (and its recurring reads unless the connection says
    // otherwise).
    struct RevenueCat {
        RevenueKey key;
        QUrl baseURL;
        QString projectID;
        QStringList allowedStores;
    };
    // Revenue that cannot be read; the reason is shown.
    struct Unsupported {
        QString reason;
    };
    // Left out of every total (a test-mode account, say); the reason is shown.
    struct Excluded {
        QString reason;
    };
    using Kind = std::variant<Stripe, RevenueCat, Unsupported, Excluded>;

    RevenueConnection(QString id, QString name, QString identity, Kind kind,
                      QString revenueCatCurrency = QStringLiteral("USD"),
                      std::optional<QStringList> revenueCatRecurringStores = std::nullopt)
        : id(std::move(id)), name(std::move(name)), identity(std::move(identity)), kind(std::move(kind)),
          revenueCatCurrency(std::move(revenueCatCurrency)),
          revenueCatRecurringStores(std::move(revenueCatRecurringStores)) {}

    // Key of the connection's figures ("stripe", "stripe:<id>", "revenuecat", ...).
    QString id;
    QString name;
    // The account behind the connection; part of the cache scope so one
    // account's figures never show for another under the same id.
    QString identity;
    Kind kind;
    // The currency RevenueCat is asked to report in.
    QString revenueCatCurrency;
    // The store filter of RevenueCat recurring reads; none means the kind's allowedStores.
    std::optional<QStringList> revenueCatRecurringStores;

    // The store filter a RevenueCat recurring read uses; none for other kinds.
    std::optional<QStringList> recurringStores() const {
        const auto* rc = std::get_if<RevenueCat>(&kind);
        if (!rc) return std::nullopt;
        return revenueCatRecurringStores ? *revenueCatRecurringStores : rc->allowedStores;
    }
};

// Every field but the keys, which show as "<redacted>".
QDebug operator<<(QDebug debug, const RevenueConnection& connection);
void PrintTo(const RevenueConnection& connection, std::ostream* out);
