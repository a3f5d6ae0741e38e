#pragma once

#include <optional>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include "legacy/LegacyBusinessMigration.h"
#include "support/PngFiles.h"

namespace testing_support {

// The failure a legacy reading, planning or commit call throws; none when it passes.
template <typename F> std::optional<LegacyBusinessMigration::Failure> failureOf(F&& call) {
    try {
        call();
    } catch (const LegacyBusinessMigration::Error& e) {
        return e.failure();
    }
    return std::nullopt;
}

inline void writeBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
}

// An older build's business folder: "profile.json" with the given businesses
// and a "logo.png" for each id in `logos`.
inline void writeLegacyFolder(const QString& folder, const nlohmann::json& businesses,
                              const QStringList& logos = {}) {
    const nlohmann::json profile = {{"version", 1}, {"businesses", businesses}};
    writeBytes(QDir(folder).filePath(QStringLiteral("profile.json")), QByteArray::fromStdString(profile.dump()));
    int shade = 0;
    for (const QString& id : logos)
        writeBytes(QDir(folder).filePath(id + QStringLiteral("/logo.png")),
                   provenancePNG(64, 48, QColor::fromHsv((shade++ * 70) % 360, 200, 220)));
}

// Two businesses: "acme" (Stripe's older key and Paddle, with a logo) and
// "side" (a RevenueCat project, zero revenue shown in euros, no logo).
inline nlohmann::json twoBusinesses() {
    return nlohmann::json::array(
        {{{"id", "acme"}, {"name", "Acme Co."}, {"sourceIDs", {"stripe", "paddle"}}},
         {{"id", "side"}, {"name", "Side Project"}, {"sourceIDs", nlohmann::json::array({"revenuecat:proj_side"})}, {"zeroRevenueCurrency", "EUR"}}});
}

} // namespace testing_support
