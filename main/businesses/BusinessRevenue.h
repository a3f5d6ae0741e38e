#pragma once

#include <QString>

#include "businesses/BusinessSource.h"

namespace BusinessRevenue {
// The revenue-cache id of a source: "revenuecat" for every RevenueCat project
// (one connection reads them all), else its revenueSourceID().
inline QString canonicalID(const BusinessSource& source) {
    return source.kind() == BusinessSource::Kind::revenueCat ? QStringLiteral("revenuecat") : source.revenueSourceID();
}
} // namespace BusinessRevenue
