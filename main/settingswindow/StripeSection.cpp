/*
 * Keeps one StripeAccountRow for each watcher the manager lists, plus an add block made of a
 * KeyForm and Cancel. The manager's changed signal schedules redraw. redraw matches cards to
 * accounts by id, puts them in the manager's order, redraws each one, and sets the add form's
 * visibility and busy state. Adding is a flag: startAdding opens the form, add passes the key to
 * the manager's add through KeyForm::attempt and closes the form on success, and cancelAdding
 * cancels the running check. With no accounts, the add form shows without the flag.
 */
#include "settingswindow/StripeSection.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "providers/stripe/StripeAccounts.h"
#include "settingswindow/KeyForm.h"
#include "settingswindow/SectionKit.h"
#include "settingswindow/StripeAccountRow.h"

namespace {
KeyForm::Texts addTexts() {
    KeyForm::Texts t;
    t.explanation = QStringLiteral(
        "Create a restricted key with Charges: Read and Invoices: Read. Bonk Bell also checks the account identity "
        "before connecting.");
    // The placeholder joins the live and test key prefixes, each followed by an ellipsis, with
    // "or" between them.
    t.placeholder = StripeKeys::livePrefix + QStringLiteral("\u2026 or ") + StripeKeys::testPrefix +
                    QStringLiteral("\u2026");
    t.idleTitle = QStringLiteral("Connect account");
    t.links = {{QStringLiteral("Create a restricted key in Stripe \u2197"), StripeWatcher::createKeyURL()}};
    return t;
}
} // namespace

StripeSection::StripeSection(StripeAccounts& accounts, RelativeTimeTicker& ticker, QWidget* parent)
    : SectionFrame(12, parent), accounts_(&accounts), ticker_(ticker),
      addAccountButton_(new QPushButton(QStringLiteral("Add account"), this)), cardsLayout_(new QVBoxLayout),
      addBlock_(new QWidget(this)), form_(new KeyForm(addTexts(), addBlock_)),
      cancelButton_(new QPushButton(QStringLiteral("Cancel"), addBlock_)) {
    setObjectName(QStringLiteral("stripeSection"));
    QHBoxLayout* header = SectionKit::row();
    header->addWidget(SectionKit::title(title, this));
    header->addStretch(1);
    header->addWidget(addAccountButton_);
    addRow(header);
    addRow(SectionKit::note(
        QStringLiteral("Watch each of your businesses at the same time. Each account has its own connection and sale "
                       "history."),
        this));
    // The cards have their own layout, so redraw can reorder them without touching the header, the
    // note or the add block.
    cardsLayout_->setContentsMargins(0, 0, 0, 0);
    cardsLayout_->setSpacing(12);
    addRow(cardsLayout_);

    auto* block = new QVBoxLayout(addBlock_);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(12);
    block->addWidget(SectionKit::divider(addBlock_));
    block->addWidget(form_);
    form_->keyRow()->addWidget(cancelButton_);
    addRow(addBlock_);

    connect(addAccountButton_, &QPushButton::clicked, this, &StripeSection::startAdding);
    connect(form_, &KeyForm::submitted, this, &StripeSection::add);
    connect(cancelButton_, &QPushButton::clicked, this, &StripeSection::cancelAdding);
    // The manager announces its list, its connecting flag and every watcher's change.
    connect(&accounts, &StripeAccounts::changed, this, &SectionFrame::scheduleRedraw);
    // The first redraw builds cards for the accounts that are already listed.
    redraw();
}

QList<StripeAccountRow*> StripeSection::cards() const { return cards_; }

// A linear search; it returns null when no card has that id.
StripeAccountRow* StripeSection::card(const QString& id) const {
    for (StripeAccountRow* c : cards_)
        if (c->id() == id) return c;
    return nullptr;
}

void StripeSection::redraw() {
    // With the manager gone, the section keeps what it shows.
    if (!accounts_) return;
    const bool connecting = accounts_->isConnecting();
    // Cards follow the manager's list by account id: a card whose account is
    // still listed keeps its form state, even when its watcher was remade.
    QList<StripeAccountRow*> ordered;
    for (const StripeWatcher* w : accounts_->watchers()) {
        StripeAccountRow* c = card(w->account().id);
        // The contains check means a repeated id gets a second, new card, because one widget
        // cannot take two places. For the ids [a, a], the first uses a's existing card and the
        // second gets a new one.
        if (!c || ordered.contains(c)) c = new StripeAccountRow(w->account().id, *accounts_, ticker_, this);
        ordered.append(c);
    }
    // A card whose account went may be the one whose "Remove" is still being clicked.
    for (StripeAccountRow* c : cards_)
        if (!ordered.contains(c)) SectionKit::dropLater(c, cardsLayout_);
    cards_ = ordered;
    // A card moves only when its layout index differs. A new card's index is -1, so it is inserted
    // at i. For the order [b, a] over a layout holding [a, b], b moves to 0 and a is then already
    // at 1.
    for (int i = 0; i < cards_.size(); ++i) {
        if (cardsLayout_->indexOf(cards_[i]) != i) {
            cardsLayout_->removeWidget(cards_[i]);
            cardsLayout_->insertWidget(i, cards_[i]);
        }
        cards_[i]->redraw();
    }

    // While any check runs, no new add can start.
    addAccountButton_->setEnabled(!connecting);
    form_->setBusy(connecting);
    // The form closes back onto the button that opened it.
    SectionKit::setShown(addBlock_, adding_ || cards_.isEmpty(), addAccountButton_);
    SectionKit::setShown(cancelButton_, adding_, addAccountButton_);
    // Cards made now would otherwise come last in the tab chain.
    SectionKit::orderTabs(this);
}

void StripeSection::startAdding() {
    adding_ = true;
    form_->setMessage(std::nullopt);
    redraw();
    form_->field()->setFocus();
}

void StripeSection::add() {
    // Return also arrives here, and is ignored while a check runs.
    if (!accounts_ || accounts_->isConnecting()) return;
    QPointer<StripeSection> self(this);
    // Called at once, while the manager is known to be there.
    form_->attempt([accounts = accounts_.data()](QString key) { return accounts->add(std::move(key)); },
        [self](bool succeeded) {
            if (!self) return;
            // A failed add leaves the form open with its key; either way the section redraws.
            if (succeeded) self->adding_ = false;
            self->redraw();
        },
        false);
}

void StripeSection::cancelAdding() {
    // This cancels the manager's one running check, whichever form started it.
    if (accounts_) accounts_->cancelConnection();
    adding_ = false;
    form_->clearKey();
    form_->setMessage(std::nullopt);
    redraw();
}
