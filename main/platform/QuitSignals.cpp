#include "platform/QuitSignals.h"

#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

namespace {
// [0] is written by the handler, [1] read on the main thread. Both ends never
// block: a handler must not wait on a full buffer, and one byte in it is
// enough to quit.
int fds[2] = {-1, -1};

void onSignal(int) {
    const int saved = errno;
    const char c = 1;
    [[maybe_unused]] auto n = ::write(fds[0], &c, 1);
    errno = saved;
}
} // namespace

void QuitSignals::install() {
    if (fds[0] >= 0) return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) return;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    // Before any thread is started, so that every thread inherits the mask.
    sigset_t quitting;
    sigemptyset(&quitting);
    sigaddset(&quitting, SIGTERM);
    sigaddset(&quitting, SIGINT);
    ::pthread_sigmask(SIG_UNBLOCK, &quitting, nullptr);
}

void QuitSignals::listen() {
    if (fds[1] < 0) return;
    static bool listening = false;
    if (listening) return;
    listening = true;
    // Level-triggered: bytes written before the notifier existed wake it too.
    auto* notifier = new QSocketNotifier(fds[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char bytes[64];
        while (::read(fds[1], bytes, sizeof bytes) > 0) {
        }
        QCoreApplication::quit();
    });
}
