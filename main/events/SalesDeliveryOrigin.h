#pragma once

// Where a queued note came from.
enum class SalesDeliveryOrigin { provider, inbox, localSummary };
