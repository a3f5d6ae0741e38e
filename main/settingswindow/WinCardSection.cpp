/*
 * Builds the settings section that edits the win-card product name, logo and amounts switch, and
 * keeps a sample card preview in step with them. The constructor lays out the name row and hint,
 * then a WinCardBrandBlock that draws the sample from sampleCard, and wires typing, the switch,
 * queued settings writes and window focus to block refreshes. Typing waits through
 * scheduleRefresh, while the switch, a changed stamp or amounts setting, showing the section and
 * focus changes redraw at once. seenStamp_ and seenAmounts_ let settingsChanged skip writes that
 * touch none of the section's values.
 */
#include "settingswindow/WinCardSection.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimeZone>
#include <QVBoxLayout>
#include <QWindow>

#include "base/Clock.h"
#include "base/FormatMoney.h"
#include "ledger/SaleLedger.h"
#include "platform/Defaults.h"
#include "settings/Settings.h"
#include "platform/TextStyles.h"
#include "settingswindow/SectionKit.h"
#include "wincards/WinCardCopy.h"
#include "wincards/WinCardText.h"

using TextStyles::Style;

namespace {

// Fixed sample values: the card shows the club for a 1000 threshold and, when amounts are on,
// 1240, both in this currency.
const QString kSampleCurrency = QStringLiteral("USD");
constexpr double kSampleThreshold = 1000;
constexpr double kSampleAmount = 1240;

// For example, 12 characters gives "12/" followed by WinCardText::maxNameLength.
QString counterText(int characters) {
    return QString::number(characters) + QLatin1Char('/') + QString::number(WinCardText::maxNameLength);
}

// The brand store as this section shows it: "Remove" only while a logo stamp
// is stored.
WinCardBrandSource withStampRemoval(WinCardBrandSource store, Settings& settings) {
    // Replaces the store's own hasLogo so "Remove" follows the stored stamp rather than whether a
    // logo image can be read; the lambda keeps a reference, so `settings` must outlive the block.
    store.hasLogo = [&settings] { return !settings.winCardLogoStamp().isEmpty(); };
    return store;
}

} // namespace

// seenStamp_ and seenAmounts_ start from the current settings, so a later write that leaves both
// equal does not redraw.
WinCardSection::WinCardSection(Settings& settings, WinCardBrandSource store, Options options, QWidget* parent)
    : SectionFrame(8, parent), settings_(settings), clock_(options.clock ? *options.clock : Clock::system()),
      seenStamp_(settings.winCardLogoStamp()), seenAmounts_(settings.showWinAmounts()) {
    setObjectName(QStringLiteral("winCardSection"));
    QVBoxLayout* column = rows();
    column->addWidget(SectionKit::title(QStringLiteral("Win cards")));

    auto* nameRow = new QHBoxLayout;
    nameField_ = new QLineEdit;
    nameField_->setObjectName(QStringLiteral("productName"));
    nameField_->setPlaceholderText(QStringLiteral("Product name"));
    nameRow->addWidget(nameField_, 1);
    counter_ = SectionKit::oneLine(counterText(0), Style::caption, true);
    counter_->setObjectName(QStringLiteral("productNameCounter"));
    // The widest count keeps its room, so the field does not move while typing.
    counter_->setMinimumWidth(
        counter_->fontMetrics().horizontalAdvance(counterText(WinCardText::maxNameLength)));
    counter_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    nameRow->addWidget(counter_);
    column->addLayout(nameRow);

    pixelHint_ = TextStyles::label(
        QStringLiteral(
            "Pixel letters cover A\u2013Z, 0\u20139 and common punctuation. Other characters are left out."),
        Style::caption, true);
    pixelHint_->setObjectName(QStringLiteral("pixelLettersHint"));
    column->addWidget(pixelHint_);

    // The block calls back into sampleCard through `this`, so each redraw reads the switch and the
    // clock anew.
    block_ = new WinCardBrandBlock(
        withStampRemoval(std::move(store), settings), [this] { return sampleCard(); },
        WinCardBrandBlock::Texts{}, options.sleeper);
    // Middle items appear in the order added: error line, copy note, small-source note, pale-logo
    // note, then the amounts switch.
    block_->addMiddle(block_->errorLine());
    block_->addMiddle(TextStyles::label(
        QStringLiteral("Your logo is copied into Bonk Bell's folder, so you can move or delete the original. "
                       "A transparent background sits on the yellow note."),
        Style::caption, true));
    block_->addMiddle(block_->smallSourceNote());
    block_->addMiddle(TextStyles::label(
        QStringLiteral("White or pale logos may be hard to see on the yellow note."), Style::caption, true));
    amountSwitch_ = new QCheckBox(QStringLiteral("Show amounts on win cards"));
    amountSwitch_->setObjectName(QStringLiteral("showWinAmounts"));
    // Set before the toggled connection, so this first value writes nothing and draws nothing.
    amountSwitch_->setChecked(seenAmounts_);
    connect(amountSwitch_, &QCheckBox::toggled, this, &WinCardSection::amountsToggled);
    block_->addMiddle(amountSwitch_);
    column->addWidget(block_);

    column->addWidget(TextStyles::label(
        QStringLiteral("Sample milestone. Real cards use your real milestone."), Style::caption, true));

    // The stored name needs no wait: the section draws when it comes on screen.
    nameField_->setText(WinCardText::prefix(settings.winCardProductName(), WinCardText::maxNameLength));
    // Runs before textChanged is connected, so loading the stored name stores nothing new and
    // schedules no refresh.
    keepName(nameField_->text());
    connect(nameField_, &QLineEdit::textChanged, this, &WinCardSection::nameChanged);
    // Queued, so the handler runs after the writer returns; the section's own writes come back
    // here too and find nothing changed.
    connect(&settings.defaults(), &Defaults::changed, this, &WinCardSection::settingsChanged,
            Qt::QueuedConnection);
    // Any window of the application becoming the active one brings the
    // thumbnail, the small-source note and the preview up to date.
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focused) {
        // Only while visible, since a hidden block holds off refreshes and drops its pictures.
        if (focused && isVisible()) block_->refresh();
    });
}

