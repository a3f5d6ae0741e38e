// Shared main() of every test binary: a QApplication so that widget, timer and
// network tests all have an event loop. Without a display it falls back to the
// offscreen platform.
#include <QApplication>
#include <QDir>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // ctest runs test processes side by side: each gets a log file of its own, so
    // that a test reading what it logged never sees another process's lines.
    if (qEnvironmentVariableIsEmpty("BONK_BELL_LOG")) {
        const QString dir = qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") ? QDir::tempPath()
                                                                          : qEnvironmentVariable("XDG_RUNTIME_DIR");
        qputenv("BONK_BELL_LOG",
                QDir(dir).filePath(QStringLiteral("bonkbell-test-%1.log").arg(QCoreApplication::applicationPid()))
                    .toLocal8Bit());
    }
    // Likewise a keychain service of its own, so that tests saving and removing
    // the same account in parallel processes never meet.
    if (!qEnvironmentVariableIsSet("BONK_BELL_KEYCHAIN_SERVICE"))
        qputenv("BONK_BELL_KEYCHAIN_SERVICE",
                QStringLiteral("com.bonkbell.test.%1").arg(QCoreApplication::applicationPid()).toLocal8Bit());
    // Usage pings from tests, and from the applications they start, go to a
    // loopback port nobody listens on unless a test names its own fake.
    if (!qEnvironmentVariableIsSet("BONK_BELL_PING_ENDPOINT"))
        qputenv("BONK_BELL_PING_ENDPOINT", "http://127.0.0.1:9/api/ping");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
