#pragma once

#include <cstdint>

#include <QString>

#include "base/Decimal.h"

// The money rules shared by the revenue readers and the displays.
namespace RevenueMoney {

// Digits after the decimal point in a currency's minor unit: 0 for the
// currencies without one (JPY, KRW, ...), 3 for BHD, JOD, KWD, OMR and TND,
// 2 for every other code. Codes are compared exactly as written, so callers
// pass upper-case codes ("jpy" gets 2).
int minorDigits(const QString& code);

// An integer amount in minor units as an exact decimal in major units
// (1999 USD is 19.99, 500 JPY is 500). The currency must be exactly three
// letters A to Z; anything else throws RevenueHistoryError::invalidData.
Decimal major(std::int64_t minor, const QString& currency);

} // namespace RevenueMoney
