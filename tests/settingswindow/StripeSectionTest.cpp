// The Stripe section against a fake Stripe on 127.0.0.1 and the real Secret
// Service: adding, refusing, cancelling, replacing and removing accounts, the
// one-check-at-a-time rule across every form, and the cards surviving a
// reload of the manager (as a key added from the command line causes).
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>

#include "base/Paths.h"
#include "platform/Defaults.h"
#include "support/LogCapture.h"
#include "support/ManualSleeper.h"

#include "settingswindow/SettingsFixtures.h"

using namespace settingswindow_test;
using testing_support::LogCapture;

namespace {

const QString kTestKey = QStringLiteral("rk_test_51SettingsSectionKey0001");
const QString kLiveKey = QStringLiteral("rk_live_51SettingsSectionKey0002");
const QString kTestAccount = QStringLiteral("acct_1TestShop00AAAA");
const QString kLiveAccount = QStringLiteral("acct_1LiveShop00BBBB");

// Neither the settings file nor any log line ever holds the key.
void expectKeyNowhere(const StripeFixture& f, const LogCapture& log, const QString& key) {
    EXPECT_FALSE(f.settingsBytes().contains(key.toUtf8()));
    QFile file(Paths::log());
    if (file.open(QIODevice::ReadOnly)) {
        EXPECT_FALSE(file.readAll().contains(key.toUtf8()));
    }
    for (const QString& line : log.messages()) EXPECT_FALSE(line.contains(key)) << line.toStdString();
}

} // namespace

TEST(StripeSectionTest, ATestKeyAndReturnGiveAWatchingTestCard) {
    LogCapture log;
    StripeFixture f;
    f.stripe.add(kTestKey, kTestAccount, QStringLiteral("Test Shop"));
    // No account yet: the form shows at once, without "Cancel".
    EXPECT_TRUE(f.section->addBlock()->isVisible());
    EXPECT_FALSE(f.section->cancelButton()->isVisible());
    EXPECT_FALSE(f.form()->button()->isEnabled());

    StripeFixture::typeAndReturn(f.form(), kTestKey);
    ASSERT_TRUE(f.waitForCards(1));
    StripeAccountRow* card = f.section->cards().first();
    EXPECT_EQ(card->nameLabel()->text(), QStringLiteral("Test Shop"));
    EXPECT_EQ(card->maskedIDLabel()->text(), QStringLiteral("acct_\u2026") + kTestAccount.right(6));
    EXPECT_TRUE(card->badge()->isVisible());
    EXPECT_EQ(card->badge()->text(), QStringLiteral("TEST MODE"));
    EXPECT_EQ(card->sentenceLabel()->text(), QStringLiteral("Test sales are excluded from live revenue."));
    ASSERT_TRUE(spinUntil([&] { return card->statusLine()->text().startsWith(QStringLiteral("Watching")); }));
    // The field is emptied and the form closes once an account exists.
    EXPECT_TRUE(f.form()->key().isEmpty());
    EXPECT_EQ(f.form()->message(), std::nullopt);
    EXPECT_FALSE(f.section->addBlock()->isVisible());
    expectKeyNowhere(f, log, kTestKey);
}

TEST(StripeSectionTest, ARefusedKeyStaysInTheFieldWithTheSentenceInRed) {
    LogCapture log;
    StripeFixture f;
    StripeFixture::typeAndReturn(f.form(), kTestKey);
    ASSERT_TRUE(spinUntil([&] { return f.settled() && f.form()->message(); }));
    EXPECT_EQ(*f.form()->message(), QStringLiteral("Stripe rejected this key. Check that it is still active."));
    EXPECT_TRUE(f.form()->messageLabel()->isVisible());
    EXPECT_EQ(f.form()->messageLabel()->palette().color(QPalette::WindowText), SectionKit::problemColor());
    EXPECT_EQ(f.form()->key(), kTestKey);
    EXPECT_TRUE(f.section->cards().isEmpty());
    // The next attempt clears the sentence at once.
    f.stripe.fallback.hold();
    QTest::keyClick(f.form()->field(), Qt::Key_Return);
    EXPECT_EQ(f.form()->message(), std::nullopt);
    EXPECT_FALSE(f.form()->messageLabel()->isVisible());
    ASSERT_TRUE(f.stripe.server.waitForRequests(2));
    f.stripe.server.releaseAll();
    ASSERT_TRUE(spinUntil([&] { return f.settled() && f.form()->message(); }));
    expectKeyNowhere(f, log, kTestKey);
}

