// The application asked to quit (SIGTERM, SIGINT) before it is ready for it:
// while its application object is being made, or while its program is still
// loading under a launcher that held the signal back. It ends normally with
// code 0, through its own quit path, and never dies of the signal.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <ostream>
#include <vector>

#include <QFile>
#include <QLocalSocket>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include "support/PrivateBus.h"
#include "support/TestSupport.h"
#include "../providers/AppProcess.h"

using testing_support::PrivateBus;
using testing_support::spinUntil;
using testing_support::TempDir;

namespace {

// The X server's socket of this test's display (":N" or "unix:N"), or empty.
QString displaySocket() {
    const QString display = qEnvironmentVariable("DISPLAY");
    const qsizetype colon = display.lastIndexOf(QLatin1Char(':'));
    if (colon < 0) return {};
    const QString host = display.left(colon);
    if (!host.isEmpty() && host != QLatin1String("unix")) return {};
    const QString number = display.mid(colon + 1).section(QLatin1Char('.'), 0, 0);
    const QString path = QStringLiteral("/tmp/.X11-unix/X") + number;
    return QFile::exists(path) ? path : QString();
}

// A display on a loopback TCP port that passes every connection through to
// this test's X server, except that the first one gets no answer until
// release(): a program that opens the display then waits inside the making
// of its application object, for as long as the test wants.
class HeldDisplay : public QObject {
public:
    explicit HeldDisplay(QString socket) : socket_(std::move(socket)) {
        connect(&server_, &QTcpServer::newConnection, this, &HeldDisplay::accept);
        server_.listen(QHostAddress::LocalHost);
    }
    // The DISPLAY value that reaches this display, or empty.
    QString display() const {
        const int number = int(server_.serverPort()) - 6000; // X's TCP ports start at 6000
        return number > 0 ? QStringLiteral("127.0.0.1:%1").arg(number) : QString();
    }
    int connections() const { return int(pairs_.size()); }
    void release() {
        held_ = false;
        for (const auto& pair : pairs_) pass(*pair);
    }

private:
    struct Pair {
        QPointer<QTcpSocket> client;
        std::unique_ptr<QLocalSocket> server;
    };

    void accept() {
        while (QTcpSocket* client = server_.nextPendingConnection()) {
            auto pair = std::make_unique<Pair>();
            Pair* p = pair.get();
            p->client = client;
            p->server = std::make_unique<QLocalSocket>();
            connect(client, &QTcpSocket::readyRead, this, [this, p] { pass(*p); });
            connect(p->server.get(), &QLocalSocket::readyRead, this, [this, p] { pass(*p); });
            connect(client, &QTcpSocket::disconnected, p->server.get(), &QLocalSocket::disconnectFromServer);
            connect(p->server.get(), &QLocalSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
            p->server->connectToServer(socket_);
            pairs_.push_back(std::move(pair));
        }
    }
    void pass(Pair& p) {
        if (held_ && &p == pairs_.front().get()) return;
        if (!p.client || !p.server->waitForConnected(5000)) return;
        if (p.client->bytesAvailable() > 0) p.server->write(p.client->readAll());
        if (p.server->bytesAvailable() > 0) p.client->write(p.server->readAll());
    }

    QString socket_;
    QTcpServer server_;
    std::vector<std::unique_ptr<Pair>> pairs_;
    bool held_ = true;
};

enum class Moment {
    // The signal comes while the program waits for the display's first answer,
    // inside the making of its application object.
    whileTheDisplayAnswers,
    // The launcher started the program with the signal blocked and sent it at
    // once; it is delivered when the program unblocks it, while it starts.
    heldBackWhileLoading,
};

struct EarlyQuit {
    const char* name;
    int signal;
    Moment moment;
};
void PrintTo(const EarlyQuit& c, std::ostream* os) { *os << c.name; }

class EarlyQuitTest : public ::testing::TestWithParam<EarlyQuit> {};

TEST_P(EarlyQuitTest, EndsNormallyWithCodeZero) {
    const EarlyQuit& c = GetParam();
    const QString realDisplay = displaySocket();
    if (realDisplay.isEmpty()) GTEST_SKIP() << "needs an X display on a local socket (tools/headless)";
    // A session bus of its own: no other test's copy holds the single instance.
    PrivateBus bus(PrivateBus::Keyring::none);
    ASSERT_FALSE(bus.address().isEmpty());
    HeldDisplay held(realDisplay);
    TempDir home;
    QList<QPair<QString, QString>> env{{QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address()},
                                       {QStringLiteral("BONK_BELL_PING_ENDPOINT"), QStringLiteral("http://127.0.0.1:9/api/ping")}};
    if (c.moment == Moment::whileTheDisplayAnswers) {
        ASSERT_FALSE(held.display().isEmpty());
        env.append({QStringLiteral("DISPLAY"), held.display()});
    }
    e2e::AppProcess app(home, QStringLiteral("com.bonkbell.test.earlyquit"), env);
    if (c.moment == Moment::heldBackWhileLoading) {
        const int sig = c.signal;
        app.app.setChildProcessModifier([sig] {
            sigset_t blocked;
            sigemptyset(&blocked);
            sigaddset(&blocked, sig);
            ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
        });
    }
    app.app.start(QStringLiteral(BONKBELL_APP_BINARY), {});
    ASSERT_TRUE(app.app.waitForStarted());
    const pid_t pid = pid_t(app.app.processId());

    if (c.moment == Moment::whileTheDisplayAnswers) {
        ASSERT_TRUE(spinUntil([&] { return held.connections() > 0 || app.app.state() == QProcess::NotRunning; }, 30000));
        ASSERT_EQ(app.app.state(), QProcess::Running) << app.logText().toStdString();
    }
    ::kill(pid, c.signal);
    held.release();

    // The event loop runs while waiting: the display's connections pass through it.
    ASSERT_TRUE(spinUntil([&] { return app.app.state() == QProcess::NotRunning; }, 30000))
        << "the application did not quit on the signal; its log:\n" << app.logText().toStdString();
    EXPECT_EQ(app.app.exitStatus(), QProcess::NormalExit)
        << "the application ended by signal " << app.app.exitCode() << "; its log:\n" << app.logText().toStdString();
    EXPECT_EQ(app.app.exitCode(), 0) << app.logText().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Moments, EarlyQuitTest,
    ::testing::Values(EarlyQuit{"TermWhileTheDisplayAnswers", SIGTERM, Moment::whileTheDisplayAnswers},
                      EarlyQuit{"InterruptWhileTheDisplayAnswers", SIGINT, Moment::whileTheDisplayAnswers},
                      EarlyQuit{"TermHeldBackWhileLoading", SIGTERM, Moment::heldBackWhileLoading}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
