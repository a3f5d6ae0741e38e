#pragma once

#include <optional>

#include "events/MonkeyEvent.h"
#include "events/SalesDeliveryOrigin.h"
#include "notes/NotePresentationSnapshot.h"

namespace AppStoreReportDelivery {
// The per-business App Store notes (and their refunds) carry a presentation;
// when held notes are resumed they are shown one by one, never rolled up.
inline bool keepsOnWake(const MonkeyEvent& event, const std::optional<NotePresentationSnapshot>& presentation,
                        SalesDeliveryOrigin origin) {
    return origin == SalesDeliveryOrigin::provider && event.source == QStringLiteral("appstore") &&
           presentation.has_value();
}
} // namespace AppStoreReportDelivery