// "Cancel" aborts the request in flight: the answer comes while the fake
// Stripe still holds its reply.
TEST(StripeSectionTest, CancelDuringASlowCheckSaysConnectionCancelled) {
    StripeFixture f;
    f.stripe.add(kTestKey, kTestAccount, QStringLiteral("Test Shop"));
    f.stripe.accounts[kTestKey.toUtf8()].hold();
    // The header's "Add account" works with no account too, and adds "Cancel".
    QTest::mouseClick(f.section->addAccountButton(), Qt::LeftButton);
    ASSERT_TRUE(f.section->cancelButton()->isVisible());
    StripeFixture::typeAndReturn(f.form(), kTestKey);
    ASSERT_TRUE(f.stripe.server.waitForRequests(1));
    ASSERT_TRUE(spinUntil([&] { return f.form()->button()->text() == QStringLiteral("Checking\u2026"); }));
    EXPECT_FALSE(f.form()->button()->isEnabled());
    // Return while checking does nothing.
    QTest::keyClick(f.form()->field(), Qt::Key_Return);

    QTest::mouseClick(f.section->cancelButton(), Qt::LeftButton);
    EXPECT_TRUE(f.form()->key().isEmpty());
    ASSERT_TRUE(spinUntil([&] { return f.settled() && f.form()->message(); }));
    EXPECT_EQ(*f.form()->message(), QStringLiteral("Connection cancelled."));
    EXPECT_EQ(f.stripe.server.heldCount(), 1);
    EXPECT_EQ(f.stripe.accountChecks(), 1);
    // No account: the form, with its sentence, stays in view.
    EXPECT_TRUE(f.section->addBlock()->isVisible());
    EXPECT_TRUE(f.form()->messageLabel()->isVisible());
    EXPECT_FALSE(f.section->cancelButton()->isVisible());
    EXPECT_TRUE(f.section->cards().isEmpty());
    f.stripe.server.releaseAll();
}

TEST(StripeSectionTest, ASecondAccountIsAddedAndTheFirstRemoved) {
    StripeFixture f;
    f.stripe.add(kLiveKey, kLiveAccount, QStringLiteral("Live Shop"));
    f.stripe.add(kTestKey, kTestAccount, QStringLiteral("Test Shop"));
    StripeFixture::typeAndReturn(f.form(), kLiveKey);
    ASSERT_TRUE(f.waitForCards(1));
    EXPECT_FALSE(f.section->cards().first()->badge()->isVisible());
    EXPECT_EQ(f.section->cards().first()->sentenceLabel()->text(),
              QStringLiteral("New sales and renewals from this account get a slap."));

    QTest::mouseClick(f.section->addAccountButton(), Qt::LeftButton);
    ASSERT_TRUE(f.section->addBlock()->isVisible());
    StripeFixture::typeAndReturn(f.form(), kTestKey);
    ASSERT_TRUE(f.waitForCards(2));
    EXPECT_FALSE(f.section->adding());
    const QString first = f.section->cards().at(0)->id();
    const QString keychainAccount = f.section->cards().at(0)->watcher()->account().keychainAccount();
    EXPECT_EQ(f.section->cards().at(1)->nameLabel()->text(), QStringLiteral("Test Shop"));

    // "Remove" asks nothing; the card goes with the account and its key.
    QTest::mouseClick(f.section->cards().at(0)->removeButton(), Qt::LeftButton);
    ASSERT_TRUE(f.waitForCards(1));
    EXPECT_NE(f.section->cards().first()->id(), first);
    EXPECT_EQ(Keychain::read(keychainAccount), std::nullopt);
    EXPECT_EQ(StripeAccounts::savedAccounts(f.defaults.get()).size(), 1);
}

