// The connection status line and the one ticker behind every "checked … ago".
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QWidget>

#include "base/Clock.h"
#include "settingswindow/RelativeTime.h"
#include "settingswindow/SectionKit.h"
#include "settingswindow/StatusLine.h"
#include "support/TestSupport.h"

namespace {

const Instant kNow = Instant::fromUnix(1781000000);

struct Shown {
    QWidget window;
    FixedClock clock{kNow};
    RelativeTimeTicker ticker{clock};
    StatusLine* line = new StatusLine(ticker, &window);
    Shown() {
        window.resize(400, 60);
        window.show();
    }
};

} // namespace

// Every state of the line, the watching state with and without a last check.
TEST(StatusLineTest, ShowsEachStateAsTheWatcherPublishesIt) {
    Shown s;
    struct Case {
        WatchState state;
        std::optional<double> checkedAgo;
        QString text;
        WatchState::Kind symbol;
    };
    const QString sentences = QStringLiteral(
        "Stripe rejected this key. Check that it is still active. Replace the key in Settings, or remove the "
        "account if you closed it.");
    const Case cases[] = {
        {WatchState::off(), std::nullopt, QStringLiteral("Not connected"), WatchState::Kind::off},
        {WatchState::off(), 30, QStringLiteral("Not connected"), WatchState::Kind::off},
        {WatchState::connecting(), std::nullopt, QStringLiteral("Checking\u2026"), WatchState::Kind::connecting},
        {WatchState::watching(), std::nullopt, QStringLiteral("Watching"), WatchState::Kind::watching},
        {WatchState::watching(), 125, QStringLiteral("Watching \u00B7 checked 2 min ago"), WatchState::Kind::watching},
        {WatchState::problem(sentences), 125, sentences, WatchState::Kind::problem},
    };
    for (const Case& c : cases) {
        const std::optional<Instant> last =
            c.checkedAgo ? std::optional(kNow - *c.checkedAgo) : std::optional<Instant>();
        s.line->setState(c.state, last);
        EXPECT_EQ(s.line->text(), c.text);
        EXPECT_EQ(s.line->symbol()->kind(), c.symbol);
        EXPECT_EQ(s.line->label()->textFormat(), Qt::PlainText);
    }
    // The problem: in full, wrapping, in the warning colour.
    EXPECT_TRUE(s.line->label()->wordWrap());
    EXPECT_EQ(s.line->label()->palette().color(QPalette::WindowText), SectionKit::warningColor());
    EXPECT_FALSE(s.line->checked()->isVisible());
}

TEST(StatusLineTest, ElapsedTimeInItsLargestWholeUnit) {
    FixedClock clock(kNow);
    RelativeTimeTicker ticker(clock);
    const std::pair<double, const char*> cases[] = {
        {-4, "0 sec"},    {0, "0 sec"},    {59.9, "59 sec"}, {60, "1 min"},    {125, "2 min"},
        {3599, "59 min"}, {3600, "1 hr"},  {86399, "23 hr"}, {86400, "1 day"}, {3 * 86400 + 5, "3 days"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(ticker.elapsedText(seconds), QString::fromUtf8(text)) << seconds;

    const std::pair<double, double> waits[] = {{0, 1}, {12.25, 0.75}, {59.5, 0.5}, {60, 60}, {125, 55},
                                               {3600, 3600}, {86400 + 10, 86390}};
    for (const auto& [seconds, wait] : waits)
        EXPECT_DOUBLE_EQ(RelativeTimeTicker::secondsUntilChange(seconds), wait) << seconds;
}

// One timer for every visible line, waking when the soonest text changes, and
// none at all once nothing is on screen.
TEST(StatusLineTest, OneTickerWakesOnlyForVisibleLines) {
    Shown s;
    auto* second = new StatusLine(s.ticker, &s.window);
    second->show();
    s.line->setState(WatchState::watching(), kNow - 125);
    second->setState(WatchState::watching(), kNow - 7200);
    ASSERT_TRUE(testing_support::spinUntil([&] { return s.ticker.watchedCount() == 2; }));
    ASSERT_TRUE(s.ticker.timer().isActive());
    EXPECT_EQ(s.ticker.timer().interval(), 55000);

    // The clock moves on: the next wake rewrites the texts.
    s.clock.advance(55);
    s.ticker.tick();
    EXPECT_EQ(s.line->text(), QStringLiteral("Watching \u00B7 checked 3 min ago"));
    EXPECT_EQ(second->text(), QStringLiteral("Watching \u00B7 checked 2 hr ago"));

    s.line->setState(WatchState::off(), std::nullopt);
    EXPECT_EQ(s.ticker.timer().interval(), 3600000 - 55000);
    s.window.hide();
    EXPECT_EQ(s.ticker.watchedCount(), 0);
    EXPECT_FALSE(s.ticker.timer().isActive());
}

namespace {

// Counts the layout requests a widget receives.
struct LayoutRequests : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest) ++count;
        return false;
    }
};

void settle() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace

// The line ticks every second while watching; a tick that leaves the text's
// width as it was repaints the label and asks no layout to run (each run
// measures the window's wrapped texts again), while a wider text still gets
// its room.
TEST(StatusLineTest, ATickKeepingTheWidthLaysNothingOutAgain) {
    Shown s;
    s.line->setState(WatchState::watching(), kNow - 12);
    settle();
    LayoutRequests requests;
    s.line->installEventFilter(&requests);
    for (int seconds = 13; seconds <= 19; ++seconds) {
        s.clock.advance(1);
        s.ticker.tick();
        settle();
        EXPECT_EQ(s.line->checked()->text(), QStringLiteral("\u00B7 checked %1 sec ago").arg(seconds));
    }
    EXPECT_EQ(requests.count, 0);

    const int narrower = s.line->checked()->width();
    s.clock.advance(300 * 86400);
    s.ticker.tick();
    settle();
    EXPECT_EQ(s.line->checked()->text(), QStringLiteral("\u00B7 checked 300 days ago"));
    EXPECT_GE(requests.count, 1);
    EXPECT_GT(s.line->checked()->width(), narrower);
    EXPECT_EQ(s.line->checked()->width(), s.line->checked()->sizeHint().width());
}