void WinCardSection::settingsWindowWillClose() {
    block_->cancelPendingWork();
}

WinCardSpec WinCardSection::sampleCard() const {
    WinCardSpec card;
    card.title = SaleLedger::clubTitle(kSampleThreshold, kSampleCurrency);
    // The date comes from clock_ in the system time zone, so a new day gives a different card that
    // the block draws again.
    card.dateText = WinCardCopy::dateText(clock_.now(), QTimeZone::systemTimeZone());
    // With the switch off no amount text is set, so the sample shows no amount.
    if (settings_.showWinAmounts()) card.amountText = formatMoney(kSampleAmount, kSampleCurrency);
    card.subtitle = SaleLedger::clubDetail(kSampleThreshold, kSampleCurrency);
    return card;
}

void WinCardSection::showEvent(QShowEvent* event) {
    SectionFrame::showEvent(event);
    block_->refresh();
}

void WinCardSection::hideEvent(QHideEvent* event) {
    SectionFrame::hideEvent(event);
    // Nothing is drawn for a section no one sees; coming back draws afresh.
    block_->cancelRefresh();
}

// Over the limit, setText emits textChanged at once, so a nested call stores the cut name and
// schedules the refresh while this outer call returns false; for example, a pasted name one
// character too long is cut and stored only once.
bool WinCardSection::keepName(const QString& text) {
    const int characters = WinCardText::characterCount(text);
    if (characters > WinCardText::maxNameLength) {
        nameField_->setText(WinCardText::prefix(text, WinCardText::maxNameLength));
        return false;
    }
    // Writes only on a real change, so an unchanged name sends no settings write.
    if (settings_.winCardProductName() != text) settings_.setWinCardProductName(text);
    counter_->setText(counterText(characters));
    // The hint shows when WinCardText::productName would render the name differently from its
    // trimmed text.
    pixelHint_->setVisible(WinCardText::productName(text) != text.trimmed());
    return true;
}

void WinCardSection::nameChanged(const QString& text) {
    // Only an accepted name schedules; the cut-down text schedules through its own nested call.
    if (keepName(text)) block_->scheduleRefresh();
}

void WinCardSection::amountsToggled(bool on) {
    if (on != settings_.showWinAmounts()) settings_.setShowWinAmounts(on);
    // Recorded here, so the queued settings change for this same write finds the value already
    // seen and does not redraw again.
    seenAmounts_ = on;
    block_->refresh();
}

void WinCardSection::settingsChanged() {
    const QString name = settings_.winCardProductName();
    // Setting the field runs nameChanged, which finds the name already stored and schedules a
    // redraw.
    if (name != nameField_->text()) nameField_->setText(name);
    const QString stamp = settings_.winCardLogoStamp();
    const bool amounts = settings_.showWinAmounts();
    // For example, a write of some unrelated setting leaves stamp and amounts equal, so the
    // preview is left as it is.
    if (stamp == seenStamp_ && amounts == seenAmounts_) return;
    seenStamp_ = stamp;
    seenAmounts_ = amounts;
    {
        // Blocked so setChecked does not reach amountsToggled, which would write the setting back
        // and draw twice.
        const QSignalBlocker block(amountSwitch_);
        amountSwitch_->setChecked(amounts);
    }
    block_->refresh();
}
