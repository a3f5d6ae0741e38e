#include "events/Inbox.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <ctime>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <QUuid>

#include "base/Log.h"
#include "base/Paths.h"
#include "platform/Files.h"

namespace {

enum class ReadResult { ok, vanished, notRegular, tooLarge };

// Opens without blocking (a FIFO swapped in after listing must not hang us)
// and checks the type and size on the open descriptor before reading.
ReadResult readEventFile(const QString& path, QByteArray& out, QString& identity) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return ReadResult::vanished;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return ReadResult::vanished;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return ReadResult::notRegular;
    }
    identity = QStringLiteral("%1:%2:%3:%4")
                   .arg(st.st_dev)
                   .arg(st.st_ino)
                   .arg(static_cast<qint64>(st.st_mtim.tv_sec))
                   .arg(static_cast<qint64>(st.st_mtim.tv_nsec));
    if (st.st_size > Inbox::kMaxFileBytes) {
        ::close(fd);
        return ReadResult::tooLarge;
    }
    out.clear();
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, n);
        if (out.size() > Inbox::kMaxFileBytes) {
            ::close(fd);
            return ReadResult::tooLarge;
        }
    }
    ::close(fd);
    return ReadResult::ok;
}

bool eligible(const QString& name) { return !name.startsWith(QLatin1Char('.')) && name.endsWith(QLatin1String(".json")) && name.size() > 5; }

} // namespace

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
    QDir folder(dir_);
    if (!folder.exists()) return;
    QStringList names = folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                         QDir::NoSort);
    names.removeIf([](const QString& n) { return !eligible(n); });
    std::sort(names.begin(), names.end());

    QList<MonkeyEvent> batch;
    QSet<QString> stillHere;
    for (const QString& name : names) {
        const QString path = folder.filePath(name);
        // Only regular files are ever opened: a FIFO or device would block or never end.
        if (!Files::isRegularFile(path)) continue;
        QByteArray bytes;
        QString identity;
        const ReadResult res = readEventFile(path, bytes, identity);
        if (res == ReadResult::vanished || res == ReadResult::notRegular) continue;
        if (delivered_.contains(identity)) {
            stillHere.insert(identity);
            continue;
        }
        if (res == ReadResult::tooLarge) {
            reject(name, QStringLiteral("WARN event file over 1 MiB moved to rejected/: "));
            continue;
        }
        const auto parsed = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
        std::optional<MonkeyEvent> event;
        if (!parsed.is_discarded()) event = MonkeyEvent::fromJson(parsed);
        if (!event) {
            reject(name, QStringLiteral("WARN unreadable event moved to rejected/: "));
            continue;
        }
        batch.append(*event);
        if (!removeFile(path) && QFileInfo::exists(path)) {
            // Deliver once; a file we cannot delete must not slap again at every rescan.
            log(QStringLiteral("WARN cannot delete delivered event %1; it will be ignored until it changes").arg(name));
            stillHere.insert(identity);
        }
    }
    // Forget files that are gone, so the set cannot grow without end.
    delivered_ = stillHere;
    if (!batch.isEmpty() && onEvents_) onEvents_(batch);
}

bool Inbox::removeFile(const QString& path) { return QFile::remove(path); }

void Inbox::reject(const QString& name, const QString& line) {
    const QString rejectedDir = QDir(dir_).filePath(QStringLiteral("rejected"));
    Files::makeFolder(rejectedDir);
    // Never overwrite an earlier rejected file of the same name.
    const QString target = Files::freeName(QDir(rejectedDir).filePath(name));
    QFile::rename(QDir(dir_).filePath(name), target);
    log(line + name);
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
