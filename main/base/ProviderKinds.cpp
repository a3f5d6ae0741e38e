/*
 * Turns rows of the provider table into Qt strings and lists. Each accessor reads one kind's row
 * through row(), which indexes the table by enumerator. fromRaw, accounts and usedKeys walk the
 * whole table in its order.
 */
#include "base/ProviderKinds.h"

namespace ProviderKinds {

QString raw(ProviderKind kind) { return QString::fromLatin1(row(kind).raw); }

QString title(ProviderKind kind) { return QString::fromLatin1(row(kind).title); }

QString shortTitle(ProviderKind kind) { return QString::fromLatin1(row(kind).shortTitle); }

QString account(ProviderKind kind) { return QString::fromLatin1(row(kind).account); }

QString settingsKey(ProviderKind kind, const char* name) {
    return QString::fromLatin1(row(kind).settingsPrefix) + QLatin1Char('.') + QString::fromLatin1(name);
}

// A null `where` admits every row. The first matching row wins, and the comparison is
// case-sensitive, so "Stripe" finds nothing.
std::optional<ProviderKind> fromRaw(const QString& raw, bool (*where)(const ProviderRow&)) {
    for (const ProviderRow& r : table)
        if ((!where || where(r)) && raw == QLatin1String(r.raw)) return r.kind;
    return std::nullopt;
}

QStringList accounts() {
    QStringList list;
    for (const ProviderRow& r : table) list.append(QString::fromLatin1(r.account));
    return list;
}

QStringList usedKeys() {
    QStringList list;
    for (const ProviderRow& r : table)
        if (*r.usedKey) list.append(QString::fromLatin1(r.usedKey));
    return list;
}

} // namespace ProviderKinds