// While one check runs, every button that could start another is disabled
// and the open forms read "Checking…"; "Cancel" and "Remove" stay enabled.
// Removing another card ends the running check, which says so in its card.
TEST(StripeSectionTest, OneCheckAtATimeAcrossEveryStripeForm) {
    StripeFixture f;
    f.stripe.add(kLiveKey, kLiveAccount, QStringLiteral("Live Shop"));
    f.stripe.add(kTestKey, kTestAccount, QStringLiteral("Test Shop"));
    StripeFixture::typeAndReturn(f.form(), kLiveKey);
    ASSERT_TRUE(f.waitForCards(1));
    QTest::mouseClick(f.section->addAccountButton(), Qt::LeftButton);
    StripeFixture::typeAndReturn(f.form(), kTestKey);
    ASSERT_TRUE(f.waitForCards(2));

    StripeAccountRow* replacing = f.section->cards().at(0);
    StripeAccountRow* other = f.section->cards().at(1);
    QTest::mouseClick(replacing->replaceButton(), Qt::LeftButton);
    ASSERT_TRUE(replacing->replaceForm()->isVisible());
    // Return in a card's field does nothing: only "Save key" replaces.
    QTest::keyClicks(replacing->replaceForm()->field(), kLiveKey);
    const int checks = f.stripe.accountChecks();
    QTest::keyClick(replacing->replaceForm()->field(), Qt::Key_Return);
    testing_support::spinUntil([] { return false; }, 100);
    EXPECT_EQ(f.stripe.accountChecks(), checks);
    EXPECT_FALSE(f.accounts->isConnecting());

    QTest::mouseClick(other->replaceButton(), Qt::LeftButton);
    f.stripe.accounts[kLiveKey.toUtf8()].hold();
    QTest::mouseClick(replacing->replaceForm()->button(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return f.stripe.accountChecks() == checks + 1; }));
    ASSERT_TRUE(spinUntil([&] { return !f.section->redrawPending() && f.accounts->isConnecting(); }));

    struct Case {
        const char* what;
        QPushButton* button;
        bool enabled;
        QString title;
    };
    const QString checking = QStringLiteral("Checking\u2026");
    const Case cases[] = {
        {"Add account", f.section->addAccountButton(), false, QStringLiteral("Add account")},
        {"Connect account", f.form()->button(), false, checking},
        {"Replace key (checking card)", replacing->replaceButton(), false, QStringLiteral("Replace key")},
        {"Replace key (other card)", other->replaceButton(), false, QStringLiteral("Replace key")},
        {"Save key (checking card)", replacing->replaceForm()->button(), false, checking},
        {"Save key (other open form)", other->replaceForm()->button(), false, checking},
        {"Cancel (checking card)", replacing->cancelButton(), true, QStringLiteral("Cancel")},
        {"Remove (checking card)", replacing->removeButton(), true, QStringLiteral("Remove")},
        {"Remove (other card)", other->removeButton(), true, QStringLiteral("Remove")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.button->isEnabled(), c.enabled) << c.what;
        EXPECT_EQ(c.button->text(), c.title) << c.what;
    }

    QTest::mouseClick(other->removeButton(), Qt::LeftButton);
    ASSERT_TRUE(f.waitForCards(1));
    EXPECT_EQ(f.section->cards().first(), replacing);
    ASSERT_TRUE(spinUntil([&] { return replacing->replaceForm()->message().has_value(); }));
    EXPECT_EQ(*replacing->replaceForm()->message(), QStringLiteral("Connection cancelled."));
    EXPECT_TRUE(replacing->replacing());
    EXPECT_EQ(replacing->replaceForm()->key(), kLiveKey);
    f.stripe.server.releaseAll();
}

