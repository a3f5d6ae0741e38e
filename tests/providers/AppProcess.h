#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "base/ProviderKinds.h"
#include "support/TestSupport.h"

namespace e2e {

// The built application in a home folder of its own, logging to a file there,
// with its keychain under `service` and the given extra environment.
struct AppProcess {
    QProcess app;
    QString logFile;

    AppProcess(const testing_support::TempDir& home, const QString& service,
               const QList<QPair<QString, QString>>& extra) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.file(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.file(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home.file(QStringLiteral("state")));
        logFile = home.file(QStringLiteral("BonkBell.log"));
        env.insert(QStringLiteral("BONK_BELL_LOG"), logFile);
        env.insert(QStringLiteral("BONK_BELL_KEYCHAIN_SERVICE"), service);
        env.insert(QStringLiteral("BONK_BELL_POLL_SECONDS"), QStringLiteral("1"));
        for (const char* name : {"BONK_BELL_INBOX", "BONK_BELL_ASC_READY_HOUR"}) env.remove(QString::fromLatin1(name));
        for (const ProviderRow& row : ProviderKinds::table) env.remove(QString::fromLatin1(row.baseVariable));
        for (const auto& [name, value] : extra) env.insert(name, value);
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    ~AppProcess() { stop(); }

    // Starts it once its turn comes (every other end-to-end test of the run may
    // be ahead of it: the wait is long); while a copy started some other way
    // holds the one instance of this desktop session, waits for it to end and
    // tries again. A copy has
    // started once it logged its "started" line; on a busy machine the one
    // that finds the instance taken may need a while to say so and exit.
    bool start(int timeoutMs = 240000) {
        QElapsedTimer waited;
        waited.start();
        if (!takeTurn(timeoutMs)) return false;
        for (;;) {
            QFile::remove(logFile);
            app.start(QStringLiteral(BONKBELL_APP_BINARY), {});
            if (!app.waitForStarted()) return false;
            started_ = true;
            testing_support::spinUntil(
                [&] {
                    const QString text = logText();
                    return app.state() == QProcess::NotRunning || text.contains(QStringLiteral("started v")) ||
                           text.contains(QStringLiteral("already running"));
                },
                30000);
            if (!logText().contains(QStringLiteral("already running"))) {
                // A copy that ends by itself hands the session on at once.
                ended_ = QObject::connect(&app, &QProcess::finished, [this] { giveTurn(); });
                if (app.state() == QProcess::NotRunning) giveTurn();
                return app.state() != QProcess::NotRunning;
            }
            // The copy that found the instance taken ends by itself, cleanly.
            app.waitForFinished(10000);
            expectCleanExit();
            if (waited.elapsed() > timeoutMs) return false;
        }
    }
    // Ends it as a desktop session does (SIGTERM) and checks how it ended:
    // normally, with code 0. One that ended by a signal (a crash on its way
    // out) or would not end fails the test, whether it ended before or now.
    void stop() {
        if (!started_) {
            giveTurn();
            return;
        }
        if (app.state() != QProcess::NotRunning) {
            app.terminate();
            if (!app.waitForFinished(20000)) {
                ADD_FAILURE() << "the application did not end within 20 s of SIGTERM";
                app.kill();
                app.waitForFinished(10000);
                started_ = false;
                giveTurn();
                return;
            }
        }
        expectCleanExit();
        giveTurn();
    }
    QString logText() const {
        QFile f(logFile);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private:
    // The end-to-end tests of a run share one desktop session, where only one
    // copy of the application runs. A lock held from the start to the end of a
    // copy hands the session from test to test at once; without it a waiting
    // test tried again with a whole start each time and could lose every race
    // to tests that came later. Released by the kernel if the test dies.
    bool takeTurn(int timeoutMs) {
        if (turn_ >= 0) return true;
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray path = (runtime.isEmpty() ? QByteArray("/tmp") : runtime) + "/bonkbell-e2e-" +
                                QByteArray::number(::getuid()) + ".lock";
        turn_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (turn_ < 0) return false;
        // Polled, so that this test's own servers keep answering while it waits.
        if (!testing_support::spinUntil([&] { return ::flock(turn_, LOCK_EX | LOCK_NB) == 0; }, timeoutMs)) {
            giveTurn();
            return false;
        }
        return true;
    }
    void giveTurn() {
        QObject::disconnect(ended_);
        if (turn_ < 0) return;
        ::close(turn_);
        turn_ = -1;
    }
    void expectCleanExit() {
        started_ = false;
        // After a crash Qt reports the signal's number as the exit code.
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit)
            << "the application ended by signal " << app.exitCode() << "; its log:\n" << logText().toStdString();
        EXPECT_EQ(app.exitCode(), 0) << logText().toStdString();
    }

    bool started_ = false;
    int turn_ = -1;
    QMetaObject::Connection ended_;
};

} // namespace e2e
