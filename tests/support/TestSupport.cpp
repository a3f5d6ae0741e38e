/*
 * Helpers for tests: waiting on the event loop, a FIFO with a writer thread, file and folder
 * lookups, and environments that confine a started application to a temporary home.
 */
#include "support/TestSupport.h"

#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QThread>

namespace testing_support {

// `done` is checked before the clock, so one already true answers true even with a zero timeout.
bool spinUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        // Handles events for up to 20 ms, then sleeps 200 µs between checks.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::usleep(200);
    }
    return true;
}

FeedingFifo::FeedingFifo(const QString& path, QByteArray bytes) : path_(QFile::encodeName(path)) {
    // When the FIFO cannot be made, for instance because the path exists, made_ stays false and no
    // writer thread starts.
    if (::mkfifo(path_.constData(), 0600) != 0) return;
    // Names the FIFO wherever the code under test moves it.
    node_ = ::open(path_.constData(), O_PATH | O_CLOEXEC);
    made_ = node_ >= 0;
    if (!made_) return;
    // The thread gets the descriptor's /proc path as text and takes the bytes by move.
    writer_ = std::thread([node = "/proc/self/fd/" + QByteArray::number(node_), bytes = std::move(bytes)] {
        // A reader that looked and left closes the pipe under the writer.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        // The mask is this thread's only, so a closed pipe makes write() fail here instead of
        // ending the process.
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        // Waits until someone opens the FIFO for reading.
        const int fd = ::open(node.constData(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
            // A short write goes on from `done`; an error or zero ends the loop.
            if (n <= 0) break;
            done += n;
        }
        ::close(fd);
    });
}

FeedingFifo::~FeedingFifo() {
    if (!made_) return;
    // A reader of our own lets a writer still waiting to open go on; the
    // bytes fit the pipe's buffer, so the writer finishes without a reader.
    const QByteArray node = "/proc/self/fd/" + QByteArray::number(node_);
    // O_NONBLOCK returns at once, and it must come before join(): a writer still blocked in its
    // open would otherwise never be released.
    const int fd = ::open(node.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer_.join();
    if (fd >= 0) ::close(fd);
    ::close(node_);
}

QString artefactDir() {
    // The environment variable wins over the built-in folder; a failed mkpath is not reported.
    QString dir = qEnvironmentVariable("BONKBELL_ARTEFACT_DIR");
    if (dir.isEmpty()) dir = QStringLiteral(BONKBELL_ARTEFACTS);
    QDir().mkpath(dir);
    return dir;
}

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int fileMode(const QString& path) {
    struct stat st {};
    // lstat reports a link itself; 07777 keeps permission, setuid, setgid and sticky bits, so a
    // regular file of mode 0100644 gives 0644.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return st.st_mode & 07777;
}

QProcessEnvironment homeEnvironment(const TempDir& home) {
    // Starts from this process's environment, so PATH and the display stay; the folders under
    // `home` are not created here.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.file(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.file(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home.file(QStringLiteral("state")));
    env.insert(QStringLiteral("BONK_BELL_INBOX"), home.file(QStringLiteral("inbox")));
    env.insert(QStringLiteral("BONK_BELL_LOG"), home.file(QStringLiteral("state/BonkBell.log")));
    return env;
}

void prepareLoneApp(QProcess& process, const TempDir& home, QProcessEnvironment env, const QString& keychainService) {
    env.insert(QStringLiteral("BONK_BELL_AWAY_FILE"), home.file(QStringLiteral("away")));
    env.insert(QStringLiteral("BONK_BELL_KEYCHAIN_SERVICE"), keychainService);
    // The socket path is never made, so every session-bus connection fails.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + home.file(QStringLiteral("no-bus")));
    process.setProcessEnvironment(env);
    process.setProgram(QStringLiteral(BONKBELL_APP_BINARY));
    // The application's stderr reaches the test's output; stdout is discarded.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
}

} // namespace testing_support