// The manager deletes its watchers on every reload: a card is keyed by its
// account's id, keeps its open form and reads the new watcher.
TEST(StripeSectionTest, ACardSurvivesAReloadOfItsWatcher) {
    StripeFixture f;
    f.stripe.add(kTestKey, kTestAccount, QStringLiteral("Test Shop"));
    StripeFixture::typeAndReturn(f.form(), kTestKey);
    ASSERT_TRUE(f.waitForCards(1));
    StripeAccountRow* card = f.section->cards().first();
    QTest::mouseClick(card->replaceButton(), Qt::LeftButton);
    QTest::keyClicks(card->replaceForm()->field(), QStringLiteral("rk_test_half"));
    QPointer<StripeWatcher> before = card->watcher();

    f.accounts->reload();
    ASSERT_TRUE(spinUntil([&] { return card->watcher() != before.data() && f.settled(); }));
    // The old watcher is really gone before the card is drawn again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(before.isNull());
    f.section->scheduleRedraw();
    ASSERT_TRUE(f.waitForCards(1));
    EXPECT_EQ(f.section->cards().first(), card);
    ASSERT_NE(card->watcher(), nullptr);
    EXPECT_TRUE(card->replacing());
    EXPECT_EQ(card->replaceForm()->key(), QStringLiteral("rk_test_half"));
    EXPECT_EQ(card->nameLabel()->text(), QStringLiteral("Test Shop"));
    ASSERT_TRUE(spinUntil([&] { return card->statusLine()->text().startsWith(QStringLiteral("Watching")); }));
}

