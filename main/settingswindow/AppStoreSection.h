#pragma once

#include <optional>
#include <set>

#include <QList>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "base/CancelToken.h"
#include "settingswindow/SectionFrame.h"

class AppStoreSalesWatcher;
class BusinessDirectory;
class QCheckBox;
class QComboBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class RelativeTimeTicker;
class StatusLine;

// App Store Connect in the Settings window. Apple announces no single sale,
// so this connection is a daily summary of Apple's sales report. Until
// connected the section is a line and "Set up", which opens the form of the
// four credentials of an API key (the private key pasted or read from its .p8
// file); the watcher checks them against Apple. Once connected it shows the
// vendor and the last report, the apps that count (ticked, or every app) and
// each app's business. A check can be stopped: by Cancel, and by the window's
// closing, which says so. Every sentence about the credentials is the
// watcher's; the key text lives only in its masked field and is never logged.
class AppStoreSection : public SectionFrame {
    Q_OBJECT
public:
    // One app of the picker.
    struct AppRow {
        QString id;
        QString routingKey; // empty when the app has none
        QCheckBox* box = nullptr;
        QLabel* label = nullptr;
        QComboBox* business = nullptr; // none without a routing key or without businesses
    };

    AppStoreSection(AppStoreSalesWatcher& appStore, BusinessDirectory& businesses, bool open,
                    RelativeTimeTicker& ticker, QWidget* parent = nullptr);
    ~AppStoreSection() override;

    bool isOpen() const { return open_; }
    bool busy() const { return busy_; }
    const std::optional<QString>& message() const { return message_; }
    const std::optional<QString>& keyFileName() const { return p8Name_; }

    // "Set up": shows the form.
    void setUp();
    // Connect, or Return in the key field: one check of the four fields.
    void connectKey();
    // "Choose .p8…": the file chooser (Qt's own, window-modal, not blocking).
    void choose();
    // What choosing a file does: reads it as the key text, or says it couldn't.
    void loadKeyFile(const QString& path);
    // Cancel: drops a running check and closes the form, keeping the fields.
    void cancel();
    // The window is about to close: a running check stops and says so; an open
    // file chooser closes without an answer.
    void settingsWindowWillClose();

    // The Key ID in a file name "AuthKey_<letters and digits>.p8", or none.
    static std::optional<QString> keyIDFromFileName(const QString& name);

    StatusLine* statusLine() const { return status_; }
    QPushButton* setUpButton() const { return setUp_; }
    QLabel* introLine() const { return intro_; }
    QWidget* form() const { return form_; }
    QLineEdit* issuerField() const { return issuer_; }
    QLineEdit* keyIDField() const { return keyID_; }
    QLineEdit* vendorField() const { return vendor_; }
    QLineEdit* keyField() const { return p8_; }
    QPushButton* chooseButton() const { return choose_; }
    QLabel* loadedLine() const { return loaded_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* connectButton() const { return connect_; }
    QLabel* formMessage() const { return formMessage_; }
    // The open file chooser, or none.
    QFileDialog* keyFilePanel() const;
    QWidget* connectedView() const { return connected_; }
    QLabel* vendorNote() const { return vendorNote_; }
    QLabel* lastReportLine() const { return lastReport_; }
    QPushButton* disconnectButton() const { return disconnect_; }
    const QList<AppRow>& appRows() const { return rows_; }
    QLabel* selectionNote() const { return selectionNote_; }
    QLabel* businessNote() const { return businessNote_; }
    QLabel* noAppsNote() const { return noApps_; }
    QLabel* revenueCatNote() const { return revenueCatNote_; }
    QLabel* appsMessage() const { return appsMessage_; }

    static inline const QString title = QStringLiteral("App Store");
    static inline const QString unassigned = QStringLiteral("Unassigned");
    static const QString& stoppedSentence();

protected:
    void redraw() override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QCoro::Task<> run(QPointer<AppStoreSection> self, QPointer<AppStoreSalesWatcher> appStore,
                             QString issuer, QString keyID, QString vendor, QString key, CancelToken token);
    // The stop of a running check (the window's closing, the section's going).
    void stop();
    void setMessage(std::optional<QString> message);
    void updateForm();
    void drawApps();
    void toggled(const QString& id, bool on);
    void businessChosen(const QString& routingKey, QComboBox* menu);

    QPointer<AppStoreSalesWatcher> appStore_;
    QPointer<BusinessDirectory> businesses_;
    bool open_;
    std::optional<QString> p8Name_;
    std::optional<QString> message_;
    bool busy_ = false;
    std::optional<CancelToken> connectTask_;
    // The ticked apps when the rows were last drawn.
    std::set<QString> drawnChosen_;
    // What the rows were built for: rebuilt only when it changes.
    QStringList rowsShape_;
    quint64 chooserGeneration_ = 0;

    StatusLine* status_;
    QPushButton* setUp_;
    QLabel* intro_;
    QWidget* form_;
    QLineEdit* issuer_;
    QLineEdit* keyID_;
    QLineEdit* vendor_;
    QLineEdit* p8_;
    QPushButton* choose_;
    QLabel* loaded_;
    QPushButton* cancel_;
    QPushButton* connect_;
    QLabel* formMessage_;
    QPointer<QFileDialog> panel_;
    QWidget* connected_;
    QLabel* vendorNote_;
    QLabel* lastReport_;
    QPushButton* disconnect_;
    QVBoxLayout* rowsLayout_;
    QList<AppRow> rows_;
    QLabel* selectionNote_;
    QLabel* businessNote_;
    QLabel* noApps_;
    QLabel* revenueCatNote_;
    QLabel* appsMessage_;
};
