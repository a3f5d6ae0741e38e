#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QUrl>

class QMenu;
class QWidget;

// What one share offers: the card file, the site link and the caption.
struct CardShareItems {
    QString file;
    QUrl link;
    std::optional<QString> caption;
    QString mailSubject;
};

// One way to share: copy, mail, open, show. `perform` reports once through
// `done` (true: shared, false: failed or cancelled), now or later.
struct CardShareService {
    QString id;
    QString title;
    std::function<void(const CardShareItems& items, std::function<void(bool ok)> done)> perform;
    // Another program reads the file after `done`; its removal waits a while.
    bool handsOffFile = false;
    // For a service that hands the file to the desktop: what the user is
    // told when it reports false (the desktop refused it).
    QString refused;
};

// Linux has no system share picker; this is our own. It lists services near a
// screen rectangle and reports the one chosen, or none when dismissed.
class CardSharePicker {
public:
    virtual ~CardSharePicker();
    // `anchor` in Qt screen coordinates (y down). `chosen` runs at most once:
    // with the index into `services`, or nothing when the picker was dismissed.
    virtual void present(const QRect& anchor, const QList<CardShareService>& services,
                         std::function<void(std::optional<int> index)> chosen) = 0;
    // Closes the picker without reporting.
    virtual void close() = 0;
};

// The picker as a pop-up menu below the anchor.
class CardShareMenuPicker : public CardSharePicker {
public:
    ~CardShareMenuPicker() override;
    void present(const QRect& anchor, const QList<CardShareService>& services,
                 std::function<void(std::optional<int> index)> chosen) override;
    void close() override;
    QMenu* menu() const;

private:
    QPointer<QMenu> menu_;
};

namespace CardShareServices {
// "Copy image", "Copy text and link", "E-mail…", "Open image", "Show in folder".
QList<CardShareService> desktop();
// The e-mail service's program and arguments (no shell ever sees them).
QStringList emailArguments(const CardShareItems& items);
// The text "Copy text and link" puts on the clipboard: the caption, then the
// link on its own line unless the caption already holds it.
QString textAndLink(const CardShareItems& items);
} // namespace CardShareServices

// What a share session uses; the desktop's own where unset.
struct CardShareSessionParts {
    std::shared_ptr<CardSharePicker> picker; // the menu picker when null
    std::optional<QList<CardShareService>> services; // the desktop services when absent
    QString directory;                                // CardShareFile::defaultDirectory() when empty
    // How long a file handed to another program is kept after the share.
    int handOffKeepMs = 120000;
    // Tells the user a service's `refused` sentence; an alert of its own when unset.
    std::function<void(const QString& sentence)> tell;
};

// Offers one finished card PNG through the share picker and removes the
// temporary file when the share is over. The owner keeps the session until
// `onFinish` runs. Main thread only.
class CardShareSession : public QObject {
    Q_OBJECT
public:
    using Parts = CardShareSessionParts;

    // Writes the PNG and returns a session over it; nothing (logged) when the
    // file cannot be written.
    static std::unique_ptr<CardShareSession> prepare(const QByteArray& png, const std::optional<QString>& caption,
                                                     const QString& mailSubject, Parts parts = {});
    CardShareSession(QString file, QString directory, std::optional<QString> caption, QString mailSubject,
                     Parts parts = {});
    ~CardShareSession() override;

    // `rect`: y-up screen rectangle near which the picker appears; one narrower
    // or lower than 1 means no position is known (centred near the bottom of
    // the main screen).
    void show(const QRectF& rect);

    // The y-up rectangle the picker is anchored to for `rect`, given the main
    // screen's visible frame (none: no screen).
    static QRectF anchorRect(const QRectF& rect, const std::optional<QRectF>& visibleFrame);
    // The y-up screen rectangle of the view a share was offered from; the zero
    // rectangle (no position) when the view is gone or not on screen.
    static QRectF screenRect(const QWidget* view);

    // Run once when the share ends.
    std::function<void()> onFinish;

    const QString& file() const { return file_; }
    const QString& directory() const { return directory_; }
    bool isFinished() const { return finished_; }
    CardShareItems items() const;

private:
    void chosen(std::optional<int> index);
    void serviceDone(bool ok);
    void finish();

    QString file_;
    QString directory_;
    std::optional<QString> caption_;
    QString mailSubject_;
    std::shared_ptr<CardSharePicker> picker_;
    QList<CardShareService> services_;
    int handOffKeepMs_;
    std::function<void(const QString&)> tell_;
    std::optional<CardShareService> chosen_;
    bool shown_ = false;
    bool handedOff_ = false; // the chosen service gave the file to another program
    bool finished_ = false;
};

// The share sessions an owner keeps open: each stays in the list until its
// share ends. Main thread only.
class CardShareSessionList {
public:
    CardShareSessionList();
    ~CardShareSessionList();
    CardShareSessionList(const CardShareSessionList&) = delete;
    CardShareSessionList& operator=(const CardShareSessionList&) = delete;

    // Keeps `session` until it finishes; then it leaves the list and
    // `finished` runs. Answers the session, still owned by the list.
    CardShareSession* keep(std::unique_ptr<CardShareSession> session, std::function<void()> finished = {});
    const std::vector<std::unique_ptr<CardShareSession>>& sessions() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};
