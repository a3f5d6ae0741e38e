#pragma once

#include <optional>

#include <QString>

namespace LegacyRevenueCacheAdoption {

// One source of an older build's revenue caches that may be adopted: its id
// there, the current connection id, the RevenueCat project (none for Stripe),
// and a fingerprint of which business owned it.
struct SourceMapping {
    QString legacyID;
    QString targetID;
    std::optional<QString> projectID;
    QString ownershipFingerprint; // 64 lower-case hexadecimal digits

    friend bool operator==(const SourceMapping&, const SourceMapping&) = default;
};

} // namespace LegacyRevenueCacheAdoption
