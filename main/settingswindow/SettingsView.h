#pragma once

#include <array>
#include <functional>
#include <optional>

#include <QList>
#include <QWidget>

#include "base/ProviderKinds.h"
#include "watchers/ProviderWatchers.h"

class AppStoreSalesWatcher;
class AppStoreSection;
class BusinessDirectory;
class BusinessSettingsSection;
class CelebrationsSection;
class Clock;
class LegacyBusinessImportCoordinator;
class LegacyBusinessImportSection;
class PaddleSection;
class PaddleWatcher;
class QLabel;
class QPushButton;
class QScrollArea;
class QuietNotesSection;
class RelativeTimeTicker;
class RelaySection;
class RelayWatcher;
class RevenueCatSection;
class RevenueCatWatcher;
class Settings;
class ShopSection;
class ShopWatcher;
class StripeAccounts;
class StripeSection;
class UsageCountsSection;
class WinCardSection;

// What the Settings window shows and drives: every watcher, the business
// directory and the test-slap action. The application owns all of them for
// the whole run; the window only refers to them.
struct SettingsSources : ProviderWatchers {
    // A throw-away directory stands in when there is none.
    BusinessDirectory* businesses = nullptr;
    // Drops one test sale into the inbox.
    std::function<void()> onTest;
    // The user's preferences, edited by the win-card, celebrations, quiet-notes
    // and usage-counts sections; without them those sections are left out.
    Settings* settings = nullptr;
    // Makes the win-card section over the application's brand store; without
    // it the win-card section is left out.
    std::function<WinCardSection*(Settings&, QWidget* parent)> winCardSection;
    // The import of an older build's businesses; its row stands after the
    // business settings only when there is one.
    LegacyBusinessImportCoordinator* businessImport = nullptr;
};

// The Settings window's content: a scroll area 560 points wide holding the
// header, the sections in their fixed order, the closing note, "Send a test
// slap" and the privacy link. It keeps no state of its own: the sections hold
// their form state and everything else lives in the watchers and the user
// defaults. Owns the one ticker of every relative time it shows.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    SettingsView(const SettingsSources& sources, const Clock& clock, QWidget* parent = nullptr);
    ~SettingsView() override;

    // The scroll area's height for a screen whose visible area (without
    // panels and docks) is `visibleHeight` points high: 80 less, at most 720;
    // 720 without a screen.
    static int scrollHeight(std::optional<int> visibleHeight);
    void setVisibleHeight(std::optional<int> visibleHeight);

    QScrollArea* scrollArea() const { return scroll_; }
    StripeSection* stripeSection() const { return stripe_; }
    PaddleSection* paddleSection() const { return paddle_; }
    RevenueCatSection* revenueCatSection() const { return revenueCat_; }
    RelaySection* relaySection() const { return relay_; }
    // Made with the App Store watcher and the business directory, its form closed.
    AppStoreSection* appStoreSection() const { return appStore_; }
    // The shops given, in table order.
    const QList<ShopSection*>& shopSections() const { return shops_; }
    BusinessSettingsSection* businessSection() const { return business_; }
    QPushButton* testButton() const { return testButton_; }
    QPushButton* privacyLink() const { return privacyLink_; }
    // The legacy import row; null without a coordinator.
    LegacyBusinessImportSection* legacyImportSection() const { return legacyImport_; }
    // The sections after the business settings; null where left out.
    WinCardSection* winCardSection() const { return winCard_; }
    CelebrationsSection* celebrationsSection() const { return celebrations_; }
    QuietNotesSection* quietNotesSection() const { return quietNotes_; }
    UsageCountsSection* usageCountsSection() const { return usageCounts_; }
    RelativeTimeTicker& ticker() const { return *ticker_; }

    static constexpr int width = 560;
    static inline const QString title = QStringLiteral("Connect your sales");
    static const QString& intro();
    static const QString& closingNote();
    static inline const QString testTitle = QStringLiteral("Send a test slap");

private:
    RelativeTimeTicker* ticker_;
    QScrollArea* scroll_;
    StripeSection* stripe_ = nullptr;
    PaddleSection* paddle_ = nullptr;
    RevenueCatSection* revenueCat_ = nullptr;
    RelaySection* relay_ = nullptr;
    AppStoreSection* appStore_ = nullptr;
    QList<ShopSection*> shops_;
    BusinessSettingsSection* business_ = nullptr;
    LegacyBusinessImportSection* legacyImport_ = nullptr;
    WinCardSection* winCard_ = nullptr;
    CelebrationsSection* celebrations_ = nullptr;
    QuietNotesSection* quietNotes_ = nullptr;
    UsageCountsSection* usageCounts_ = nullptr;
    QPushButton* testButton_;
    QPushButton* privacyLink_;
};
