// The application quit (SIGTERM, as a desktop session ends it) while a slap is
// under way, at moments that leave different steps of it pending, ends
// normally with code 0: the pending steps hold the stage, and they must go
// before the application object does.
#include <gtest/gtest.h>

#include <ostream>

#include <QDir>
#include <QThread>

#include "events/Inbox.h"
#include "events/MonkeyEvent.h"
#include "providers/AppProcess.h"
#include "support/TestSupport.h"

using testing_support::spinUntil;
using testing_support::TempDir;

namespace {

struct QuitMoment {
    const char* name;
    int afterSlapMs; // after the slap's log line
};
void PrintTo(const QuitMoment& m, std::ostream* os) { *os << m.name; }

class QuitDuringSlap : public ::testing::TestWithParam<QuitMoment> {};

TEST_P(QuitDuringSlap, EndsNormally) {
    TempDir home;
    const QString inbox = home.file(QStringLiteral("inbox"));
    ASSERT_TRUE(QDir().mkpath(inbox));
    const QString service = QStringLiteral("com.bonkbell.test.quit.%1").arg(QCoreApplication::applicationPid());
    e2e::AppProcess app(home, service, {{QStringLiteral("BONK_BELL_INBOX"), inbox}});
    ASSERT_TRUE(app.start()) << app.logText().toStdString();

    MonkeyEvent sale{QStringLiteral("sale"), QStringLiteral("New sale!")};
    sale.amount = 12.5;
    sale.currency = QStringLiteral("usd");
    sale.who = QStringLiteral("Quinn Quitter");
    sale.externalID = QStringLiteral("quit-during-slap");
    Inbox::drop(sale, inbox);
    ASSERT_TRUE(spinUntil([&] { return app.logText().contains(QStringLiteral("slap: sale New sale!")); }, 20000))
        << app.logText().toStdString();
    // Aims the quit at a part of the slap; a normal exit is due wherever it lands.
    QThread::msleep(GetParam().afterSlapMs);
    app.stop(); // checks the exit
}

// The swing down (impact due at 0.47 s), the impact done (return due at
// 1.25 s), and the spring back (the slap's end pending).
INSTANTIATE_TEST_SUITE_P(Moments, QuitDuringSlap,
                         ::testing::Values(QuitMoment{"AtTheStart", 0}, QuitMoment{"AfterTheImpact", 600},
                                           QuitMoment{"WhileSpringingBack", 1400}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
