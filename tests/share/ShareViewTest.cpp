/*
 * Tests WinCardXShareView on its own, with every outside effect replaced by a fixture callback.
 * setup() builds a Setup whose two preparation callbacks both park on one Gate until the test
 * wakes it. Its open callback records each URL and answers openAnswers, and its closeWindow counts
 * closes. FunnelPing is armed for each test and every captured body is kept, so a test can tell
 * whether a share was counted. The view may take an answer through a queued call, so answer()
 * waits for the coroutine and then flushes posted events before the test looks at the view.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>
#include <qcoro/qcorosignal.h>

#include "FakeShareSite.h"
#include "base/ShownText.h"
#include "usage/FunnelPing.h"
#include "share/WinCardUpload.h"
#include "share/WinCardXShareView.h"
#include "support/LongTexts.h"
#include "support/OwnDisplay.h"
#include "support/TestSupport.h"
#include "wincards/ShareLink.h"

namespace {

using testing_support::spinUntil;

// The address every gated preparation answers unless a test changes Gate::answer; comparing opened
// with it shows the view opens exactly what the preparation returned.
const QUrl draft(QStringLiteral("https://x.com/intent/post?url=https%3A%2F%2Fbonkbell.app%2Fshare%2Fcard%2Fab"));

// A preparation the test finishes by hand, answering even after a cancel.
struct Gate {
    Wakeup wakeup;
    // Counts preparations started by either callback, so a test can show that a second press, or a
    // press on an ended lifetime, starts none.
    int calls = 0;
    // Raised by passGate as soon as it resumes, before it throws or returns, so answer() can spin
    // on it even when the preparation fails.
    int answered = 0;
    std::optional<QUrl> answer = draft;
    // When set, passGate rethrows it and answer is never read.
    std::exception_ptr error;
};

// Suspends until the next woken signal and never looks at any CancelToken, which is how these
// tests model a preparation that answers even after a cancel. The gate must outlive the task, as
// the fixture member does.
QCoro::Task<QUrl> passGate(Gate* gate) {
    co_await qCoro(&gate->wakeup, &Wakeup::woken);
    ++gate->answered;
    if (gate->error) std::rethrow_exception(gate->error);
    co_return *gate->answer;
}

class ShareViewTest : public ::testing::Test {
protected:
    ShareViewTest() {
        // The destructor clears capture before disarming, so no ping can reach this lambda once
        // the fixture whose counts it writes is gone.
        FunnelPing::arm();
        FunnelPing::capture = [this](const QByteArray& body) { counts << body; };
    }
    ~ShareViewTest() override {
        FunnelPing::capture = nullptr;
        FunnelPing::disarm();
    }

    // Both prepareImage and prepare go through the same gate, so a test need not know which one
    // the view picks for its card. With no service given the view shares to X, which is what the
    // default texts in these tests expect.
    WinCardXShareView::Setup setup(std::optional<CardCopyOpenService> service = std::nullopt) {
        WinCardXShareView::Setup s;
        s.card = WinCardSpec{QStringLiteral("New sale!"), QStringLiteral("Mar 5, 2026"), std::nullopt,
                             {QStringLiteral("Pro yearly")}, std::nullopt, std::nullopt};
        s.brand = WinCardBrand{QStringLiteral("Acme"), std::nullopt};
        s.service = service;
        s.kind = CardShareKind::of(CardShareKind::Case::win);
        s.prepareImage = [this](QByteArray, CancelToken) {
            ++gate.calls;
            return passGate(&gate);
        };
        s.prepare = [this](WinCardSpec, CancelToken) {
            ++gate.calls;
            return passGate(&gate);
        };
        // Returning openAnswers lets a test model a browser that refuses the address while still
        // recording that it was asked.
        s.open = [this](const QUrl& url) {
            opened << url;
            return openAnswers;
        };
        s.closeWindow = [this] { ++closed; };
        // The fixture keeps its own pointer to this lifetime, so a test can end it as a closing
        // window would.
        s.lifetime = lifetime;
        // Points into the fixture's TempDefaults, so the view must not outlive the fixture.
        s.countDefaults = &*defaults;
        return s;
    }
    // Presses Open and lets the preparation answer.
    void openAndAnswer(WinCardXShareView& view) {
        view.openButton()->click();
        answer();
    }
    // Lets the preparation answer, and the view take the answer (a queued call at most).
    void answer() {
        // Comparing with the count taken before the wake lets answer() be called more than once in
        // one test, as the table test does.
        const int before = gate.answered;
        gate.wakeup.wake();
        ASSERT_TRUE(spinUntil([&] { return gate.answered > before; }));
        // Delivers the queued call by which the view may take the answer; without it the
        // assertions could see the view before it reacts.
        QCoreApplication::sendPostedEvents();
    }

    Gate gate;
    QList<QUrl> opened;
    bool openAnswers = true;
    int closed = 0;
    QList<QByteArray> counts;
    std::shared_ptr<WinCardXShareLifetime> lifetime = std::make_shared<WinCardXShareLifetime>();
    testing_support::TempDefaults defaults;
};

TEST_F(ShareViewTest, AnAnswerThatComesAfterTheWindowClosedOpensNothing) {
    WinCardXShareView view(setup());
    view.openButton()->click();
    EXPECT_EQ(view.status(), QStringLiteral("Uploading and checking your card\u2026"));
    // Ending the lifetime by hand stands in for the window closing while the preparation is still
    // parked on the gate.
    lifetime->invalidate(); // the window closed
    answer(); // the preparation ignores the cancel and answers anyway
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(counts.isEmpty());
    // The status is left as it was, yet preparing is cleared: the late answer ends the hand-off
    // without showing or opening anything.
    EXPECT_EQ(view.status(), QStringLiteral("Uploading and checking your card\u2026"));
    EXPECT_FALSE(view.handoff().preparing);
    // Nothing the view does acts on an inactive lifetime.
    view.openButton()->click();
    view.cancelButton()->click();
    // One call in all: the press after invalidation started no new preparation, and the cancel
    // that follows closed nothing.
    EXPECT_EQ(gate.calls, 1);
    EXPECT_EQ(closed, 0);
}

TEST_F(ShareViewTest, APreparedDraftOpensOnceClosesTheWindowAndIsCounted) {
    WinCardXShareView view(setup());
    view.openButton()->click();
    view.openButton()->click(); // the second press finds the hand-off preparing
    EXPECT_FALSE(view.openButton()->isEnabled());
    answer();
    EXPECT_EQ(gate.calls, 1);
    EXPECT_EQ(opened, QList<QUrl>{draft});
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(view.handoff().completed);
    // The button stays disabled after completion, so the same draft cannot be opened a second
    // time.
    EXPECT_FALSE(view.openButton()->isEnabled());
    ASSERT_EQ(counts.size(), 1);
    // Exactly one count, whose body names the win card as a sale.
    EXPECT_TRUE(counts[0].contains("\"card\":\"sale\""));
}

TEST_F(ShareViewTest, FailuresLeaveTheWindowOpenWithTheirText) {
    using Case = WinCardUpload::Failure::Case;
    auto error = [](auto e) { return std::make_exception_ptr(e); };
    struct Row {
        const char* name;
        std::optional<CardCopyOpenService> service;
        std::exception_ptr error;
        bool opens;
        std::optional<QString> status;
    };
    const QString uploading = QStringLiteral("Uploading and checking your card\u2026");
    // A time-out maps to the unavailable message, while a cancelled network error leaves the
    // status at the uploading text already shown. The last two rows throw nothing, so the draft
    // reaches open, but open answers false.
    const QList<Row> rows = {
        {"too large for X", std::nullopt, error(WinCardUpload::Failure(Case::tooLarge)), true,
         WinCardUpload::Failure::message(Case::tooLarge, QStringLiteral("X"))},
        {"too large for Threads", CardCopyOpenService::threads, error(WinCardUpload::Failure(Case::tooLarge)), true,
         QStringLiteral("This card is too large for a Threads preview. You can still copy or save the image.")},
        {"a time-out", std::nullopt, error(NetworkError(NetworkError::Kind::timedOut, QStringLiteral("t"))), true,
         WinCardUpload::Failure::message(Case::unavailable, QStringLiteral("X"))},
        {"unavailable for LinkedIn", CardCopyOpenService::linkedIn, error(WinCardUpload::Failure(Case::unavailable)),
         true, WinCardUpload::Failure::message(Case::unavailable, QStringLiteral("LinkedIn"))},
        {"a cancellation", std::nullopt, error(NetworkError(NetworkError::Kind::cancelled, QStringLiteral("c"))), true,
         uploading},
        {"the browser refused", std::nullopt, nullptr, false, QStringLiteral("Could not open X. Please try again.")},
        {"Reddit refused", CardCopyOpenService::reddit, nullptr, false,
         QStringLiteral("Could not open Reddit. Please try again.")},
    };
    // Each row gets a fresh view but shares the fixture's gate, counters and lists. opened is
    // cleared per row and closed is not, so closed staying at 0 proves that no row closed the
    // window.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        gate.error = row.error;
        openAnswers = row.opens;
        opened.clear();
        WinCardXShareView view(setup(row.service));
        openAndAnswer(view);
        EXPECT_EQ(view.status(), row.status);
        EXPECT_TRUE(view.openButton()->isEnabled());
        EXPECT_FALSE(view.handoff().preparing || view.handoff().completed);
        EXPECT_EQ(closed, 0);
        // Rows with an error never reach open; the refused rows reach it exactly once.
        EXPECT_EQ(opened.size(), row.error ? 0 : 1);
    }
    // No row completed a share, so nothing was counted across the whole table.
    EXPECT_TRUE(counts.isEmpty());
}

TEST_F(ShareViewTest, ACardTooLargeToPublishIsRefusedBeforeAnyUpload) {
    WinCardXShareView::Setup s = setup(CardCopyOpenService::threads);
    // One byte past WinCardUpload::maxBytes, handed to the real preparePage with a recording
    // request function in place of the gate.
    s.image = share_testing::pngOfSize(WinCardUpload::maxBytes + 1);
    share_testing::Recorder recorder;
    s.prepareImage = [&recorder](QByteArray png, CancelToken token) {
        return WinCardUpload::preparePage(png, recorder.function(), std::nullopt, token);
    };
    WinCardXShareView view(std::move(s));
    view.openButton()->click();
    // The real preparation answers on its own, so the test waits for the button to come back
    // instead of calling answer().
    ASSERT_TRUE(spinUntil([&] { return view.openButton()->isEnabled(); }));
    EXPECT_EQ(view.status(),
              QStringLiteral("This card is too large for a Threads preview. You can still copy or save the image."));
    // The size rule refused the card before the recorder saw any request.
    EXPECT_TRUE(recorder.requests.isEmpty());
}

TEST_F(ShareViewTest, ACardWithoutImageBrandOrNetworkSharesALink) {
    WinCardXShareView::Setup s = setup();
    // With the brand removed and no image in the Setup, uploads() is false and the view shares a
    // link instead of uploading.
    s.brand.reset();
    s.card.amountText = QStringLiteral("USD 1234.50");
    WinCardXShareView view(std::move(s));
    EXPECT_FALSE(view.uploads());
    EXPECT_EQ(view.statement(), QStringLiteral("Shares a public link on " BONKBELL_SITE_HOST
                                               " whose preview shows this card. Your displayed amount is included."));
    view.openButton()->click();
    EXPECT_EQ(view.status(), QStringLiteral("Checking the card preview\u2026"));
    gate.error = std::make_exception_ptr(NetworkError(NetworkError::Kind::failed, QStringLiteral("lost")));
    answer();
    // Both checks pin the same text: the link failure's shared description, and then its literal
    // wording.
    EXPECT_EQ(view.status(), RevenueShareLinks::Failure::description());
    EXPECT_EQ(view.status(), QStringLiteral("The card preview is unavailable. No X draft was opened. You can still "
                                            "copy or save the image."));
}

TEST_F(ShareViewTest, AChartWithoutACardTokenOpensButIsNotCounted) {
    WinCardXShareView::Setup s = setup();
    // A money-graph kind with its own label, unlike the win kind used elsewhere.
    s.kind = CardShareKind::moneyGraph(QStringLiteral("refunds"));
    WinCardXShareView view(std::move(s));
    openAndAnswer(view);
    EXPECT_EQ(opened.size(), 1);
    // Opened once, yet nothing is counted for this kind.
    EXPECT_TRUE(counts.isEmpty());
}

TEST_F(ShareViewTest, CancelStopsThePreparationAndClosesTheWindow) {
    WinCardXShareView view(setup());
    view.openButton()->click();
    // Cancel closes at once, before the preparation has answered, and clears preparing.
    view.cancelButton()->click();
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(view.handoff().preparing);
    // The answer still arrives afterwards because the gate ignores the cancel; the view opens
    // nothing and re-enables its button.
    answer();
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(view.openButton()->isEnabled());
}

// The lifetime tracks one token at a time. Tracking second cancels first, invalidate cancels the
// tracked one and leaves the lifetime inactive, and a token tracked after that is cancelled at
// once.
TEST(WinCardXShareLifetimeTest, TracksOneTaskAndCancelsWhatComesAfterItsEnd) {
    WinCardXShareLifetime lifetime;
    CancelToken first, second, late;
    lifetime.track(first);
    lifetime.track(second);
    EXPECT_TRUE(first.isCancelled());
    EXPECT_FALSE(second.isCancelled());
    lifetime.invalidate();
    EXPECT_TRUE(second.isCancelled());
    EXPECT_FALSE(lifetime.isActive());
    lifetime.track(late);
    EXPECT_TRUE(late.isCancelled());
}

// A card's texts come from the inbox, the providers and the user, and a label
// lays out all it holds: a long one is cut before any widget of the window sees it.
TEST_F(ShareViewTest, LongCardTextsAreCutBeforeAnyWidgetHoldsThem) {
    WinCardXShareView::Setup s = setup();
    // Nine hundred thousand characters, put into every card and brand text the view can show.
    const QString text = testing_support::wordsOfLength(900'000);
    s.card.title = text;
    s.card.subtitle = text;
    s.card.lines = {text};
    s.brand = WinCardBrand{text, std::nullopt};
    WinCardXShareView view(std::move(s));
    const QStringList shown = testing_support::widgetTexts(view);
    // The longest text any widget of the view holds may exceed the cut length by at most 100
    // characters.
    EXPECT_LE(testing_support::longest(shown), ShownText::maxCharacters + 100);
    // The cut form itself reaches a widget, not some other shortening of the text.
    EXPECT_TRUE(shown.contains(ShownText::cut(text)));
    // Saved only to be looked at by eye; nothing is asserted on the picture.
    view.grab().save(testing_support::artefactDir() + QStringLiteral("/share-long-texts.png"));
}

} // namespace
