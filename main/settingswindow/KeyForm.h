#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;

// A connection's key form: the explanation of the narrowest key to make, a
// row with the secure key field and its button, the links to the provider's
// key page and the red message line. A connect attempt runs the watcher's own
// connect operation and shows its answer unchanged: nothing on success (the
// field is emptied) or one sentence (the key stays for correcting). The key
// lives only in the field: nothing here logs it or stores it.
class KeyForm : public QWidget {
    Q_OBJECT
public:
    struct Link {
        QString title; // ends in " ↗"
        QUrl url;
    };
    struct Texts {
        QString explanation; // none when empty; "**…**" spans are bold
        QString placeholder;
        QString idleTitle = QStringLiteral("Connect");
        QList<Link> links;
    };
    // Checks and stores a key; answers nothing or the sentence to show.
    using Connect = std::function<QCoro::Task<std::optional<QString>>(QString key)>;

    explicit KeyForm(Texts texts, QWidget* parent = nullptr);

    QString key() const;
    void clearKey();
    const std::optional<QString>& message() const { return message_; }
    void setMessage(const std::optional<QString>& message);
    bool busy() const { return busy_; }
    // While busy the button reads "Checking…" and nothing submits.
    void setBusy(bool busy);
    // Whether Return in the field submits (it does unless turned off).
    void setReturnSubmits(bool submits) { returnSubmits_ = submits; }

    // Runs one attempt with the typed key, unless the form is busy or the
    // field is empty; a key with a line break or another control character
    // inside is refused with its sentence before anything is sent (`KeyText`).
    // Otherwise the message is cleared at once, the answer shown when it comes,
    // and on success the field emptied. `done` runs after that with
    // whether it succeeded, only while the form still exists. With
    // `ownBusy` the form is busy for the attempt's length; otherwise whoever
    // owns the shared flag sets it.
    void attempt(Connect connect, std::function<void(bool succeeded)> done = {}, bool ownBusy = true);

    QLineEdit* field() const { return field_; }
    QPushButton* button() const { return button_; }
    QLabel* messageLabel() const { return messageLabel_; }
    // The key row, for a section's extra buttons ("Cancel").
    QHBoxLayout* keyRow() const { return keyRow_; }

Q_SIGNALS:
    // The button was pressed, or Return in the field (when it submits), while
    // the button was enabled.
    void submitted();

private:
    void updateButton();
    static QCoro::Task<> run(QPointer<KeyForm> form, QCoro::Task<std::optional<QString>> task,
                             std::function<void(bool)> done, bool ownBusy);

    QString idleTitle_;
    std::optional<QString> message_;
    bool busy_ = false;
    bool returnSubmits_ = true;
    QLineEdit* field_;
    QPushButton* button_;
    QHBoxLayout* keyRow_;
    QLabel* messageLabel_;
};
