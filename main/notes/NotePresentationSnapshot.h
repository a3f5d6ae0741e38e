#pragma once

#include <optional>

#include <QString>

#include "wincards/WinCardSpec.h"

// What a queued note is branded with, frozen when its event was received.
struct NotePresentationSnapshot {
    std::optional<WinCardBrand> brand;
    std::optional<QString> label;

    bool operator==(const NotePresentationSnapshot&) const = default;
};
