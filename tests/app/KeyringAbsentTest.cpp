// The application on a desktop whose keyring never comes up: it starts after
// one bounded wait for the keyring, slaps what arrives in its inbox and quits
// cleanly.
#include <gtest/gtest.h>

#include <QDir>

#include "base/Clock.h"
#include "events/Inbox.h"
#include "events/MonkeyEvent.h"
#include "support/PrivateBus.h"
#include "support/TestSupport.h"
#include "../providers/AppProcess.h"

using testing_support::PrivateBus;
using testing_support::spinUntil;
using testing_support::TempDir;

TEST(KeyringAbsentTest, TheApplicationStartsAndSlapsWithoutAKeyring) {
    // The private session bus never starts a keyring, so every Secret Service call the application
    // makes goes unanswered.
    PrivateBus bus(PrivateBus::Keyring::neverStarts);
    ASSERT_FALSE(bus.address().isEmpty());
    TempDir home;
    const QString inbox = home.file(QStringLiteral("inbox"));
    ASSERT_TRUE(QDir().mkpath(inbox));
    e2e::AppProcess app(home, QStringLiteral("com.bonkbell.test.app.nokeyring"),
                        {{QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address()},
                         {QStringLiteral("BONK_BELL_INBOX"), inbox}});
    ASSERT_TRUE(app.start()) << app.logText().toStdString();
    // Exactly one such log line: the application waits on the keyring once at start, not again on
    // each later lookup.
    EXPECT_EQ(app.logText().count(QStringLiteral("the Secret Service isn't answering")), 1) << app.logText().toStdString();

    MonkeyEvent sale;
    sale.kind = QStringLiteral("sale");
    sale.headline = QStringLiteral("New sale!");
    sale.who = QStringLiteral("Keyringless Customer");
    sale.amount = 12;
    sale.currency = QStringLiteral("usd");
    // Inbox::drop writes the event into the folder the application was given through
    // BONK_BELL_INBOX; the slap line in its log shows the event was picked up and shown.
    Inbox::drop(sale, inbox);
    EXPECT_TRUE(spinUntil([&] { return app.logText().contains(QStringLiteral("slap: sale New sale! | Keyringless Customer")); },
                          20000))
        << app.logText().toStdString();

    // SIGTERM, as a desktop session sends; even without a keyring the application must end
    // normally with exit code 0.
    app.app.terminate();
    ASSERT_TRUE(app.app.waitForFinished(20000));
    EXPECT_EQ(app.app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.app.exitCode(), 0);
}
