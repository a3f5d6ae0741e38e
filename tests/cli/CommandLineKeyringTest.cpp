// The command line on a desktop whose keyring does not answer: it says so at
// once, in one sentence, and asks no provider about a key it could not keep.
#include <gtest/gtest.h>

#include "platform/Keychain.h"
#include "support/FakeHttpServer.h"
#include "support/PrivateBus.h"
#include "support/TestSupport.h"
#include "CliProcess.h"

using testing_support::FakeHttpServer;
using testing_support::PrivateBus;
using testing_support::TempDir;

// Each pairing of keyring state and option gets its own private bus, home and fake Paddle server,
// so no state carries over between the four runs.
TEST(CommandLineKeyringTest, WithoutAnAnsweringKeyringAnOptionSaysSoAndFails) {
    for (const PrivateBus::Keyring keyring : {PrivateBus::Keyring::none, PrivateBus::Keyring::neverStarts}) {
        for (const QString& option : {QStringLiteral("--connect-paddle"), QStringLiteral("--status")}) {
            SCOPED_TRACE(QStringLiteral("%1 with keyring %2")
                             .arg(option)
                             .arg(keyring == PrivateBus::Keyring::none ? "unknown" : "never starting")
                             .toStdString());
            PrivateBus bus(keyring);
            // An empty address means the private bus did not come up, and the rest of the
            // iteration would then test nothing.
            ASSERT_FALSE(bus.address().isEmpty());
            TempDir home;
            FakeHttpServer paddle;
            const cli_test::Cli cli{home,
                                    QStringLiteral("com.bonkbell.test.cli.nokeyring"),
                                    {{QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address()},
                                     {QStringLiteral("BONK_BELL_PADDLE_BASE"), paddle.url().toString()}}};
            // Waiting on the bus for each key would take minutes; the run's bound is far below that.
            const auto outcome = cli.run({option}, "pdl_sdbx_apikey_01hvnokeyringtestkey0000\n", 20000);
            EXPECT_EQ(outcome.code, 1) << outcome.out.toStdString();
            EXPECT_EQ(outcome.out, Keychain::notAnsweringSentence() + QLatin1Char('\n'));
            // No request may reach Paddle: with no keyring to keep the key, the command line must
            // stop before talking to any provider.
            EXPECT_TRUE(paddle.requests().isEmpty());
            QFile log(home.file(QStringLiteral("BonkBell.log")));
            ASSERT_TRUE(log.open(QIODevice::ReadOnly));
            // A count of exactly one means the unanswered keyring is logged once per run, not once
            // for each key the command line tries.
            EXPECT_EQ(QString::fromUtf8(log.readAll()).count(QStringLiteral("the Secret Service isn't answering")), 1);
        }
    }
}

// Setting the relay address succeeds and echoes the address, even though no keyring answers on the
// bus.
TEST(CommandLineKeyringTest, TheRelayAddressNeedsNoKeyring) {
    PrivateBus bus(PrivateBus::Keyring::none);
    ASSERT_FALSE(bus.address().isEmpty());
    TempDir home;
    const cli_test::Cli cli{home,
                            QStringLiteral("com.bonkbell.test.cli.nokeyring"),
                            {{QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address()}}};
    const auto outcome = cli.run({QStringLiteral("--relay-base"), QStringLiteral("https://relay.example.com/")});
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.out, QStringLiteral("Relay: https://relay.example.com/\n"));
}
