// The application itself, started with a Paddle key in the keychain and
// BONK_BELL_PADDLE_BASE on a fake Paddle, slaps a sale completed after it started.
#include <ostream>

#include <QFile>

#include <gtest/gtest.h>

#include "base/Clock.h"
#include "base/Instant.h"
#include "platform/Defaults.h"
#include "platform/Keychain.h"
#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"
#include "AppProcess.h"
#include "StripeTestSupport.h"

using stripe_test::json;
using stripe_test::providerFixture;
using stripe_test::Reply;
using testing_support::FakeHttpServer;
using testing_support::spinUntil;
using testing_support::TempDir;

namespace {

const QString kCustomerPath = QStringLiteral("/customers/ctm_01hv6y1jedq4p1n0yqn5ba3ky4");

// A fake Paddle whose completed transactions are `rows`; the reply to the
// path `held`, if any, is kept back.
struct FakePaddle {
    FakeHttpServer server;
    json rows = json::array();

    explicit FakePaddle(const QString& held = {}) {
        server.on("GET", "/transactions", [this, held](const FakeHttpServer::Request& r) {
            json page = providerFixture("paddle", "transactions.json");
            if (r.query.queryItemValue(QStringLiteral("status")) == QLatin1String("completed")) page["data"] = rows;
            Reply reply = Reply::json(200, page);
            return r.path == held ? reply.hold() : reply;
        });
        Reply customer = Reply::json(200, providerFixture("paddle", "customer.json"));
        server.on("GET", kCustomerPath, kCustomerPath == held ? customer.hold() : customer);
    }
    // One sale, completed a second after `now`, becomes the only completed transaction.
    void completeSale(const char* id, double now) {
        json sale = providerFixture("paddle", "transaction.json");
        sale["id"] = id;
        const std::string at = Rfc3339::formatFractional(Instant::fromUnix(now + 1)).toStdString();
        sale["billed_at"] = at;
        sale["updated_at"] = at;
        rows = json::array({sale});
    }
};

} // namespace

TEST(PaddleEndToEndTest, TheRunningApplicationSlapsANewPaddleSale) {
    TempDir home;
    const QString key = QStringLiteral("pdl_sdbx_apikey_01hv8endtoendrecognisablekey0");
    const QString service = QStringLiteral("com.bonkbell.test.e2e.paddle.%1").arg(QCoreApplication::applicationPid());
    const double now = Clock::system().now().unix();

    FakePaddle fake;
    FakeHttpServer& paddle = fake.server;
    ASSERT_TRUE(Keychain::save(key, QStringLiteral("paddle"), service));

    e2e::AppProcess app(home, service, {{QStringLiteral("BONK_BELL_PADDLE_BASE"), paddle.url().toString()}});
    ASSERT_TRUE(app.start()) << app.logText().toStdString();
    auto logText = [&] { return app.logText(); };
    ASSERT_TRUE(paddle.waitForRequests(1, 20000)) << logText().toStdString();
    EXPECT_TRUE(logText().contains(QStringLiteral("; Stripe off, Paddle connected, RevenueCat off, relay off, App Store off, "
                                                  "Polar off, Lemon Squeezy off, Dodo Payments off, Whop off; inbox "))) << logText().toStdString();

    fake.completeSale("txn_01endtoend0000000000000001", now);
    const bool slapped = spinUntil([&] { return logText().contains(QStringLiteral("slap: ")); }, 20000);
    app.stop();
    Keychain::remove(QStringLiteral("paddle"), service);

    ASSERT_TRUE(slapped) << logText().toStdString();
    const QString text = logText();
    EXPECT_TRUE(text.contains(
        QStringLiteral("slap: sale [TEST] New subscriber! | Sam Miller | $27.88 to you \u00B7 AeroEdit Pro")))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("recognisablekey")));
    const auto first = paddle.requestsTo(QStringLiteral("/transactions")).at(0);
    EXPECT_EQ(first.header("authorization"), "Bearer " + key.toUtf8());
    QFile settings(home.file(QStringLiteral("config/Bonk Bell/com.bonkbell.mac.json")));
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    const QByteArray stored = settings.readAll();
    EXPECT_TRUE(stored.contains("txn_01endtoend0000000000000001"));
    EXPECT_FALSE(stored.contains("recognisablekey"));
}

// The application quit (SIGTERM) while a request to Paddle is open: the first
// check's, or a new sale's customer lookup. It ends normally with code 0, every
// coroutine that awaited the request finished (a leak checker finds none
// left), and the sale whose lookup was cut off is not kept as seen: the next
// start reads it again and announces it with its customer.
struct OpenRequest {
    const char* name;
    const char* heldPath;
};
void PrintTo(const OpenRequest& r, std::ostream* os) { *os << r.name; }

class PaddleQuitTest : public ::testing::TestWithParam<OpenRequest> {};

TEST_P(PaddleQuitTest, EndsNormallyWithTheRequestOpen) {
    TempDir home;
    const QString key = QStringLiteral("pdl_sdbx_apikey_01hv8quitwithrequestopenkey00");
    const QString service = QStringLiteral("com.bonkbell.test.e2e.paddlequit.%1").arg(QCoreApplication::applicationPid());
    const QString held = QString::fromLatin1(GetParam().heldPath);
    const double now = Clock::system().now().unix();

    FakePaddle fake(held);
    FakeHttpServer& paddle = fake.server;
    ASSERT_TRUE(Keychain::save(key, QStringLiteral("paddle"), service));

    e2e::AppProcess app(home, service, {{QStringLiteral("BONK_BELL_PADDLE_BASE"), paddle.url().toString()}});
    ASSERT_TRUE(app.start()) << app.logText().toStdString();
    // Completed after the first request, which takes the baseline.
    ASSERT_TRUE(paddle.waitForRequests(1, 20000)) << app.logText().toStdString();
    fake.completeSale("txn_01quitwithlookupopen000001", now);
    const bool opened = spinUntil([&] { return paddle.heldOpenCount() > 0 && paddle.requestsTo(held).size() > 0; }, 20000);
    app.stop(); // checks the exit
    Keychain::remove(QStringLiteral("paddle"), service);

    ASSERT_TRUE(opened) << app.logText().toStdString();
    QFile settings(home.file(QStringLiteral("config/Bonk Bell/com.bonkbell.mac.json")));
    const QByteArray stored = settings.open(QIODevice::ReadOnly) ? settings.readAll() : QByteArray();
    EXPECT_FALSE(stored.contains("txn_01quitwithlookupopen000001")) << stored.toStdString();
}

INSTANTIATE_TEST_SUITE_P(OpenRequests, PaddleQuitTest,
                         ::testing::Values(OpenRequest{"TheFirstCheck", "/transactions"},
                                           OpenRequest{"ACustomerLookup", "/customers/ctm_01hv6y1jedq4p1n0yqn5ba3ky4"}),
                         [](const auto& info) { return std::string(info.param.name); });
