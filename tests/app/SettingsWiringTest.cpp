// Watcher changes on their way to the business inventory and the Revenue
// window: coalesced per turn of the event loop, passed on only when the
// connections changed, always when the Settings window closes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "app/SettingsWiring.h"
#include "events/MonkeyEvent.h"
#include "net/Watcher.h"
#include "support/TestSupport.h"

TEST(SettingsWiringTest, WatcherChangesAreCoalescedAndSkippedWhenNothingChanged) {
    QStringList connections{QStringLiteral("stripe:a|Shop")};
    int reads = 0;
    int passed = 0;
    ConnectionChanges changes(
        [&] {
            ++reads;
            return connections;
        },
        [&passed] { ++passed; });
    Watcher paddle(QStringLiteral("paddle"), 30);
    Watcher polar(QStringLiteral("polar"), 30);
    changes.watch(&paddle, &Watcher::changed);
    changes.watch(&polar, &Watcher::changed);
    reads = 0;

    // A poll's worth of announcements from two watchers: one read, nothing passed on.
    for (int i = 0; i < 5; ++i) {
        paddle.setState(i % 2 ? WatchState::watching() : WatchState::connecting());
        polar.setLastChecked(Instant::fromUnix(1781000000 + i));
    }
    EXPECT_TRUE(changes.pending());
    EXPECT_EQ(reads, 0);
    ASSERT_TRUE(testing_support::spinUntil([&] { return !changes.pending(); }));
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(passed, 0);

    // The list changed: passed on once.
    connections << QStringLiteral("paddle|Paddle");
    paddle.setState(WatchState::off());
    polar.setState(WatchState::off());
    ASSERT_TRUE(testing_support::spinUntil([&] { return !changes.pending(); }));
    EXPECT_EQ(passed, 1);

    // The window closing passes it on whatever changed.
    changes.check(true);
    EXPECT_EQ(passed, 2);
}

// "Send a test slap": one demonstration sale in the inbox, which plays but
// counts nowhere.
TEST(SettingsWiringTest, TheTestSlapDropsOneDemoSaleIntoTheInbox) {
    testing_support::TempDir inbox;
    const QByteArray previous = qgetenv("BONK_BELL_INBOX");
    qputenv("BONK_BELL_INBOX", inbox.path().toLocal8Bit());
    SettingsWiring::testSale();
    qputenv("BONK_BELL_INBOX", previous);
    const QStringList files = QDir(inbox.path()).entryList({QStringLiteral("*.json")}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    QFile file(inbox.file(files.first()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto event = MonkeyEvent::fromBytes(file.readAll());
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->kind, QStringLiteral("sale"));
    EXPECT_TRUE(event->isDemo());
}
