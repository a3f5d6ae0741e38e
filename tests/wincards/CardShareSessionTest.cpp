/*
 * Tests the life of a win-card share session. CardShareSession::prepare writes the image into a
 * private folder, and show() passes the service titles to a picker. The picker's choice hands the
 * items to one service, and that service's report or a dismissal ends the session, calls onFinish
 * once and removes the file; a file handed over to another program goes only after the event loop
 * runs. A fake picker and fake services stand in for the desktop, so each test drives the picker's
 * chosen callback and the services' done callbacks by hand, then reads the share log lines.
 * Further tests cover the fallback anchor rectangle, the desktop services' argument building,
 * alerts on a display with no helper programs, and a list that owns several sessions.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QScreen>
#include <QTemporaryDir>

#include "../support/FakeSharePicker.h"
#include "../support/LogCapture.h"
#include "../support/OwnDisplay.h"
#include "../support/TestSupport.h"
#include "wincards/CardSharePicker.h"
#include "wincards/ShareLink.h"

namespace {

using FakePicker = testing_support::FakeSharePicker;

// Services whose reports the test sends: "Now" reports at once, "Later"
// keeps its report for the test, "Viewer" hands the file over.
struct FakeServices {
    // Holds the done callback of the latest hand-off to Later, so a test can report for it
    // afterwards, even more than once; each new hand-off to Later replaces it.
    std::function<void(bool)> later;
    // Items of the most recent hand-off to any of the three services; empty until one is chosen.
    std::optional<CardShareItems> seen;
    // What Now reports at once; ImmediateFailureIsDismissed sets it to false before preparing.
    bool nowResult = true;

    // Builds the three services in picker order, so picker index 0 is Now, 1 is Later and 2 is
    // Viewer. Each handler captures this, so the fixture's FakeServices must outlive every session
    // it feeds. The last field is true only for Viewer, the service whose file the hand-off test
    // shows outliving its session.
    QList<CardShareService> list() {
        return {
            {"now", "Now",
             [this](const CardShareItems& items, std::function<void(bool)> done) {
                 seen = items;
                 done(nowResult);
             },
             false},
            {"later", "Later",
             [this](const CardShareItems& items, std::function<void(bool)> done) {
                 seen = items;
                 later = std::move(done);
             },
             false},
            {"viewer", "Viewer",
             [this](const CardShareItems& items, std::function<void(bool)> done) {
                 seen = items;
                 done(true);
             },
             true},
        };
    }
};

// Each test gets a fresh temporary folder, a shared fake picker, fake services and a log capture;
// sessions prepared here write under <temp>/share.
class CardShareSessionTest : public ::testing::Test {
protected:
    // Prepares a session from a 12-byte buffer (the PNG signature plus four bytes), so no real
    // image is needed. A handOffKeepMs of 0 lets a handed-over file go on the next event-loop
    // pass, which FileHandedToAnotherProgramOutlivesTheSessionBriefly relies on. A null return, as
    // in the unwritable-folder test, skips the onFinish hook; otherwise every finish adds one to
    // finishes.
    std::unique_ptr<CardShareSession> prepare(std::optional<QString> caption = QStringLiteral("First sale!")) {
        CardShareSession::Parts parts;
        parts.picker = picker;
        parts.services = services.list();
        parts.directory = dir.path() + "/share";
        parts.handOffKeepMs = 0;
        auto session = CardShareSession::prepare(QByteArray("\x89PNG\r\n\x1a\nfake", 12), caption,
                                                 "My first sale with Bonk Bell", parts);
        if (session) session->onFinish = [this] { ++finishes; };
        return session;
    }

    // Only the share log lines, in order, so tests can compare the whole sequence.
    QStringList shareLines() const { return logs.matching("win card share"); }

    QTemporaryDir dir;
    std::shared_ptr<FakePicker> picker = std::make_shared<FakePicker>();
    FakeServices services;
    testing_support::LogCapture logs;
    int finishes = 0;
};

TEST_F(CardShareSessionTest, PreparedFileIsPrivateAndOfferedWithLinkAndCaption) {
    auto session = prepare();
    ASSERT_TRUE(session);
    struct stat st{};
    // Only the permission bits are compared: the file must be 0600 and its folder 0700, so no
    // other user can read the card.
    ASSERT_EQ(::stat(QFile::encodeName(session->file()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(session->directory()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Titles reach the picker in the services' order. Choosing 1 hands off to Later, which records
    // the items without reporting, so the session is still open while they are checked.
    session->show(QRectF(100, 200, 64, 20));
    EXPECT_EQ(picker->titles, QStringList({"Now", "Later", "Viewer"}));
    picker->chosen(1);
    ASSERT_TRUE(services.seen);
    EXPECT_EQ(services.seen->file, session->file());
    EXPECT_EQ(services.seen->link, ShareLink::systemShareURL());
    EXPECT_EQ(services.seen->caption, QStringLiteral("First sale!"));
    EXPECT_EQ(services.seen->mailSubject, QStringLiteral("My first sale with Bonk Bell"));
}

TEST_F(CardShareSessionTest, DismissingCancelsRemovesTheFileAndFinishesOnce) {
    auto session = prepare();
    const QString file = session->file();
    session->show({});
    // A nullopt choice is the picker being dismissed without a service.
    picker->chosen(std::nullopt);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(finishes, 1);
    EXPECT_TRUE(picker->closed);
    // A late report from the picker changes nothing.
    picker->chosen(0);
    EXPECT_EQ(finishes, 1);
    // Exactly two lines: the late choice above neither logged anything nor handed anything off.
    EXPECT_EQ(shareLines(), QStringList({"win card share offered", "win card share cancelled"}));
}

TEST_F(CardShareSessionTest, ServiceReportEndsTheSessionOnlyWhenItComes) {
    struct Case {
        bool ok;
        const char* line;
    };
    // Runs a success and a failure report through the same steps; each gives its own closing log
    // line.
    for (const Case c : {Case{true, "win card share finished"}, Case{false, "win card share dismissed"}}) {
        SCOPED_TRACE(c.line);
        // Logs and the finish count are reset so that each case counts only its own session; the
        // previous case's session was destroyed at the end of the loop body.
        logs.lines.clear();
        finishes = 0;
        auto session = prepare();
        const QString file = session->file();
        session->show({});
        picker->chosen(1);
        EXPECT_TRUE(QFile::exists(file)) << "open while the service works";
        EXPECT_EQ(finishes, 0);
        // The report arrives only now, through the callback Later kept, and it closes the session
        // and removes the file.
        services.later(c.ok);
        EXPECT_FALSE(QFile::exists(file));
        EXPECT_EQ(finishes, 1);
        // A second report (a failure after a success) does nothing more.
        services.later(!c.ok);
        EXPECT_EQ(finishes, 1);
        EXPECT_EQ(shareLines(), QStringList({"win card share offered", "win card share handed to Later", c.line}));
    }
}

TEST_F(CardShareSessionTest, ImmediateFailureIsDismissed) {
    // Now calls done(false) inside the hand-off itself, so the whole session ends within
    // chosen(0).
    services.nowResult = false;
    auto session = prepare();
    const QString file = session->file();
    session->show({});
    picker->chosen(0);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(shareLines().last(), QStringLiteral("win card share dismissed"));
}

TEST_F(CardShareSessionTest, FileHandedToAnotherProgramOutlivesTheSessionBriefly) {
    auto session = prepare();
    const QString file = session->file();
    session->show({});
    // Viewer reports success at once, so the session finishes, but its file stays for the program
    // that took it.
    picker->chosen(2);
    EXPECT_EQ(finishes, 1);
    EXPECT_TRUE(QFile::exists(file)) << "the viewer has yet to read it";
    // Destroying the session does not remove a handed-over file either; only the next event-loop
    // pass does, since handOffKeepMs is 0.
    session.reset();
    EXPECT_TRUE(QFile::exists(file));
    QCoreApplication::processEvents();
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(CardShareSessionTest, SessionDroppedUnshownOrOpenLeavesNoFile) {
    // Runs once without show and once with the picker left open. In both cases dropping the
    // session removes the file without calling onFinish, and no other file is left in the share
    // folder.
    for (const bool shown : {false, true}) {
        SCOPED_TRACE(shown);
        finishes = 0;
        // No caption this time, which prepare must also accept.
        auto session = prepare(std::nullopt);
        const QString file = session->file();
        ASSERT_TRUE(QFile::exists(file));
        if (shown) session->show({});
        session.reset();
        EXPECT_FALSE(QFile::exists(file));
        EXPECT_EQ(finishes, 0);
        EXPECT_TRUE(QDir(dir.path() + "/share").entryList(QDir::Files).isEmpty());
    }
}

TEST_F(CardShareSessionTest, UnwritableFolderGivesNoSessionAndSaysWhy) {
    // A plain file at <temp>/share makes the session folder impossible to create.
    QFile blocker(dir.path() + "/share");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    EXPECT_FALSE(prepare());
    // One failure line, longer than the 28 characters of the prefix alone, so some reason follows
    // it.
    ASSERT_EQ(logs.matching("win card share file failed: ").size(), 1);
    EXPECT_GT(logs.matching("win card share file failed: ").first().size(), 28);
}

TEST(CardShareSession, AnchorFallsBackNearTheBottomOfTheScreen) {
    struct Case {
        QRectF given;
        std::optional<QRectF> visible;
        QRectF expected;
    };
    // A null rect and one only 0.5 wide both count as unusable and give a 64 by 20 rect centred
    // across the visible area: x = (1440 - 64) / 2 = 688, and y 105 is 80 past the visible area's
    // y of 25. With no visible area the fallback sits at (568, 280). A usable given rect comes
    // back unchanged.
    const Case cases[] = {
        {QRectF(), QRectF(0, 25, 1440, 875), QRectF(688, 105, 64, 20)},
        {QRectF(300, 400, 0.5, 20), QRectF(0, 25, 1440, 875), QRectF(688, 105, 64, 20)},
        {QRectF(), std::nullopt, QRectF(568, 280, 64, 20)},
        {QRectF(300, 400, 64, 20), QRectF(0, 25, 1440, 875), QRectF(300, 400, 64, 20)},
    };
    for (const auto& c : cases) EXPECT_EQ(CardShareSession::anchorRect(c.given, c.visible), c.expected);
}

TEST(CardShareServices, EmailIsAnArgumentListAndTextCarriesTheLinkOnce) {
    const QUrl link("https://example.com/?ref=card-system");
    const CardShareItems quoted{"/run/user/1/Bonk Bell/share/BonkBell-card-A.png", link,
                                QStringLiteral("Sold \"Pro\"; $(rm -rf ~) 🎉"), "Subject `x`"};
    // Each piece is its own argument, so quotes, $( ), backticks and the space in the path pass
    // through untouched; the body is the caption, a newline, then the link.
    EXPECT_EQ(CardShareServices::emailArguments(quoted),
              QStringList({"--utf8", "--subject", "Subject `x`", "--body",
                           "Sold \"Pro\"; $(rm -rf ~) 🎉\nhttps://example.com/?ref=card-system", "--attach",
                           "/run/user/1/Bonk Bell/share/BonkBell-card-A.png"}));
    // A caption that already holds the link text is used alone, so the link is not repeated;
    // without a caption the text is just the link.
    const CardShareItems holdsLink{"f", link, "See https://example.com/?ref=card-system", "s"};
    EXPECT_EQ(CardShareServices::textAndLink(holdsLink), "See https://example.com/?ref=card-system");
    const CardShareItems bare{"f", link, std::nullopt, "s"};
    EXPECT_EQ(CardShareServices::textAndLink(bare), "https://example.com/?ref=card-system");
    QStringList titles;
    for (const auto& s : CardShareServices::desktop()) titles << s.title;
    // The desktop services come in this fixed order, which picker indices depend on.
    EXPECT_EQ(titles, QStringList({"Copy image", "Copy text and link", "E-mail…", "Open image", "Show in folder"}));
}

// The alert on screen, if any.
QMessageBox* shownAlert() {
    // Returns the first visible message box among the top-level windows, so an alert already
    // closed in an earlier case is not found.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
    return nullptr;
}

class DesktopRefusalTest : public testing_support::OwnDisplayTest {};

// A desktop with nothing on PATH to open a file or start a mail, and no file
// manager on the bus: each hand-off of the picker it refuses is told in an
// alert of its own (a note or the money card has no window to hold one) and logged.
TEST_F(DesktopRefusalTest, EachRefusedHandOffIsToldAndLogged) {
    if (parent) return;
    const QTemporaryDir empty, dir;
    // An empty folder as PATH leaves no program to open a file or start a mail, for the rest of
    // this process.
    qputenv("PATH", QFile::encodeName(empty.path()));
    const struct {
        QString title;
        QString sentence;
        QString shot;
    } cases[] = {
        {"Open image", "Couldn't open the image: nothing on this computer opens it.", "refused-open-image.png"},
        {"Show in folder", "Couldn't show the image in its folder: no file manager answered.",
         "refused-show-in-folder.png"},
        {"E-mail…", "Couldn't start an e-mail: no mail program took the image.", "refused-email.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        // A fresh log capture and picker for each case keep each case's refused line and titles
        // apart.
        testing_support::LogCapture logs;
        auto picker = std::make_shared<FakePicker>();
        // Services are left unset here, and the test expects the picker to list each desktop title
        // searched for below.
        CardShareSession::Parts parts;
        parts.picker = picker;
        parts.directory = dir.path() + "/share";
        parts.handOffKeepMs = 0;
        auto session = CardShareSession::prepare(QByteArray("\x89PNG\r\n\x1a\nfake", 12), QStringLiteral("First sale!"),
                                                 "My first sale with Bonk Bell", parts);
        ASSERT_TRUE(session);
        session->show({});
        const auto index = picker->titles.indexOf(c.title);
        ASSERT_GE(index, 0);
        picker->chosen(static_cast<int>(index));
        QMessageBox* alert = nullptr;
        // The alert may appear only after events run, so the test spins the event loop for up to
        // ten seconds until one is visible.
        ASSERT_TRUE(testing_support::spinUntil([&] { return (alert = shownAlert()) != nullptr; }, 10000));
        EXPECT_EQ(alert->text(), c.sentence);
        EXPECT_EQ(alert->windowTitle(), QStringLiteral("Bonk Bell"));
        // By the time the alert is up, the session has finished and removed its file, since no
        // program took it.
        EXPECT_TRUE(session->isFinished());
        EXPECT_FALSE(QFile::exists(session->file())) << "no other program took it";
        EXPECT_EQ(logs.matching("win card share refused"), QStringList{"win card share refused: " + c.title});
        // Waits until the alert is really on screen before grabbing its frame into the artefact
        // folder under the case's file name.
        ASSERT_TRUE(testing_support::spinUntil([&] { return testing_support::screenShows({alert}); }, 10000));
        const QRect frame = alert->frameGeometry();
        alert->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
            .save(testing_support::artefactDir() + QLatin1Char('/') + c.shot);
        alert->close();
        // The alert must be gone before the next case starts, or shownAlert would return it again.
        ASSERT_TRUE(testing_support::spinUntil([] { return shownAlert() == nullptr; }));
    }
}

} // namespace

namespace {

TEST_F(CardShareSessionTest, AKeptSessionLeavesTheListWhenItFinishesAndTheListTakesOpenOnesAlong) {
    QString second;
    {
        CardShareSessionList sessions;
        // Records the list's size at each finish, showing whether the finished session had already
        // left the list when its callback ran.
        QList<std::size_t> leftAtFinish;
        const auto finished = [&] { leftAtFinish << sessions.sessions().size(); };
        // keep takes ownership of the session and returns a plain pointer to it.
        CardShareSession* a = sessions.keep(prepare(), finished);
        a->show(CardShareSession::screenRect(nullptr));
        // The picker is shared, so showing B replaces chosen; A's choice callback is copied first
        // so it can be sent later.
        const auto chooseA = picker->chosen;
        CardShareSession* b = sessions.keep(prepare(), finished);
        b->show({});
        second = b->file();
        ASSERT_EQ(sessions.sessions().size(), 2u);

        const QString first = a->file();
        chooseA(std::nullopt);
        // A size of one means A was taken out of the list before finished ran.
        EXPECT_EQ(leftAtFinish, QList<std::size_t>{1});
        ASSERT_EQ(sessions.sessions().size(), 1u);
        EXPECT_EQ(sessions.sessions().front().get(), b);
        EXPECT_FALSE(QFile::exists(first));
        EXPECT_TRUE(QFile::exists(second));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the finished one goes now
    }
    // The list went with B still open: no file is left.
    EXPECT_FALSE(QFile::exists(second));
}

} // namespace
