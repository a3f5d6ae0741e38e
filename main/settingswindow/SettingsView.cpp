/*
 * Assembles the Settings window's content inside a fixed-width scroll area. The header holds the
 * sprite and the intro, then comes one section per supplied source in a fixed order, then a footer
 * with the closing note, the test button and the privacy link. A null source drops its section,
 * and the matching accessor stays null. Every section shares the one relative-time ticker made
 * first. The scroll area's height comes from scrollHeight, applied at construction and again
 * through setVisibleHeight.
 */
#include "settingswindow/SettingsView.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "platform/Dialogs.h"
#include "platform/TextStyles.h"
#include "platform/WindowFit.h"
#include "settings/Settings.h"
#include "settingswindow/AppStoreSection.h"
#include "settingswindow/BusinessSettingsSection.h"
#include "settingswindow/CelebrationsSection.h"
#include "settingswindow/LegacyBusinessImportSection.h"
#include "settingswindow/QuietNotesSection.h"
#include "settingswindow/RelativeTime.h"
#include "settingswindow/PaddleSection.h"
#include "settingswindow/RelaySection.h"
#include "settingswindow/SectionKit.h"
#include "settingswindow/ShopSection.h"
#include "settingswindow/StripeSection.h"
#include "settingswindow/UsageCountsSection.h"
#include "settingswindow/WinCardSection.h"
#include "sprites/Sprites.h"

using TextStyles::Style;

namespace {

// The monkey at 2.5 points per sprite pixel, its pixels kept sharp.
QLabel* monkey(QWidget* parent) {
    auto* label = new QLabel(parent);
    const double ratio = parent->devicePixelRatioF();
    // The image is scaled for the device pixel ratio so it stays sharp on dense screens. The fixed
    // size below uses the point size at the same 2.5 scale, which keeps the label's logical size
    // equal to the sprite's.
    const QImage image = Sprites::scaledImage(Sprites::idle(), 2.5, ratio);
    label->setPixmap(QPixmap::fromImage(image));
    label->setFixedSize(Sprites::pointSize(Sprites::idle(), 2.5).toSize());
    label->setObjectName(QStringLiteral("monkey"));
    return label;
}

} // namespace

const QString& SettingsView::intro() {
    // Built on the first call only; the returned reference stays valid for the rest of the run.
    static const QString text = QStringLiteral(
        "Bonk Bell checks for new payments and slaps a note on your screen. Provider API credentials stay in this "
        "computer's keyring and are sent only to their provider. Optional webhooks use Bonk Bell's relay, which "
        "stores Shopify's signing key to verify orders and a hash of RevenueCat's webhook authorization value. The "
        "private inbox read key is stored only in this computer's keyring and sent only to the relay, which stores "
        "its hash. This computer checks about every 30 seconds. Queued buyer, product and amount data is deleted "
        "after acknowledgment or after 24 hours.");
    return text;
}

const QString& SettingsView::closingNote() {
    static const QString text = QStringLiteral(
        "Connect whichever you sell through. If RevenueCat also tracks your Stripe or Paddle sales, connect only one "
        "of the two, or each sale gets two slaps.");
    return text;
}

