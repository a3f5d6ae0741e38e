#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include "events/MonkeyEvent.h"

class QSocketNotifier;
class QTimer;

// The watched folder of event files. Every "*.json" file directly inside it
// (names beginning with "." are never read) holding one event becomes a note;
// files are taken in file-name order (by their bytes), deleted once the batch
// holding them has been handed to the callback, and moved to "rejected/" when
// they do not decode. The callback records what must survive a crash before
// it returns: a file is gone only after its event was taken.
class Inbox : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<void(const QList<MonkeyEvent>&)>;

    // Files larger than this are rejected unread.
    static constexpr qint64 kMaxFileBytes = 1024 * 1024;
    static constexpr int kRescanMs = 10000;

    Inbox(QString dir, Callback onEvents, QObject* parent = nullptr);
    ~Inbox() override;

    QString dir() const { return dir_; }
    bool watching() const { return notifier_ != nullptr; }

    // Creates the folder, watches it, arms the 10-second rescan and scans once.
    void start();
    // Reads the folder once and delivers what it found in one batch.
    void scan();

    // Writes one event file into `dir` (default: the inbox folder) under a
    // dot-name and renames it into place. Failures only reach the log.
    static void drop(const MonkeyEvent& event, const QString& dir = QString());
    // The file name drop() would use now: "<µs since 1970>-<8 hex>.json".
    static QString makeName();

    // A file name for the log: valid UTF-8 as it is, other bytes and control
    // characters as \xNN.
    static QString displayName(const QByteArray& name);

protected:
    // Deletes a delivered file; a seam for file systems that refuse.
    virtual bool removeFile(const QByteArray& path);

private:
    void readNotifications();
    void reject(const QByteArray& name, const QString& line);

    QString dir_;
    Callback onEvents_;
    int inotifyFd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* timer_ = nullptr;
    // Files that were delivered but could not be deleted: never delivered again.
    QSet<QString> delivered_;
    bool scanning_ = false;
    bool rescan_ = false;
};
