#include "events/Inbox.h"

#include <algorithm>
#include <utility>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <ctime>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QStringDecoder>
#include <QTimer>
#include <QUuid>

#include "base/Log.h"
#include "base/Paths.h"
#include "platform/Files.h"

namespace {

enum class ReadResult { ok, vanished, notRegular, tooLarge };

// The file's bytes and its identity (device, inode, modification time), read
// with the type and size checked on the open descriptor.
ReadResult readEventFile(const QByteArray& path, QByteArray& out, QString& identity) {
    struct stat st;
    const Files::ReadOutcome outcome = Files::readRegularFile(path, &out, Inbox::kMaxFileBytes, nullptr, &st);
    switch (outcome) {
    case Files::ReadOutcome::missing:
    case Files::ReadOutcome::failed: return ReadResult::vanished;
    case Files::ReadOutcome::notRegular: return ReadResult::notRegular;
    case Files::ReadOutcome::read:
    case Files::ReadOutcome::tooLarge: break;
    }
    identity = QStringLiteral("%1:%2:%3:%4")
                   .arg(st.st_dev)
                   .arg(st.st_ino)
                   .arg(static_cast<qint64>(st.st_mtim.tv_sec))
                   .arg(static_cast<qint64>(st.st_mtim.tv_nsec));
    return outcome == Files::ReadOutcome::tooLarge ? ReadResult::tooLarge : ReadResult::ok;
}

bool eligible(const QByteArray& name) {
    return !name.startsWith('.') && name.endsWith(".json") && name.size() > 5;
}

// The names in `dir` as the bytes they are: a name that is not valid UTF-8
// must still be read, moved and logged, which a decoded QString cannot promise.
QList<QByteArray> listNames(const QByteArray& dir) {
    QList<QByteArray> names;
    DIR* d = ::opendir(dir.constData());
    if (!d) return names;
    while (const dirent* entry = ::readdir(d)) {
        const QByteArray name(entry->d_name);
        if (eligible(name)) names.append(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

bool isRegular(const QByteArray& path) {
    struct stat st;
    return ::stat(path.constData(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists(const QByteArray& path) {
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

// "x.json" -> "x 2.json", "x 3.json"…: the first name not taken in `dir`.
QByteArray freeName(const QByteArray& dir, const QByteArray& name) {
    if (!exists(dir + '/' + name)) return name;
    const qsizetype dot = name.lastIndexOf('.');
    const QByteArray stem = dot > 0 ? name.left(dot) : name;
    const QByteArray suffix = dot > 0 ? name.mid(dot) : QByteArray();
    for (int n = 2;; ++n) {
        const QByteArray candidate = stem + ' ' + QByteArray::number(n) + suffix;
        if (!exists(dir + '/' + candidate)) return candidate;
    }
}

} // namespace

QString Inbox::displayName(const QByteArray& name) {
    // Valid UTF-8 stays as it is; every other byte, and every control
    // character, is written as \xNN so that a name can never forge a log line.
    QString out;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    qsizetype i = 0;
    while (i < name.size()) {
        const auto lead = static_cast<unsigned char>(name[i]);
        const qsizetype len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        QString ch;
        if (len > 0 && i + len <= name.size()) {
            ch = decoder.decode(name.mid(i, len));
            if (decoder.hasError() || ch.contains(QChar::ReplacementCharacter)) {
                decoder.resetState();
                ch.clear();
            }
        }
        if (ch.isEmpty() || (ch.size() == 1 && (ch[0].category() == QChar::Other_Control ||
                                                  ch[0] == QChar::LineSeparator || ch[0] == QChar::ParagraphSeparator))) {
            const qsizetype n = ch.isEmpty() ? 1 : len;
            for (qsizetype k = 0; k < n; ++k)
                out += QStringLiteral("\\x%1").arg(static_cast<unsigned char>(name[i + k]), 2, 16, QLatin1Char('0'));
            i += n;
            continue;
        }
        out += ch;
        i += len;
    }
    return out;
}

Inbox::Inbox(QString dir, Callback onEvents, QObject* parent)
    : QObject(parent), dir_(std::move(dir)), onEvents_(std::move(onEvents)) {}

Inbox::~Inbox() {
    if (inotifyFd_ >= 0) ::close(inotifyFd_);
}

void Inbox::start() {
    QString error;
    if (!Files::makeFolder(dir_, &error)) log(QStringLiteral("ERROR cannot create inbox %1: %2").arg(dir_, error));

    inotifyFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    int err = inotifyFd_ < 0 ? errno : 0;
    if (inotifyFd_ >= 0 &&
        ::inotify_add_watch(inotifyFd_, QFile::encodeName(dir_).constData(),
                            IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ONLYDIR) < 0) {
        err = errno;
        ::close(inotifyFd_);
        inotifyFd_ = -1;
    }
    if (inotifyFd_ < 0) {
        log(QStringLiteral("WARN cannot watch %1 (errno %2); polling only").arg(dir_).arg(err));
    } else {
        notifier_ = new QSocketNotifier(inotifyFd_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &Inbox::readNotifications);
    }

    timer_ = new QTimer(this);
    timer_->setInterval(kRescanMs);
    connect(timer_, &QTimer::timeout, this, &Inbox::scan);
    timer_->start();

    scan();
}

void Inbox::readNotifications() {
    // Drain every pending notice; one scan covers them all.
    char buf[8192];
    while (::read(inotifyFd_, buf, sizeof buf) > 0) {
    }
    scan();
}

void Inbox::scan() {
    // A scan started from inside the callback would read files that are
    // still waiting for their deletion: run it after this one instead.
    if (scanning_) {
        rescan_ = true;
        return;
    }
    const QByteArray dir = QFile::encodeName(dir_);
    if (!QDir(dir_).exists()) return;
    scanning_ = true;

    struct Taken {
        QByteArray path;
        QString identity;
    };
    QList<MonkeyEvent> batch;
    QList<Taken> taken;
    QSet<QString> stillHere;
    for (const QByteArray& name : listNames(dir)) {
        const QByteArray path = dir + '/' + name;
        // Only regular files are ever opened: a FIFO or device would block or never end.
        if (!isRegular(path)) continue;
        QByteArray bytes;
        QString identity;
        const ReadResult res = readEventFile(path, bytes, identity);
        if (res == ReadResult::vanished || res == ReadResult::notRegular) continue;
        if (delivered_.contains(identity)) {
            stillHere.insert(identity);
            continue;
        }
        if (res == ReadResult::tooLarge) {
            reject(name, QStringLiteral("WARN event file over 1 MiB moved to rejected/: ") + displayName(name));
            continue;
        }
        QString why;
        const std::optional<MonkeyEvent> event = MonkeyEvent::fromBytes(bytes, &why);
        if (!event) {
            reject(name, QStringLiteral("WARN unreadable event moved to rejected/: %1 (%2)")
                             .arg(displayName(name), why.isEmpty() ? QStringLiteral("not an event") : why));
            continue;
        }
        batch.append(*event);
        taken.append(Taken{path, identity});
    }
    // The files stay until the batch has been handed over: whoever takes it
    // records what it must before returning, so a crash before then delivers
    // the same files again at the next start instead of losing them.
    if (!batch.isEmpty() && onEvents_) onEvents_(batch);
    for (const Taken& t : taken) {
        if (!removeFile(t.path) && exists(t.path)) {
            // Deliver once; a file we cannot delete must not slap again at every rescan.
            log(QStringLiteral("WARN cannot delete delivered event %1; it will be ignored until it changes")
                    .arg(displayName(t.path.mid(dir.size() + 1))));
            stillHere.insert(t.identity);
        }
    }
    // Forget files that are gone, so the set cannot grow without end.
    delivered_ = stillHere;
    scanning_ = false;
    if (std::exchange(rescan_, false)) scan();
}

bool Inbox::removeFile(const QByteArray& path) { return ::unlink(path.constData()) == 0; }

void Inbox::reject(const QByteArray& name, const QString& line) {
    const QByteArray dir = QFile::encodeName(dir_);
    const QByteArray rejectedDir = dir + "/rejected";
    Files::makeFolder(QFile::decodeName(rejectedDir));
    // Never overwrite an earlier rejected file of the same name.
    const QByteArray target = rejectedDir + '/' + freeName(rejectedDir, name);
    ::rename((dir + '/' + name).constData(), target.constData());
    log(line);
}

QString Inbox::makeName() {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    const qint64 us = static_cast<qint64>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(8);
    return QStringLiteral("%1-%2.json").arg(us).arg(uuid);
}

void Inbox::drop(const MonkeyEvent& event, const QString& dirArg) {
    const QString dir = dirArg.isEmpty() ? Paths::inbox() : dirArg;
    QString error;
    if (!Files::makeFolder(dir, &error)) {
        log(QStringLiteral("ERROR could not write test event: ") + error);
        return;
    }
    const QString name = makeName();
    const QString tmp = QDir(dir).filePath(QLatin1Char('.') + name + QStringLiteral(".tmp"));
    QByteArray bytes;
    try {
        bytes = QByteArray::fromStdString(event.toJson().dump());
    } catch (const std::exception& e) {
        log(QStringLiteral("ERROR could not write test event: ") + QString::fromUtf8(e.what()));
        return;
    }
    QFile f(tmp);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        log(QStringLiteral("ERROR could not write test event: ") + f.errorString());
        f.close();
        QFile::remove(tmp);
        return;
    }
    f.close();
    if (::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(QDir(dir).filePath(name)).constData()) != 0) {
        log(QStringLiteral("ERROR could not write test event: ") + QString::fromLocal8Bit(std::strerror(errno)));
    }
}
