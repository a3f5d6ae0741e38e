/*
 * Builds the RevenueCat store list that counts toward revenue: the seven fixed stores, with stripe
 * and paddle appended only when those providers are not connected directly. For example,
 * stores(true, false) ends with "paddle".
 */
#include "revenue/RevenueCatStoreFilter.h"

namespace RevenueCatStoreFilter {

const QStringList& base() {
    static const QStringList stores = {
        QStringLiteral("app_store"), QStringLiteral("play_store"), QStringLiteral("mac_app_store"),
        QStringLiteral("amazon"),    QStringLiteral("external"),   QStringLiteral("rc_billing"),
        QStringLiteral("roku"),
    };
    return stores;
}

QStringList stores(bool stripeLive, bool paddleConnected) {
    QStringList list = base();
    if (!stripeLive) list << QStringLiteral("stripe");
    if (!paddleConnected) list << QStringLiteral("paddle");
    return list;
}

} // namespace RevenueCatStoreFilter
