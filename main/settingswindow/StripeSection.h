#pragma once

#include <QList>
#include <QPointer>

#include "settingswindow/SectionFrame.h"

class KeyForm;
class QLabel;
class QPushButton;
class QVBoxLayout;
class RelativeTimeTicker;
class StripeAccountRow;
class StripeAccounts;

// Stripe in the Settings window: one card per connected account, in the
// manager's order, and the form that adds one more. Every check and every
// sentence is the manager's; one check runs at a time for all Stripe forms,
// and while it runs every button that could start another is disabled.
class StripeSection : public SectionFrame {
    Q_OBJECT
public:
    StripeSection(StripeAccounts& accounts, RelativeTimeTicker& ticker, QWidget* parent = nullptr);

    // The cards in the manager's order.
    QList<StripeAccountRow*> cards() const;
    StripeAccountRow* card(const QString& id) const;

    bool adding() const { return adding_; }
    // "Add account": shows the form with "Cancel".
    void startAdding();
    // "Connect account" or Return in the add form.
    void add();
    // "Cancel" in the add form: drops the running check, empties the form.
    void cancelAdding();

    QPushButton* addAccountButton() const { return addAccountButton_; }
    KeyForm* addForm() const { return form_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QWidget* addBlock() const { return addBlock_; }

    static inline const QString title = QStringLiteral("Stripe accounts");

protected:
    void redraw() override;

private:
    QPointer<StripeAccounts> accounts_;
    RelativeTimeTicker& ticker_;
    bool adding_ = false;
    QPushButton* addAccountButton_;
    QVBoxLayout* cardsLayout_;
    QList<StripeAccountRow*> cards_;
    QWidget* addBlock_;
    KeyForm* form_;
    QPushButton* cancelButton_;
};
