/*
 * Shows one Stripe account's card and its replace-key flow. Each redraw looks up the account's
 * watcher by id and reads from it the name, masked id, test badge, status, identity problem and
 * sentence. Replacing is a local flag: startReplacing opens the form, save passes the key to the
 * manager's replace through KeyForm::attempt and closes the form on success, and cancel stops the
 * manager's running check and closes it. remove only hands the id to the manager.
 */
#include "settingswindow/StripeAccountRow.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/TextStyles.h"
#include "providers/stripe/StripeAccounts.h"
#include "settingswindow/KeyForm.h"
#include "settingswindow/SectionKit.h"
#include "settingswindow/StatusLine.h"

using TextStyles::Style;

namespace {
// The sentence beside the buttons, chosen on every redraw by the watcher's test mode.
const QString kTestSentence = QStringLiteral("Test sales are excluded from live revenue.");
const QString kLiveSentence = QStringLiteral("New sales and renewals from this account get a slap.");
} // namespace

StripeAccountRow::StripeAccountRow(QString id, StripeAccounts& accounts, RelativeTimeTicker& ticker,
                                   QWidget* parent)
    : QWidget(parent), id_(std::move(id)), accounts_(&accounts),
      name_(TextStyles::label(QString(), Style::headline, false, this)),
      maskedID_(TextStyles::label(QString(), Style::caption, true, this)),
      badge_(SectionKit::modeBadge(SectionKit::testModeBadge, this)), status_(new StatusLine(ticker, this)),
      problem_(SectionKit::problemLine(this)), sentence_(SectionKit::note(QString(), this)),
      replaceButton_(new QPushButton(QStringLiteral("Replace key"), this)),
      removeButton_(new QPushButton(QStringLiteral("Remove"), this)),
      form_(new KeyForm({QString(), QStringLiteral("New restricted key for this account"),
                         QStringLiteral("Save key"), {}},
                        this)),
      cancelButton_(new QPushButton(QStringLiteral("Cancel"), this)) {
    setObjectName(QStringLiteral("stripeAccount"));
    // Names run to 100 characters: a long one wraps rather than widening the card.
    name_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The masked id uses the system fixed-width font at caption size, and is kept from wrapping so
    // it stays in one piece.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(TextStyles::font(Style::caption).pointSizeF());
    maskedID_->setFont(mono);
    maskedID_->setWordWrap(false);
    // The status line's label and symbol take this font from it, so the state reads at callout
    // size.
    status_->setFont(TextStyles::font(Style::callout));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(7);
    QHBoxLayout* top = SectionKit::row(6);
    // Baseline alignment lines up the text of the name, id, badge and status, even though their
    // sizes differ.
    top->addWidget(name_, 0, Qt::AlignBaseline);
    top->addWidget(maskedID_, 0, Qt::AlignBaseline);
    top->addWidget(badge_, 0, Qt::AlignBaseline);
    // The stretch pushes the status line to the card's right edge.
    top->addStretch(1);
    top->addWidget(status_, 0, Qt::AlignBaseline);
    column->addLayout(top);
    column->addWidget(problem_);
    QHBoxLayout* actions = SectionKit::row();
    actions->addWidget(sentence_, 1);
    actions->addWidget(replaceButton_);
    actions->addWidget(removeButton_);
    column->addLayout(actions);
    // Return does nothing here: only "Save key" replaces a key.
    form_->setReturnSubmits(false);
    // Cancel sits in the form's key row, next to the field.
    form_->keyRow()->addWidget(cancelButton_);
    column->addWidget(form_);

    connect(replaceButton_, &QPushButton::clicked, this, &StripeAccountRow::startReplacing);
    connect(removeButton_, &QPushButton::clicked, this, &StripeAccountRow::remove);
    connect(form_, &KeyForm::submitted, this, &StripeAccountRow::save);
    connect(cancelButton_, &QPushButton::clicked, this, &StripeAccountRow::cancel);
}

// A linear search of the manager's current list. It returns null when the manager is gone or the
// id is no longer listed.
StripeWatcher* StripeAccountRow::watcher() const {
    if (!accounts_) return nullptr;
    for (StripeWatcher* w : accounts_->watchers())
        if (w->account().id == id_) return w;
    return nullptr;
}

void StripeAccountRow::redraw() {
    const StripeWatcher* w = watcher();
    // With the account gone, the widgets keep what they last showed.
    if (!w) return;
    // While any Stripe check runs, Replace is disabled and the form is busy, so no second check
    // can start from this card.
    const bool connecting = accounts_->isConnecting();
    const StripeAccount& account = w->account();
    name_->setText(account.displayName);
    maskedID_->setText(account.maskedID());
    badge_->setVisible(w->isTestMode());
    // A watcher with a stored key that is still "off" reads as checking, not as "Not connected".
    status_->setState(StatusLine::shownState(w->state(), w->isConnected()), w->lastChecked());
    // An absent identity problem is passed on as an empty string.
    SectionKit::setProblem(problem_, w->identityProblem().value_or(QString()));
    sentence_->setText(w->isTestMode() ? kTestSentence : kLiveSentence);
    replaceButton_->setEnabled(!connecting);
    form_->setBusy(connecting);
    // The form, and with it its message, shows only while replacing.
    SectionKit::setShown(form_, replacing_, replaceButton_);
}

void StripeAccountRow::startReplacing() {
    // The flag comes first so that redraw shows the form; focus is then set on a field that is
    // already shown.
    replacing_ = true;
    form_->setMessage(std::nullopt);
    redraw();
    form_->field()->setFocus();
}

void StripeAccountRow::save() {
    if (!accounts_) return;
    // The guard lets the completion callback notice that the card was deleted while the check ran.
    QPointer<StripeAccountRow> self(this);
    // Called at once, while the manager is known to be there.
    form_->attempt(
        [accounts = accounts_.data(), id = id_](QString key) { return accounts->replace(id, std::move(key)); },
        [self](bool succeeded) {
            if (!self) return;
            // A failed replace leaves the form open for another try; either way the card redraws.
            if (succeeded) self->replacing_ = false;
            self->redraw();
        },
        false);
}

void StripeAccountRow::cancel() {
    // The manager has one connection check for all Stripe forms, and this cancels that check.
    if (accounts_) accounts_->cancelConnection();
    form_->clearKey();
    replacing_ = false;
    form_->setMessage(std::nullopt);
    redraw();
}

void StripeAccountRow::remove() {
    // No question is asked. The section drops this card on its next redraw, once the manager no
    // longer lists the id.
    if (accounts_) accounts_->remove(id_);
}

void StripeAccountRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::WindowText);
    // The card's fill is the text colour at 4% alpha with 8-pixel corners, so it tints darker on a
    // light palette and lighter on a dark one.
    fill.setAlphaF(0.04);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), 8, 8);
    p.fillPath(card, fill);
}
