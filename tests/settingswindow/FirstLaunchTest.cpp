// The application itself, twice, on a display of its own with nothing
// connected: the first launch opens the Settings window by itself and stores
// "shownSetup"; the second does not. Each run must end with exit code 0.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include "platform/Defaults.h"
#include "support/OwnDisplay.h"
#include "support/TestSupport.h"

using testing_support::spinUntil;
using testing_support::TempDir;

namespace {

// The visible top-level windows titled exactly "Bonk Bell".
int settingsWindows() {
    QProcess search;
    search.start(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                  QStringLiteral("^Bonk Bell$")});
    search.waitForFinished(10000);
    return static_cast<int>(
        QString::fromLatin1(search.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts).size());
}

class App {
public:
    explicit App(const TempDir& home) : log_(home.file("state/BonkBell.log")) {
        // With no session bus there is no Secret Service either: nothing is connected.
        testing_support::prepareLoneApp(process_, home, testing_support::homeEnvironment(home),
                                        QStringLiteral("com.bonkbell.test.firstlaunch"));
    }
    void start() {
        process_.start();
        ASSERT_TRUE(process_.waitForStarted(10000));
    }
    // Waits for the launch's "started" line.
    bool started() const {
        return spinUntil(
            [&] {
                QFile f(log_);
                return f.open(QIODevice::ReadOnly) && f.readAll().contains("  started v");
            },
            20000);
    }
    void quit() {
        process_.terminate();
        ASSERT_TRUE(process_.waitForFinished(20000));
        EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process_.exitCode(), 0);
    }

private:
    QString log_;
    QProcess process_;
};

} // namespace

TEST(FirstLaunchTest, SettingsOpensByItselfOnlyAtTheFirstLaunch) {
    if (!testing_support::runOnOwnDisplay()) return;
    TempDir home;
    const QString settingsFile = QDir(home.file("config/Bonk Bell")).filePath(QStringLiteral("com.bonkbell.mac.json"));
    ASSERT_EQ(settingsWindows(), 0);

    App first(home);
    first.start();
    ASSERT_TRUE(first.started());
    EXPECT_TRUE(spinUntil([] { return settingsWindows() == 1; }, 10000));
    EXPECT_TRUE(Defaults(settingsFile).boolValue(QStringLiteral("shownSetup")));
    first.quit();
    ASSERT_EQ(settingsWindows(), 0);

    App second(home);
    second.start();
    ASSERT_TRUE(second.started());
    // The opening would follow the "started" line at once; give it time to show.
    testing_support::wait(1500);
    EXPECT_EQ(settingsWindows(), 0);
    second.quit();
}