// Members are built in declaration order, so the ticker exists before any section receives it. The
// test button and the privacy link start without a parent and are moved into the column near the
// end.
SettingsView::SettingsView(const SettingsSources& sources, const Clock& clock, QWidget* parent)
    : QWidget(parent), ticker_(new RelativeTimeTicker(clock, this)), scroll_(new QScrollArea(this)),
      testButton_(new QPushButton(testTitle)),
      privacyLink_(SectionKit::linkButton(PrivacyLink::label(), PrivacyLink::url())) {
    setObjectName(QStringLiteral("settingsView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll_);
    scroll_->setFixedWidth(width);
    // With the content resizable and the horizontal bar off, the content takes the fixed 560-point
    // width and scrolls only vertically.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("settingsColumn"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(16);

    // 1. The header: the monkey beside the title and what the application does.
    QHBoxLayout* header = SectionKit::row(14);
    header->addWidget(monkey(content), 0, Qt::AlignTop);
    auto* words = new QVBoxLayout;
    words->setSpacing(6);
    QLabel* heading = TextStyles::label(title, Style::title2, false, content);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    heading->setObjectName(QStringLiteral("title"));
    words->addWidget(heading);
    QLabel* introLabel = TextStyles::label(intro(), Style::callout, true, content);
    introLabel->setObjectName(QStringLiteral("intro"));
    words->addWidget(introLabel);
    header->addLayout(words, 1);
    column->addLayout(header);

    // 2. The connections: Stripe, Paddle, RevenueCat, the webhook relay, App
    // Store Connect, then the four shops; the business settings and, when
    // there is something to import, the legacy import row follow them.
    if (sources.stripe) {
        stripe_ = new StripeSection(*sources.stripe, *ticker_, content);
        column->addWidget(stripe_);
    }
    if (sources.paddle) {
        paddle_ = new PaddleSection(*sources.paddle, *ticker_, content);
        column->addWidget(paddle_);
    }
    if (sources.revenueCat) {
        revenueCat_ = new RevenueCatSection(*sources.revenueCat, *ticker_, content);
        column->addWidget(revenueCat_);
    }
    if (sources.relay) {
        relay_ = new RelaySection(*sources.relay, *ticker_, content);
        column->addWidget(relay_);
    }
    // The App Store section needs both its watcher and the business directory; if either is null,
    // the section is left out.
    if (sources.appStore && sources.businesses) {
        appStore_ = new AppStoreSection(*sources.appStore, *sources.businesses, false, *ticker_, content);
        column->addWidget(appStore_);
    }
    // Null entries are skipped, so shops_ can hold fewer sections than sources.shops has entries,
    // kept in the same order.
    for (ShopWatcher* shop : sources.shops) {
        if (!shop) continue;
        auto* section = new ShopSection(*shop, *ticker_, content);
        shops_ << section;
        column->addWidget(section);
    }
    if (sources.businesses) {
        BusinessEditorOptions editor;
        editor.settings = sources.settings;
        business_ = new BusinessSettingsSection(*sources.businesses, editor, content);
        column->addWidget(business_);
    }

    if (sources.businessImport) {
        legacyImport_ = new LegacyBusinessImportSection(*sources.businessImport, content);
        column->addWidget(legacyImport_);
    }

    // The win-card section, then the general ones: celebrations, quiet notes, usage counts.
    if (Settings* settings = sources.settings) {
        if (sources.winCardSection) {
            winCard_ = sources.winCardSection(*settings, content);
            column->addWidget(winCard_);
        }
        celebrations_ = new CelebrationsSection(*settings, content);
        column->addWidget(celebrations_);
        quietNotes_ = new QuietNotesSection(*settings, content);
        column->addWidget(quietNotes_);
        // Usage counts are given the defaults held by the settings rather than the settings object
        // itself.
        usageCounts_ = new UsageCountsSection(settings->defaults(), content);
        column->addWidget(usageCounts_);
    }

    // The closing note, the test button at the leading edge, the privacy link.
    QLabel* closing = TextStyles::label(closingNote(), Style::caption, true, content);
    closing->setObjectName(QStringLiteral("closingNote"));
    column->addWidget(closing);
    QHBoxLayout* test = SectionKit::row();
    testButton_->setParent(content);
    testButton_->setObjectName(QStringLiteral("testButton"));
    test->addWidget(testButton_);
    test->addStretch(1);
    column->addLayout(test);
    privacyLink_->setParent(content);
    privacyLink_->setObjectName(QStringLiteral("privacyLink"));
    column->addWidget(privacyLink_, 0, Qt::AlignLeft);
    column->addStretch(1);
    scroll_->setWidget(content);
    // Runs after the content is complete and placed in the scroll area, so the tab order covers
    // every section built above.
    SectionKit::orderTabs(content);

    // onTest is copied into the lambda, so the click does not depend on sources outliving the
    // constructor; an empty function makes the click do nothing.
    connect(testButton_, &QPushButton::clicked, this, [onTest = sources.onTest] {
        if (onTest) onTest();
    });
    // Starts at the 720-point height used without a screen; the controller's fitAndPlace sets the
    // real height once it knows the screen.
    setVisibleHeight(std::nullopt);
}

SettingsView::~SettingsView() = default;

int SettingsView::scrollHeight(std::optional<int> visibleHeight) {
    // Without a screen the height is 720; otherwise it is the screen's room capped at 720, so a
    // room of 900 gives 720 and a room of 600 gives 600.
    if (!visibleHeight) return 720;
    return std::min(WindowFit::roomHeight(*visibleHeight), 720);
}

void SettingsView::setVisibleHeight(std::optional<int> visibleHeight) {
    scroll_->setFixedHeight(scrollHeight(visibleHeight));
}