// Names come from Stripe: markup in one shows as the characters it is made of.
TEST(StripeSectionTest, OutsideTextShowsLiterally) {
    StripeFixture f;
    const QString name = QStringLiteral("<img src=\"file:///etc/passwd\"> <b>Bold</b> & Co");
    f.stripe.add(kTestKey, kTestAccount, name);
    StripeFixture::typeAndReturn(f.form(), kTestKey);
    ASSERT_TRUE(f.waitForCards(1));
    StripeAccountRow* card = f.section->cards().first();
    EXPECT_EQ(card->nameLabel()->text(), name);
    for (const QLabel* label : f.section->findChildren<QLabel*>()) {
        if (label->objectName() == QLatin1String("explanation")) continue; // our own text, with its emphasis
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
    card->watcher()->setIdentityProblem(QStringLiteral("Couldn't verify this account's identity. <i>Stripe</i> said no."));
    ASSERT_TRUE(spinUntil([&] { return card->problemLabel()->isVisible(); }));
    EXPECT_EQ(card->problemLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(card->problemLabel()->palette().color(QPalette::WindowText), SectionKit::problemColor());
}

// The key link is encoded once: the page's own address, never "%2520".
TEST(StripeSectionTest, TheKeyLinkOpensStripesCreateKeyPage) {
    StripeFixture f;
    const QList<QPushButton*> links = f.section->findChildren<QPushButton*>();
    QPushButton* link = nullptr;
    for (QPushButton* b : links)
        if (b->text() == QStringLiteral("Create a restricted key in Stripe \u2197")) link = b;
    ASSERT_NE(link, nullptr);
    const QString address = link->property("url").toUrl().toString(QUrl::FullyEncoded);
    EXPECT_EQ(address, QStringLiteral("https://dashboard.stripe.com/apikeys/create?name=Bonk%20Bell"
                                      "&permissions%5B%5D=rak_charge_read&permissions%5B%5D=rak_invoice_read"
                                      "&permissions%5B%5D=rak_subscription_read"));
    EXPECT_EQ(f.form()->field()->placeholderText(), QStringLiteral("rk_live_\u2026 or rk_test_\u2026"));
    EXPECT_EQ(f.form()->field()->echoMode(), QLineEdit::Password);
}

// A section that goes while its check is suspended is not touched when the
// answer comes.
TEST(StripeSectionTest, ASectionGoneDuringACheckIsLeftAlone) {
    StripeFixture f;
    f.stripe.add(kTestKey, kTestAccount, QStringLiteral("Test Shop"));
    f.stripe.accounts[kTestKey.toUtf8()].hold();
    StripeFixture::typeAndReturn(f.form(), kTestKey);
    ASSERT_TRUE(f.stripe.server.waitForRequests(1));
    f.section.reset();
    f.stripe.server.releaseAll();
    ASSERT_TRUE(spinUntil([&] { return !f.accounts->isConnecting() && f.accounts->watchers().size() == 1; }));
}

// A key added with "--add-stripe" while the window is open: the application
// reloads its accounts on the reload notice, and the card appears.
TEST(StripeSectionTest, AKeyAddedFromTheCommandLineShowsItsCard) {
    testing_support::TempDir home;
    const QString settingsFile = QDir(home.file("config/Bonk Bell")).filePath(QStringLiteral("com.bonkbell.mac.json"));
    FakeStripe stripe;
    stripe.add(kTestKey, kTestAccount, QStringLiteral("Test Shop"));
    stripe.add(kLiveKey, kLiveAccount, QStringLiteral("Live Shop"));
    Defaults defaults(settingsFile);
    StripeAccounts::Options o;
    o.defaults = &defaults;
    o.request = StripeWatcher::httpRequest(stripe.server.url(), 5000);
    StripeAccounts accounts([](const MonkeyEvent&) {}, o);
    RelativeTimeTicker ticker(Clock::system());
    StripeSection section(accounts, ticker);
    section.show();
    StripeFixture::typeAndReturn(section.addForm(), kLiveKey);
    ASSERT_TRUE(spinUntil([&] { return !accounts.isConnecting() && section.cards().size() == 1; }));
    StripeAccountRow* first = section.cards().first();

    QProcess cli;
    QProcessEnvironment env = testing_support::homeEnvironment(home);
    env.insert("BONK_BELL_STRIPE_BASE", stripe.server.url().toString());
    cli.setProcessEnvironment(env);
    cli.start(QStringLiteral(BONKBELL_APP_BINARY), {QStringLiteral("--add-stripe")});
    ASSERT_TRUE(cli.waitForStarted());
    cli.write((kTestKey + QLatin1Char('\n')).toUtf8());
    cli.closeWriteChannel();
    // The fake Stripe answers from this process: keep its loop turning.
    ASSERT_TRUE(spinUntil([&] { return cli.state() == QProcess::NotRunning; }, 30000));
    ASSERT_EQ(cli.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardOutput().toStdString();

    // What the application does on the reload notice.
    defaults.sync();
    accounts.reload();
    ASSERT_TRUE(spinUntil([&] { return !section.redrawPending() && section.cards().size() == 2; }));
    EXPECT_EQ(section.cards().first(), first);
    EXPECT_EQ(section.cards().at(1)->nameLabel()->text(), QStringLiteral("Test Shop"));
    EXPECT_TRUE(section.cards().at(1)->badge()->isVisible());
    for (const StripeAccount& a : StripeAccounts::savedAccounts(defaults)) accounts.remove(a.id);
}

// With no Secret Service answering, nothing is stored anywhere: the section
// says what is wrong and shows no card. Run in a child process whose bus
// leads nowhere, as libsecret keeps its connection for a process's life.
TEST(StripeSectionTest, WithoutASecretServiceNothingIsStored) {
    if (!qEnvironmentVariableIsSet("BONKBELL_NO_KEYRING_CHILD")) {
        testing_support::TempDir dir;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("BONKBELL_NO_KEYRING_CHILD", "1");
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.file("no-bus"));
        env.insert("BONK_BELL_LOG", dir.file("child.log"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=StripeSectionTest.WithoutASecretServiceNothingIsStored")});
        ASSERT_TRUE(child.waitForFinished(60000));
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
        QFile log(dir.file("child.log"));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        EXPECT_FALSE(log.readAll().contains(kTestKey.toUtf8()));
        return;
    }
    LogCapture log;
    StripeFixture f;
    f.stripe.add(kTestKey, kTestAccount, QStringLiteral("Test Shop"));
    StripeFixture::typeAndReturn(f.form(), kTestKey);
    ASSERT_TRUE(spinUntil([&] { return f.settled() && f.form()->message(); }));
    EXPECT_EQ(*f.form()->message(),
              QStringLiteral("Couldn't save the key to your keychain. The current connection was kept."));
    EXPECT_TRUE(f.section->cards().isEmpty());
    EXPECT_TRUE(StripeAccounts::savedAccounts(f.defaults.get()).isEmpty());
    expectKeyNowhere(f, log, kTestKey);
}

// A closed window draws nothing on the watchers' polls, and is current again
// as soon as it shows.
TEST(StripeSectionTest, AHiddenSectionCatchesUpWhenShown) {
    StripeFixture f;
    f.stripe.add(kTestKey, kTestAccount, QStringLiteral("Test Shop"));
    f.section->hide();
    EXPECT_EQ(testing_support::runTask(f.accounts->add(kTestKey)), std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return f.settled(); }));
    EXPECT_TRUE(f.section->cards().isEmpty());
    f.section->show();
    ASSERT_EQ(f.section->cards().size(), 1);
    EXPECT_EQ(f.section->cards().first()->nameLabel()->text(), QStringLiteral("Test Shop"));
    EXPECT_FALSE(f.section->addBlock()->isVisible());
}

// A launch with a key in the keyring and Stripe out of reach: the card says
// it is checking while the first polls fail, never "Not connected", and shows
// the watcher's problem from the third failure on.
TEST(StripeSectionTest, AStoredKeyThatCannotBeCheckedYetReadsCheckingNotNotConnected) {
    StripeFixture f;
    f.stripe.add(kTestKey, kTestAccount, QStringLiteral("Test Shop"));
    StripeFixture::typeAndReturn(f.form(), kTestKey);
    ASSERT_TRUE(f.waitForCards(1));

    // The next launch, with nothing answering where Stripe was.
    QUrl unreachable;
    {
        FakeHttpServer gone;
        unreachable = gone.url();
    }
    testing_support::ManualSleeper sleeper;
    StripeAccounts::Options o;
    o.defaults = &f.defaults.get();
    o.request = StripeWatcher::httpRequest(unreachable, 5000);
    o.sleeper = &sleeper;
    StripeAccounts relaunched([](const MonkeyEvent&) {}, o);
    StripeSection section(relaunched, f.ticker);
    section.resize(520, 300);
    section.show();
    ASSERT_TRUE(spinUntil([&] { return !section.redrawPending() && section.cards().size() == 1; }));
    StripeAccountRow* card = section.cards().first();
    ASSERT_TRUE(card->watcher()->isConnected()) << "the key came from the keyring";

    for (int failures = 1; failures <= 3; ++failures) {
        SCOPED_TRACE(failures);
        if (failures > 1) sleeper.wake();
        ASSERT_TRUE(spinUntil([&] { return sleeper.pauses().size() == failures && !section.redrawPending(); }));
        QCoreApplication::processEvents();
        if (failures < 3) {
            EXPECT_EQ(card->watcher()->state(), WatchState::off()) << "the watcher has no word yet";
            EXPECT_EQ(card->statusLine()->text(), QStringLiteral("Checking\u2026"));
            if (failures == 1) section.grab().save(QStringLiteral("/tmp/stripe-card-unreachable-first-failure.png"));
        } else {
            EXPECT_TRUE(card->watcher()->state().isProblem());
            EXPECT_EQ(card->statusLine()->text(), card->watcher()->state().message);
        }
    }
    section.grab().save(QStringLiteral("/tmp/stripe-card-unreachable-third-failure.png"));
}
