/*
 * Runs WinCardXShareWindowController end to end on the test's own display. A FakeHttpServer with a
 * FakeShareSite mounted at the public site root answers the upload and both checks, which reach it
 * through WinCardUpload::send. The openURL hook records each draft address, and Counted keeps
 * every FunnelPing body. Tests press buttons with the real pointer or keys through xdotool, wait
 * with spinUntil, and save screenshots to the artefact directory. Each test body returns at once
 * when the inherited parent is set.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QUrlQuery>

#include "FakeShareSite.h"
#include "usage/FunnelPing.h"
#include "share/WinCardUpload.h"
#include "share/WinCardXShareView.h"
#include "share/WinCardXShareWindowController.h"
#include "support/ManualSleeper.h"
#include "support/OwnDisplay.h"
#include "support/TestSupport.h"
#include "wincards/ShareLink.h"
#include "wincards/WinCardRenderer.h"

namespace {

using share_testing::FakeShareSite;
using testing_support::FakeHttpServer;
using testing_support::spinUntil;
using testing_support::wait;
using testing_support::xdotool;

// The status the view shows while the upload and its checks run.
const QString uploading = QStringLiteral("Uploading and checking your card\u2026");

// A card with an amount and two lines; the fixture renders it once into the PNG that the tests
// publish and share.
WinCardSpec saleCard() {
    return WinCardSpec{QStringLiteral("New sale!"), QStringLiteral("Mar 5, 2026"), QStringLiteral("$49.00"),
                       {QStringLiteral("Pro yearly"), QStringLiteral("via Stripe")}, std::nullopt, std::nullopt};
}

// The share count and the browser, as a test sees them.
class Counted {
public:
    // Holds the share counts for the window tests. The destructor clears capture before disarming,
    // so no ping writes into a destroyed counts list.
    Counted() {
        FunnelPing::arm();
        FunnelPing::capture = [this](const QByteArray& body) { counts << body; };
    }
    ~Counted() {
        FunnelPing::capture = nullptr;
        FunnelPing::disarm();
    }
    QList<QByteArray> counts;
};

class ShareWindowTest : public testing_support::OwnDisplayTest {
protected:
    // Every request goes through the relay into the fake server, and any pause between checks
    // waits on the ManualSleeper rather than on real time.
    WinCardXShareWindowController::Environment environment() {
        WinCardXShareWindowController::Environment e;
        e.request = share_testing::relay(server, &WinCardUpload::send);
        // Records the address and always reports success, so the default environment never models
        // a refusing desktop.
        e.openURL = [this](const QUrl& url) {
            opened << url;
            return true;
        };
        e.countDefaults = &*defaults;
        e.sleeper = &sleeper;
        return e;
    }
    // Global coordinates, because xdotool moves the real pointer across the whole screen.
    static QPoint centre(const QWidget* w) { return w->mapToGlobal(w->rect().center()); }

    FakeHttpServer server;
    // Mounted at ShareLink::siteRoot(), so the page and draft addresses carry the public site root
    // even though the fake server answers them.
    FakeShareSite site{server, ShareLink::siteRoot()};
    testing_support::TempDefaults defaults;
    testing_support::ManualSleeper sleeper;
    QList<QUrl> opened;
    Counted counted;
    const WinCardSpec card = saleCard();
    const WinCardBrand brand{QStringLiteral("Acme Apps"), std::nullopt};
    // Rendered from the same card and brand the controller is shown, so the published bytes match
    // what it uploads.
    const QByteArray png = WinCardRenderer::png(card, brand);
};

TEST_F(ShareWindowTest, OpenXDraftPublishesChecksOpensTheTaggedPageAndCloses) {
    if (parent) return;
    site.publish(png);
    WinCardXShareWindowController controller({}, environment());
    // The service is none, so the view targets X.
    controller.show(card, brand, std::nullopt, true, png, CardShareKind::of(CardShareKind::Case::win));
    QWidget* window = controller.window();
    ASSERT_TRUE(window);
    // Visibility alone comes first; the settled screen is awaited separately before anything is
    // measured.
    ASSERT_TRUE(spinUntil([&] { return window->isVisible(); }));
    // Sizes and the button's place below are read once the layout has come to rest
    // (and the picture once the screen shows it).
    ASSERT_TRUE(spinUntil([&] { return testing_support::screenShows({window}); }, 10000));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Share your card \u2014 Bonk Bell"));
    // The width is fixed at 540 pixels, while the height only has a floor of 480.
    EXPECT_EQ(window->width(), 540);
    EXPECT_GE(window->height(), 480);
    WinCardXShareView* view = controller.view();
    ASSERT_TRUE(view);
    // The whole view shows, down to its buttons.
    EXPECT_LE(view->openButton()->mapTo(window, QPoint(0, view->openButton()->height())).y(), window->height());
    EXPECT_EQ(view->statement(),
              QStringLiteral("Uploads this finished card, including any product name or logo, to " BONKBELL_SITE_HOST
                             " for a public X preview. The image is stored for one year; X may cache it longer. "
                             "Your displayed amount is included."));
    EXPECT_EQ(view->openButton()->text(), QStringLiteral("Open X draft"));
    // What will be published is on screen before anything is sent.
    QGuiApplication::primaryScreen()->grabWindow(0, window->x(), window->y(), window->width(), window->height())
        .save(testing_support::artefactDir() + QStringLiteral("/share-window.png"));
    EXPECT_TRUE(server.requests().isEmpty());

    const QPoint button = centre(view->openButton());
    // Moves the real pointer to the button's centre and clicks, so the press goes through the
    // window system rather than a synthetic click.
    ASSERT_TRUE(xdotool({"mousemove", QString::number(button.x()), QString::number(button.y())}));
    ASSERT_TRUE(xdotool({"click", "1"}));
    // Up to 15 seconds for the upload, both checks and the open to finish.
    ASSERT_TRUE(spinUntil([&] { return !opened.isEmpty(); }, 15000));

    ASSERT_EQ(opened.size(), 1);
    const QUrl draft = opened[0];
    EXPECT_EQ(draft.host(), QStringLiteral(BONKBELL_X_HOST));
    EXPECT_EQ(draft.path(), QStringLiteral("/intent/post"));
    // The url item, fully decoded, is the public card page named by the PNG's hex digest, with the
    // card-x ref tag.
    EXPECT_EQ(QUrlQuery(draft).queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded),
              QStringLiteral(BONKBELL_SITE_ROOT "share/card/") + site.hex(png) + QStringLiteral("?ref=card-x"));
    // One upload and two checks; the first request carries the PNG bytes unchanged as its body.
    ASSERT_EQ(server.requests().size(), 3);
    EXPECT_EQ(server.requests()[0].body, png);
    // A successful open closes the window and clears the controller's snapshot.
    EXPECT_TRUE(spinUntil([&] { return !controller.window(); }));
    EXPECT_FALSE(controller.snapshot());
    ASSERT_EQ(counted.counts.size(), 1);
    EXPECT_TRUE(counted.counts[0].contains("\"card\":\"sale\"")) << counted.counts[0].toStdString();
    // One count, naming both the card kind and the network.
    EXPECT_TRUE(counted.counts[0].contains("\"network\":\"x\"")) << counted.counts[0].toStdString();
}

TEST_F(ShareWindowTest, ClosingTheWindowDuringTheUploadOpensNothingWhenTheReplyComesLate) {
    if (parent) return;
    site.publish(png);
    // The upload reply is held until releaseAll, which keeps the view in its uploading state for
    // as long as the test needs.
    server.on("POST", QStringLiteral("/api/share-card"), site.uploaded(png).hold());
    WinCardXShareWindowController controller({}, environment());
    controller.show(card, brand, std::nullopt, false, png, CardShareKind::of(CardShareKind::Case::win));
    ASSERT_TRUE(spinUntil([&] { return controller.window() && controller.window()->isVisible(); }));
    WinCardXShareView* view = controller.view();
    view->openButton()->click();
    // Waits until the upload has actually reached the server before checking the view.
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_EQ(view->status(), uploading);
    EXPECT_FALSE(view->openButton()->isEnabled());
    QWidget* window = controller.window();
    ASSERT_TRUE(spinUntil([&] { return testing_support::screenShows({window}); }, 10000));
    // The status line makes the window taller; nothing is squeezed or cut.
    EXPECT_GE(window->height(), view->heightForWidth(540));
    EXPECT_LE(view->openButton()->mapTo(window, QPoint(0, view->openButton()->height())).y(), window->height());
    QGuiApplication::primaryScreen()->grabWindow(0, window->x(), window->y(), window->width(), window->height())
        .save(testing_support::artefactDir() + QStringLiteral("/share-window-uploading.png"));
    // Kept so the lifetime can still be checked after the controller lets go of the window.
    const auto lifetime = controller.lifetime();

    // Closing drops the window from the controller and ends its lifetime at once, before the held
    // reply is released.
    window->close();
    EXPECT_FALSE(controller.window());
    EXPECT_FALSE(lifetime->isActive());
    server.releaseAll();
    // Half a second lets the released reply reach the ended lifetime; the only request remains the
    // upload, so no check followed it.
    wait(500);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(counted.counts.isEmpty());
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(ShareWindowTest, TheSameCardBringsItsWindowForwardAnotherReplacesItAndStopsItsUpload) {
    if (parent) return;
    site.publish(png);
    server.on("POST", QStringLiteral("/api/share-card"), site.uploaded(png).hold());
    int presented = 0;
    WinCardXShareWindowController controller(
        [&](QWidget* w) {
            ++presented;
            WinCardXShareWindowController::presentCentred(w);
        },
        environment());
    // No kind is passed here, unlike the other tests.
    controller.show(card, brand, std::nullopt, true, png);
    QPointer<QWidget> first = controller.window();
    ASSERT_TRUE(spinUntil([&] { return first->isVisible(); }));
    controller.view()->openButton()->click();
    ASSERT_TRUE(server.waitForRequests(1));

    // The same card and service again only presents the existing window once more; its upload
    // keeps running.
    controller.show(card, brand, std::nullopt, true, png);
    EXPECT_EQ(presented, 2);
    EXPECT_EQ(controller.window(), first.data());
    EXPECT_TRUE(controller.view()->handoff().preparing); // the upload goes on
    const auto firstLifetime = controller.lifetime();

    // A different service replaces the window: the old lifetime ends, the old window is destroyed,
    // and the new view and snapshot name Threads.
    controller.show(card, brand, CardCopyOpenService::threads, true, png);
    EXPECT_EQ(presented, 3);
    EXPECT_FALSE(firstLifetime->isActive());
    EXPECT_NE(controller.window(), first.data());
    EXPECT_TRUE(spinUntil([&] { return first.isNull(); }));
    EXPECT_EQ(controller.view()->openButton()->text(), QStringLiteral("Open Threads draft"));
    EXPECT_EQ(controller.snapshot()->service, CardCopyOpenService::threads);
    // Releasing the first window's held upload opens nothing, since its lifetime has ended.
    server.releaseAll();
    wait(500);
    EXPECT_TRUE(opened.isEmpty());

    // A close of some other window leaves this one alone.
    QWidget other;
    controller.windowWillClose(&other);
    EXPECT_TRUE(controller.window());
    EXPECT_TRUE(controller.lifetime()->isActive());
}

TEST_F(ShareWindowTest, AComposerNetworkGetsItsDraftForTheVerifiedPage) {
    if (parent) return;
    site.publish(png);
    WinCardXShareWindowController controller({}, environment());
    controller.show(card, brand, CardCopyOpenService::bluesky, true, png, CardShareKind::of(CardShareKind::Case::win));
    ASSERT_TRUE(spinUntil([&] { return controller.window() && controller.window()->isVisible(); }));
    controller.view()->openButton()->click();
    ASSERT_TRUE(spinUntil([&] { return !opened.isEmpty(); }, 15000));
    // The verified page address without a ref tag; composerURL builds the expected draft from it
    // and the card's own texts.
    const QUrl page(QStringLiteral(BONKBELL_SITE_ROOT "share/card/") + site.hex(png));
    EXPECT_EQ(opened[0], CardCopyOpen::composerURL(CardCopyOpenService::bluesky, card,
                                                   CardShareKind::of(CardShareKind::Case::win), brand.name, true, page));
    ASSERT_EQ(counted.counts.size(), 1);
    // The count names Bluesky as the network.
    EXPECT_TRUE(counted.counts[0].contains("\"network\":\"bluesky\""));
}

// A desktop with nothing on PATH to open an address: the draft page stays
// shut, the window says so, the log says which page, and nothing is counted.
TEST_F(ShareWindowTest, ADesktopThatRefusesTheDraftPageIsToldAndLogged) {
    if (parent) return;
    const testing_support::TempDir empty;
    // An empty directory as the whole PATH leaves the desktop opener nothing to run.
    qputenv("PATH", QFile::encodeName(empty.path()));
    site.publish(png);
    testing_support::LogCapture logs;
    WinCardXShareWindowController::Environment e = environment();
    // Clearing openURL makes the controller use its own desktop opener instead of the recorder.
    e.openURL = nullptr;
    WinCardXShareWindowController controller({}, e);
    controller.show(card, brand, std::nullopt, true, png, CardShareKind::of(CardShareKind::Case::win));
    ASSERT_TRUE(spinUntil([&] { return controller.window() && controller.window()->isVisible(); }));
    controller.view()->openButton()->click();
    // A status together with the end of preparing means the attempt has finished; the upload and
    // checks may take up to 15 seconds.
    ASSERT_TRUE(spinUntil([&] { return controller.view()->status() && !controller.view()->handoff().preparing; },
                          15000));
    EXPECT_EQ(controller.view()->status(), QStringLiteral("Could not open X. Please try again."));
    EXPECT_TRUE(controller.view()->openButton()->isEnabled());
    // Exactly one log line, naming the draft address only up to its path.
    EXPECT_EQ(logs.matching(QStringLiteral("desktop refused to open ")),
              QStringList{QStringLiteral("desktop refused to open https://" BONKBELL_X_HOST "/intent/post")});
    // A refused open is not counted, even though the page was published and verified.
    EXPECT_TRUE(counted.counts.isEmpty());
    ASSERT_TRUE(spinUntil([&] { return testing_support::screenShows({controller.window()}); }, 10000));
    // frameGeometry includes the window frame, so the screenshot takes in the decorations too.
    const QRect frame = controller.window()->frameGeometry();
    QGuiApplication::primaryScreen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
        .save(testing_support::artefactDir() + QStringLiteral("/share-window-refused.png"));
}

// Someone who never touches the mouse: the window opens with the draft button
// focused, so Return or Enter publishes; Escape and Ctrl+W leave it sending
// nothing; Tab goes round the two buttons in reading order.
TEST_F(ShareWindowTest, TheKeyboardOpensTheDraftOrLeavesWithoutSendingAnything) {
    if (parent) return;
    site.publish(png);
    const struct {
        const char* name;
        const char* key;
        bool publishes;
    } cases[] = {
        {"Return", "Return", true},
        {"Enter", "KP_Enter", true},
        {"Escape", "Escape", false},
        {"Ctrl+W", "ctrl+w", false},
    };
    // Each key gets a fresh controller and window; requests are counted from this row's start
    // because the server is shared across rows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        opened.clear();
        const qsizetype before = server.requests().size();
        WinCardXShareWindowController controller({}, environment());
        controller.show(card, brand, std::nullopt, true, png, CardShareKind::of(CardShareKind::Case::win));
        QPointer<QWidget> window = controller.window();
        ASSERT_TRUE(window);
        // Keys go to the active window, so the test waits for activation and a settled layout
        // before pressing.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        ASSERT_TRUE(testing_support::settleLayout(window));
        WinCardXShareView* view = controller.view();
        EXPECT_EQ(QApplication::focusWidget(), view->openButton());
        ASSERT_TRUE(xdotool({"key", c.key}));
        if (c.publishes) {
            ASSERT_TRUE(spinUntil([&] { return !opened.isEmpty(); }, 15000));
            // A publishing key causes one upload and its two checks.
            EXPECT_EQ(server.requests().size(), before + 3);
        } else {
            ASSERT_TRUE(spinUntil([&] { return window.isNull(); }));
            // After the window is gone, 300 ms more shows that nothing is sent or opened late.
            wait(300);
            EXPECT_TRUE(opened.isEmpty());
            EXPECT_EQ(server.requests().size(), before);
        }
        // Every key ends with the window destroyed, whether by a successful open or by leaving.
        EXPECT_TRUE(spinUntil([&] { return window.isNull(); }));
    }

    const qsizetype before = server.requests().size();
    WinCardXShareWindowController controller({}, environment());
    controller.show(card, brand, std::nullopt, true, png, CardShareKind::of(CardShareKind::Case::win));
    QWidget* window = controller.window();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    WinCardXShareView* view = controller.view();
    QWidgetList walk;
    // With two focusable buttons, Tab and Shift+Tab each move to the other one, so the walk
    // alternates starting from the focused open button.
    for (const char* key : {"Tab", "Tab", "shift+Tab", "shift+Tab"}) {
        ASSERT_TRUE(xdotool({"key", key}));
        wait(150);
        walk << QApplication::focusWidget();
        // The first key moves focus to Cancel, which is the state this screenshot records.
        if (walk.size() == 1)
            QGuiApplication::primaryScreen()
                ->grabWindow(0, window->x(), window->y(), window->width(), window->height())
                .save(testing_support::artefactDir() + QStringLiteral("/share-window-cancel-focused.png"));
    }
    EXPECT_EQ(walk, (QWidgetList{view->cancelButton(), view->openButton(), view->cancelButton(), view->openButton()}));
    // Moving focus around sends nothing.
    EXPECT_EQ(server.requests().size(), before);
}

} // namespace
