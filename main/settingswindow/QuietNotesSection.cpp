/*
 * Binds one check box to Settings' refundNotes in both directions. A toggle writes the setting
 * only when it differs from the stored value. redraw reads the setting into the box with its
 * signals blocked, so reading never writes back. redraw runs once in the constructor and again,
 * queued, after every Defaults change, so writes made elsewhere show up in the box.
 */
#include "settingswindow/QuietNotesSection.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>

#include "platform/Defaults.h"
#include "settings/Settings.h"
#include "platform/TextStyles.h"
#include "settingswindow/SectionKit.h"

QuietNotesSection::QuietNotesSection(Settings& settings, QWidget* parent)
    : SectionFrame(8, parent), settings_(settings) {
    setObjectName(QStringLiteral("quietNotesSection"));
    QVBoxLayout* column = rows();
    column->addWidget(
        SectionKit::title(QStringLiteral("When money comes back")));
    refundNotes_ =
        new QCheckBox(QStringLiteral("A quiet note for a refund or a payment that didn't go through"));
    refundNotes_->setObjectName(QStringLiteral("refundNotes"));
    connect(refundNotes_, &QCheckBox::toggled, this, [this](bool on) {
        // A value that is already stored is not written again.
        if (on != settings_.refundNotes()) settings_.setRefundNotes(on);
    });
    column->addWidget(refundNotes_);
    column->addWidget(
        SectionKit::note(QStringLiteral("Grey-blue, with the amount and the name. On for a new "
                                                "computer. A computer that was already set up stays "
                                                "quiet until you turn this on, so old refunds don't all "
                                                "arrive at once. Stripe: a refund, or a charge or "
                                                "invoice that didn't go through. Paddle: a payment that went "
                                                "past due. Paddle refunds need Adjustments: Read, "
                                                "which Bonk Bell doesn't ask for, so those stay out. App "
                                                "Store: refund rows on the morning report, named by "
                                                "the app, because Apple doesn't send the buyer. Polar and "
                                                "Lemon Squeezy: a refund on an order. Lemon Squeezy "
                                                "also notes an order that failed. Dodo Payments: a payment "
                                                "that failed, a full refund with the amount, or a "
                                                "partial refund without a figure (that figure needs Refunds: "
                                                "Read, which Bonk Bell doesn't ask for). Whop: "
                                                "paid payments only, so no note for a refund or a failed "
                                                "payment. RevenueCat and Shopify aren't here: those "
                                                "notes would need the relay to pass the events on.")));
    // The box shows the stored value before any change signal is connected.
    redraw();
    // Queued, so redraw runs from the event loop after the notifying call has returned, not inside
    // Defaults' own emit.
    connect(&settings.defaults(), &Defaults::changed, this, &QuietNotesSection::redraw, Qt::QueuedConnection);
}

void QuietNotesSection::redraw() {
    // The blocker holds back toggled for this scope, so setChecked does not reach the handler that
    // writes the setting.
    const QSignalBlocker block(refundNotes_);
    refundNotes_->setChecked(settings_.refundNotes());
}
