// Cost of the Settings window with 5 Stripe accounts: opening it (made,
// laid out and shown; the goal is well under 100 ms), the same with the
// win-card section (its first 1200 x 675 preview drawn) and the general
// sections, and one redraw of the
// Stripe section, which follows every change the accounts announce (each
// watcher announces one or two per poll).
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include <QApplication>
#include <QUuid>

#include "platform/Defaults.h"
#include "settings/Settings.h"
#include "providers/stripe/StripeAccounts.h"
#include "settingswindow/SettingsWindowController.h"
#include "settingswindow/StripeSection.h"
#include "settingswindow/WinCardSection.h"
#include "wincards/WinCardBrandStorage.h"
#include "support/NoLogoBrand.h"
#include "support/TestSupport.h"

namespace {

// Five saved accounts whose keys come from memory; nothing polls.
struct FiveAccounts {
    testing_support::TempDefaults defaults;
    std::map<QString, QString> keys;
    std::unique_ptr<StripeAccounts> accounts;

    FiveAccounts() {
        nlohmann::json list = nlohmann::json::array();
        for (int i = 0; i < 5; ++i) {
            const QString key = QStringLiteral("rk_%1_51BenchKey%2").arg(i == 4 ? "test" : "live").arg(i);
            StripeAccount a{QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(),
                            QStringLiteral("acct_1BenchAccount%1").arg(i), QStringLiteral("Shop number %1").arg(i),
                            i == 4, StripeAccount::fingerprint(key)};
            keys[a.keychainAccount()] = key;
            list.push_back(a.toJson());
        }
        defaults->setData(StripeAccounts::preferencesKey, QByteArray::fromStdString(list.dump()));
        StripeAccounts::Options o;
        o.autostart = false;
        o.defaults = &defaults.get();
        o.credentials.read = [this](const QString& account) -> std::optional<QString> {
            const auto found = keys.find(account);
            return found == keys.end() ? std::nullopt : std::optional(found->second);
        };
        o.credentials.save = [](const QString&, const QString&) { return true; };
        o.credentials.remove = [](const QString&) {};
        accounts = std::make_unique<StripeAccounts>([](const MonkeyEvent&) {}, o);
    }
};

// Each iteration makes, lays out and shows a new window.
void openEachTime(benchmark::State& state, const SettingsSources& sources) {
    for (auto _ : state) {
        SettingsWindowController controller(sources, SettingsWindowController::Options{});
        controller.show();
        QApplication::processEvents();
        benchmark::DoNotOptimize(controller.window());
    }
}

void BM_OpenSettingsWindow(benchmark::State& state) {
    FiveAccounts five;
    SettingsSources sources;
    sources.stripe = five.accounts.get();
    openEachTime(state, sources);
}
BENCHMARK(BM_OpenSettingsWindow)->Unit(benchmark::kMillisecond);

void BM_OpenSettingsWindowWithEverySection(benchmark::State& state) {
    FiveAccounts five;
    Settings settings(five.defaults.get());
    SettingsSources sources;
    sources.stripe = five.accounts.get();
    sources.settings = &settings;
    // No logo: the sample card drawn by the real renderer.
    sources.winCardSection = [](Settings& s, QWidget* parent) {
        return new WinCardSection(s, testing_support::noLogoBrand(&WinCardBrandStorage::previewImage), {}, parent);
    };
    openEachTime(state, sources);
}
BENCHMARK(BM_OpenSettingsWindowWithEverySection)->Unit(benchmark::kMillisecond);

void BM_RedrawStripeSection(benchmark::State& state) {
    FiveAccounts five;
    SettingsSources sources;
    sources.stripe = five.accounts.get();
    SettingsWindowController controller(sources, SettingsWindowController::Options{});
    controller.show();
    QApplication::processEvents();
    for (auto _ : state) {
        Q_EMIT five.accounts->changed();
        QApplication::processEvents();
    }
}
BENCHMARK(BM_RedrawStripeSection)->Unit(benchmark::kMicrosecond);

} // namespace
