#pragma once

#include <QStringList>

// Which RevenueCat stores count toward revenue. Purchases made through Stripe
// or Paddle are left out when those providers are connected directly, so the
// same money is not counted twice.
namespace RevenueCatStoreFilter {
const QStringList& base();
// base(), then "stripe" unless a live Stripe account is connected, then
// "paddle" unless Paddle is connected.
QStringList stores(bool stripeLive, bool paddleConnected);
} // namespace RevenueCatStoreFilter
