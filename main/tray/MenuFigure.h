#pragma once

#include <map>
#include <optional>

#include <QString>

#include "base/Decimal.h"
#include "base/Instant.h"
#include "settings/MenuBarMetric.h"

// One revenue figure for the tray: per-currency amounts (codes as the source
// reports them, in ascending order) and the oldest moment at which the
// providers behind it were read.
struct MenuFigure {
    using Amounts = std::map<QString, Decimal>;

    MenuBarMetric metric = MenuBarMetric::off;
    Amounts amounts;
    std::optional<Instant> checkedAt;

    bool operator==(const MenuFigure&) const = default;
};
