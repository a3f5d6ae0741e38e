/*
 * Gives keys and connections their debug and test-printer text. describe builds one line per
 * connection, and describeKind visits the kind variant and writes "<redacted>" wherever a key
 * would go, so no printed form carries key text. The recurring stores are appended only when the
 * connection sets them.
 */
#include "revenue/RevenueConnection.h"

#include <ostream>

namespace {

constexpr const char* kRedacted = "<redacted>";

QString describeKind(const RevenueConnection::Kind& kind) {
    struct Describe {
        QString operator()(const RevenueConnection::Stripe& k) const {
            // The Stripe key is never read here; only its base address is printed.
            return QStringLiteral("stripe(key: %1, base: %2)").arg(QLatin1String(kRedacted), k.baseURL.toString());
        }
        QString operator()(const RevenueConnection::RevenueCat& k) const {
            return QStringLiteral("revenueCat(key: %1, base: %2, project: %3, stores: %4)")
                .arg(QLatin1String(kRedacted), k.baseURL.toString(), k.projectID,
                     k.allowedStores.join(QLatin1Char(',')));
        }
        QString operator()(const RevenueConnection::Unsupported& k) const {
            return QStringLiteral("unsupported(%1)").arg(k.reason);
        }
        QString operator()(const RevenueConnection::Excluded& k) const {
            return QStringLiteral("excluded(%1)").arg(k.reason);
        }
    };
    return std::visit(Describe{}, kind);
}

QString describe(const RevenueConnection& c) {
    // The currency is printed for every kind, including Stripe and the unreadable ones.
    QString text = QStringLiteral("RevenueConnection(id: %1, name: %2, identity: %3, %4, currency: %5")
                       .arg(c.id, c.name, c.identity, describeKind(c.kind), c.revenueCatCurrency);
    if (c.revenueCatRecurringStores)
        text += QStringLiteral(", recurring stores: ") + c.revenueCatRecurringStores->join(QLatin1Char(','));
    return text + QLatin1Char(')');
}

} // namespace

QDebug operator<<(QDebug debug, const RevenueKey&) {
    // The saver restores the stream's spacing and quoting after nospace() and noquote(), so later
    // output on the same stream is unaffected.
    QDebugStateSaver saver(debug);
    debug.nospace().noquote() << kRedacted;
    return debug;
}

// The key parameter is unnamed, so its text is never touched.
void PrintTo(const RevenueKey&, std::ostream* out) { *out << kRedacted; }

QDebug operator<<(QDebug debug, const RevenueConnection& connection) {
    QDebugStateSaver saver(debug);
    debug.nospace().noquote() << describe(connection);
    return debug;
}

void PrintTo(const RevenueConnection& connection, std::ostream* out) { *out << describe(connection).toStdString(); }
