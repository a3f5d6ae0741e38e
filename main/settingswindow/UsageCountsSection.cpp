/*
 * Binds a checkbox to the stored usage-counts setting in both directions. Ticking writes the
 * default. Defaults::changed, queued, sets the box back to the stored value. seen_ holds the last
 * value acted on, so outgoing pings are cancelled once for each change from on to off, whoever
 * wrote it.
 */
#include "settingswindow/UsageCountsSection.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>

#include "platform/Defaults.h"
#include "platform/TextStyles.h"
#include "settingswindow/SectionKit.h"
#include "usage/FunnelPing.h"

UsageCountsSection::UsageCountsSection(Defaults& defaults, QWidget* parent)
    : SectionFrame(8, parent), defaults_(defaults), seen_(FunnelPing::enabled(defaults)) {
    setObjectName(QStringLiteral("usageCountsSection"));
    QVBoxLayout* column = rows();
    send_ = new QCheckBox(QStringLiteral("Send anonymous usage counts"));
    send_->setObjectName(QStringLiteral("sendUsageCounts"));
    send_->setChecked(seen_);
    connect(send_, &QCheckBox::toggled, this, [this](bool on) {
        // The value is written only when it differs, then handled at once, so turning the switch
        // off cancels without waiting for the queued signal.
        if (on != FunnelPing::enabled(defaults_)) defaults_.setBool(FunnelPing::enabledKey, on);
        settingsChanged();
    });
    column->addWidget(send_);
    column->addWidget(SectionKit::note(QStringLiteral(
        "Bonk Bell counts launches, setups, a daily check-in and shared cards, with no names, amounts, "
        "keys or identifiers.")));
    connect(&defaults, &Defaults::changed, this, &UsageCountsSection::settingsChanged, Qt::QueuedConnection);
}

void UsageCountsSection::settingsChanged() {
    const bool on = FunnelPing::enabled(defaults_);
    {
        // The blocker keeps setChecked from firing toggled, which would write the value back.
        const QSignalBlocker block(send_);
        send_->setChecked(on);
    }
    // Repeated notifications, and changes to other keys, stop here.
    if (on == seen_) return;
    seen_ = on;
    if (!on) FunnelPing::cancelOutgoing();
}
