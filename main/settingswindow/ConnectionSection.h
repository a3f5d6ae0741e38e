#pragma once

#include <functional>

#include <QPointer>

#include "settingswindow/KeyForm.h"
#include "settingswindow/SectionFrame.h"

class QLabel;
class QPushButton;
class RelativeTimeTicker;
class StatusLine;
class Watcher;

// The section of a connection with one key (Paddle, RevenueCat, each shop): a
// header with the provider's title, the mode badge and the watcher's state
// line; while a key is stored, the sentence of what slaps and "Disconnect";
// otherwise the key form. Which of the two shows follows the watcher's own
// key-stored test at every redraw, so a connection made or removed elsewhere
// (the command line) flips the section too. A section keeps only its form.
class ConnectionSection : public SectionFrame {
    Q_OBJECT
public:
    struct Texts {
        QString title;
        // Shown while a key is stored and it is a test one.
        QString badge = QStringLiteral("TEST MODE");
        // What slaps, beside "Disconnect".
        QString connected;
        KeyForm::Texts form;
    };
    // What the section asks of its watcher, which the application owns for the whole run.
    struct Operations {
        std::function<bool()> keyStored;
        std::function<bool()> testMode;
        KeyForm::Connect connect;
        std::function<void()> disconnect;
        // What slaps when it depends on the connection (a project, an account
        // name): read at every redraw in place of the fixed sentence.
        std::function<QString()> connectedText;
    };

    ConnectionSection(Watcher& watcher, Texts texts, Operations operations, RelativeTimeTicker& ticker,
                      QWidget* parent = nullptr);

    // The connect action (the button, or Return in the key field).
    void connectKey();
    // "Disconnect": at once, without a question; the form state stays as it was.
    void disconnectKey();

    StatusLine* statusLine() const { return status_; }
    QLabel* badge() const { return badge_; }
    QWidget* connectedRow() const { return connectedRow_; }
    QLabel* connectedNote() const { return connectedNote_; }
    QPushButton* disconnectButton() const { return disconnectButton_; }
    KeyForm* form() const { return form_; }

protected:
    void redraw() override;

private:
    QPointer<Watcher> watcher_;
    Operations operations_;
    QLabel* badge_;
    StatusLine* status_;
    QWidget* connectedRow_;
    QLabel* connectedNote_;
    QPushButton* disconnectButton_;
    KeyForm* form_;
};
