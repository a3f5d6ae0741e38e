// The running application and the command line in the same session: a key
// piped into the command line makes the application reload, start watching
// the shop and slap its next order.
#include <gtest/gtest.h>

#include "base/Clock.h"
#include "base/Instant.h"
#include "platform/Keychain.h"
#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"
#include "../providers/AppProcess.h"
#include "../providers/StripeTestSupport.h"
#include "CliProcess.h"

using stripe_test::json;
using stripe_test::providerFixture;
using stripe_test::Reply;
using testing_support::FakeHttpServer;
using testing_support::spinUntil;
using testing_support::TempDir;

// The application and the command line run as two processes that share one temporary home, one
// keychain service and one fake Polar server, so the only link between them is what the command
// line stores and announces.
TEST(CommandLineEndToEndTest, AConnectionFromTheCommandLineReloadsTheRunningApplication) {
    TempDir home;
    // Adding the process id to the service name keeps test runs that happen at the same time from
    // sharing keychain entries.
    const QString service = QStringLiteral("com.bonkbell.test.e2e.cli.%1").arg(QCoreApplication::applicationPid());
    FakeHttpServer polar;
    json items = json::array();
    // The handler captures items by reference, so assigning to items later changes what each
    // following poll returns. It starts empty, so early polls find no orders.
    polar.on("GET", "/v1/orders/", [&](const FakeHttpServer::Request&) {
        return Reply::json(200, {{"items", items}, {"pagination", {{"total_count", items.size()}, {"max_page", 1}}}});
    });
    const QList<QPair<QString, QString>> env{{QStringLiteral("BONK_BELL_POLAR_BASE"), polar.url().toString()}};

    e2e::AppProcess app(home, service, env);
    ASSERT_TRUE(app.start()) << app.logText().toStdString();
    auto logText = [&] { return app.logText(); };
    EXPECT_TRUE(logText().contains(QStringLiteral("Polar off"))) << logText().toStdString();

    const cli_test::Cli cli{home, service, env};
    const auto connected = cli.run({QStringLiteral("--connect-polar")}, "polar_oat_clie2erecognisablekey\n");
    EXPECT_EQ(connected.code, 0) << connected.out.toStdString();
    EXPECT_EQ(connected.out, QStringLiteral("Polar connected (live).\n"));

    ASSERT_TRUE(spinUntil([&] { return logText().contains(QStringLiteral("keys changed from the command line; reloading")); },
                          20000))
        << logText().toStdString();
    // The application's own watcher polls now (the command line's stopped after its check).
    const auto before = polar.requests().size();
    // Counting from the requests already seen means only a poll made after the reload can pass,
    // not one left over from the command line's own check.
    ASSERT_TRUE(polar.waitForRequests(int(before) + 1, 20000)) << logText().toStdString();

    json order = providerFixture("polar", "order.json");
    order["id"] = "ord_cli_endtoend_0001";
    // The order is dated just after the clock's current time, so it is later than anything the
    // watcher saw when it started.
    order["created_at"] = Rfc3339::formatFractional(Clock::system().now() + 1).toStdString();
    items = json::array({order});
    const bool slapped = spinUntil([&] { return logText().contains(QStringLiteral("slap: ")); }, 20000);
    app.stop();
    // The keychain entry is removed before the assertions, so a failing assert still leaves
    // nothing behind in the real keyring.
    Keychain::remove(QStringLiteral("polar"), service);
    ASSERT_TRUE(slapped) << logText().toStdString();
    EXPECT_TRUE(logText().contains(QStringLiteral("slap: sale New sale! | Ada Lovelace")));
    // The text "recognisablekey" is the tail of the key piped in above, and no part of it may
    // reach the log.
    EXPECT_FALSE(logText().contains(QStringLiteral("recognisablekey")));
}
