#pragma once

#include <QPointer>
#include <QWidget>

class KeyForm;
class QLabel;
class QPushButton;
class RelativeTimeTicker;
class StatusLine;
class StripeAccounts;
class StripeWatcher;

// One connected Stripe account's card in the Stripe section: its name, short
// id, mode, identity problem and state line, with "Replace key" and "Remove".
// The card is keyed by the account's id and never keeps a watcher: the
// manager deletes its watchers whenever it reloads (a key added from the
// command line reloads them), so every redraw looks the watcher up afresh by
// id, and the card with its form state survives the reload.
class StripeAccountRow : public QWidget {
    Q_OBJECT
public:
    StripeAccountRow(QString id, StripeAccounts& accounts, RelativeTimeTicker& ticker, QWidget* parent = nullptr);

    const QString& id() const { return id_; }
    // The account's watcher now, or null once the account is gone.
    StripeWatcher* watcher() const;
    // Reads the watcher and the manager afresh.
    void redraw();

    bool replacing() const { return replacing_; }
    // "Replace key": opens the replace form and clears its message.
    void startReplacing();
    // "Save key": the replace check for this account.
    void save();
    // "Cancel": drops the running check and closes the form.
    void cancel();
    // "Remove": the account goes, without a question.
    void remove();

    QLabel* nameLabel() const { return name_; }
    QLabel* maskedIDLabel() const { return maskedID_; }
    QLabel* badge() const { return badge_; }
    QLabel* problemLabel() const { return problem_; }
    QLabel* sentenceLabel() const { return sentence_; }
    StatusLine* statusLine() const { return status_; }
    QPushButton* replaceButton() const { return replaceButton_; }
    QPushButton* removeButton() const { return removeButton_; }
    KeyForm* replaceForm() const { return form_; }
    QPushButton* cancelButton() const { return cancelButton_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString id_;
    QPointer<StripeAccounts> accounts_;
    bool replacing_ = false;
    QLabel* name_;
    QLabel* maskedID_;
    QLabel* badge_;
    StatusLine* status_;
    QLabel* problem_;
    QLabel* sentence_;
    QPushButton* replaceButton_;
    QPushButton* removeButton_;
    KeyForm* form_;
    QPushButton* cancelButton_;
};
