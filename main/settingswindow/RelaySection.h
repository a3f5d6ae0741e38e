#pragma once

#include <functional>
#include <optional>

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "base/Instant.h"
#include "providers/relay/RelayProtocol.h"
#include "settingswindow/SectionFrame.h"

class KeyForm;
class QLabel;
class QPushButton;
class QVBoxLayout;
class RelativeTimeLabel;
class RelativeTimeTicker;
class RelayWatcher;
class StatusLine;

// A labelled value the user pastes into a provider's dashboard, with a Copy
// button. The value is shown as it is (never masked: the user needs it), on
// one line cut in the middle when it is too long, the whole of it in the
// tooltip. A secret value goes to the clipboard marked for clipboard managers
// to leave out of their history.
class CopyRow : public QWidget {
    Q_OBJECT
public:
    CopyRow(QString label, bool secret, QWidget* parent = nullptr);

    void setValue(const QString& value);
    const QString& value() const { return value_; }
    QLabel* valueLabel() const { return valueLabel_; }
    QPushButton* copyButton() const { return copyButton_; }

    // Replaces the clipboard's content with `value` as plain text.
    static void copy(const QString& value, bool secret);
    // The entry KDE's and other clipboard managers read to skip an item.
    static inline const QString passwordManagerHint = QStringLiteral("x-kde-passwordManagerHint");

private:
    QString value_;
    bool secret_;
    QLabel* valueLabel_;
    QPushButton* copyButton_;
};

// The age of a source's last webhook: "last webhook 5 min ago", counting up
// on the Settings window's shared ticker, or "waiting for the first webhook…"
// before the relay has reported one.
class LastWebhook : public QWidget {
    Q_OBJECT
public:
    LastWebhook(RelativeTimeTicker& ticker, QWidget* parent = nullptr);

    void setDate(std::optional<Instant> date);
    // What it reads now.
    QString text() const;
    QLabel* waitingLabel() const { return waiting_; }
    RelativeTimeLabel* ageLabel() const { return age_; }

    static inline const QString waitingText = QStringLiteral("waiting for the first webhook\u2026");

private:
    QLabel* waiting_;
    RelativeTimeLabel* age_;
};

// Webhooks through the maker's relay: RevenueCat and Shopify can each send
// every purchase to the user's private inbox, so a note names the buyer. For
// each source the section sets the webhook up, shows what to paste into the
// provider (the webhook URL, and RevenueCat's Authorization value), the age of
// the last webhook and the relay's warning, and removes the source again.
// Everything but the signing-key field, one busy flag and one message lives in
// the watcher; which block shows follows its connected sources at every
// redraw. One setup at a time, of either source; a Disconnect is the
// watcher's to refuse while a setup runs.
class RelaySection : public SectionFrame {
    Q_OBJECT
public:
    RelaySection(RelayWatcher& relay, RelativeTimeTicker& ticker, QWidget* parent = nullptr);

    // A setup's work: nothing on success, else the sentence to show.
    using Work = std::function<QCoro::Task<std::optional<QString>>()>;
    // Runs one setup unless one runs already: clears the message, shows the
    // answer when it comes, and on success calls `done`. Its answer is kept
    // even when the window closed meanwhile.
    void run(Work work, std::function<void()> done);
    // "Set up" for RevenueCat: the watcher makes the Authorization value.
    void setUpRevenueCat();
    // Connect, or Return in the signing-key field (even an empty one: the
    // watcher answers what is not a signing key).
    void connectShopify();
    // At once, without a question; leaves the busy flag and the message alone.
    void disconnectSource(RelaySource source);

    bool busy() const { return busy_; }
    const std::optional<QString>& message() const { return message_; }

    // The parts, for tests.
    struct Block {
        QWidget* idle = nullptr;      // not connected: the set-up row or the key form
        QWidget* connected = nullptr; // connected: last webhook, copy rows, warning
        LastWebhook* lastWebhook = nullptr;
        QPushButton* disconnect = nullptr;
        CopyRow* hook = nullptr;
        CopyRow* auth = nullptr; // RevenueCat only
        QWidget* warning = nullptr;
        QLabel* warningText = nullptr;
    };
    const Block& block(RelaySource source) const {
        return source == RelaySource::revenuecat ? revenueCat_ : shopify_;
    }
    StatusLine* statusLine() const { return status_; }
    QPushButton* setUpButton() const { return setUp_; }
    KeyForm* shopifyForm() const { return shopifyForm_; }
    QLabel* messageLabel() const { return messageLabel_; }

    static inline const QString title = QStringLiteral("Every purchase, by name");
    static inline const QString setUpTitle = QStringLiteral("Set up");
    static inline const QString settingUpTitle = QStringLiteral("Setting up\u2026");

protected:
    void redraw() override;

private:
    static QCoro::Task<> finish(QPointer<RelaySection> self, QCoro::Task<std::optional<QString>> task,
                                std::function<void()> done);
    void setBusy(bool busy);
    void setMessage(const std::optional<QString>& message);
    QWidget* revenueCatBlock(RelativeTimeTicker& ticker);
    QWidget* shopifyBlock(RelativeTimeTicker& ticker);
    // The connected form of a source: its row, the steps, the webhook URL.
    QVBoxLayout* connectedBlock(Block& block, RelaySource source, const QString& steps, RelativeTimeTicker& ticker,
                                QWidget* parent);
    QWidget* connectedRow(Block& block, RelaySource source, RelativeTimeTicker& ticker, QWidget* parent);
    QWidget* warningRow(Block& block, QWidget* parent);

    QPointer<RelayWatcher> relay_;
    bool busy_ = false;
    std::optional<QString> message_;
    StatusLine* status_;
    QPushButton* setUp_ = nullptr;
    KeyForm* shopifyForm_ = nullptr;
    QLabel* messageLabel_ = nullptr;
    Block revenueCat_;
    Block shopify_;
};
