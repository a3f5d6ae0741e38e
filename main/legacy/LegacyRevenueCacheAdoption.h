#pragma once

// The adoption of an older build's revenue caches. Its entry and evidence
// types live with the revenue store, which keeps its own caches as maps of
// them; the adoption itself joins them here.
#include "revenue/RevenueCacheEntries.h"
