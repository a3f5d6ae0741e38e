// The section of a one-key connection, over the real Paddle watcher against a
// fake Paddle on 127.0.0.1 and the real Secret Service.
#include <gtest/gtest.h>

#include "platform/Keychain.h"
#include "providers/paddle/PaddleWatcher.h"
#include "settingswindow/ConnectionSection.h"

#include "settingswindow/SettingsFixtures.h"

using namespace settingswindow_test;

namespace {

// Connecting with this key succeeds against the fake server and leaves the watcher in test mode,
// which the first test sees as the visible SANDBOX badge.
const QString kSandboxKey = QStringLiteral("pdl_sdbx_apikey_01hv8settingssection0000000");

// Members are built in declaration order, so the server and defaults exist before the watcher's
// options point at them, and the ticker exists before the section that takes it.
struct PaddleFixture {
    FakeHttpServer server;
    testing_support::TempDefaults defaults;
    std::unique_ptr<PaddleWatcher> paddle;
    RelativeTimeTicker ticker{Clock::system()};
    std::unique_ptr<ConnectionSection> section;

    PaddleFixture() {
        // Removes any key an earlier run left in the keyring, so the section starts out not
        // connected.
        Keychain::remove(PaddleWatcher::keychainAccount);
        // Every transactions poll after a connect gets one empty page with has_more false, so
        // there is nothing to announce and no further page to fetch.
        server.on("GET", "/transactions",
                  FakeHttpServer::Reply::json(200, {{"data", nlohmann::json::array()},
                                                    {"meta", {{"pagination", {{"has_more", false}}}}}}));
        PaddleWatcher::Options o;
        o.defaults = &defaults.get();
        o.base = server.url();
        o.timeoutMs = 5000;
        // The event sink drops every event; these tests look only at the section.
        paddle = std::make_unique<PaddleWatcher>([](const MonkeyEvent&) {}, o);
        // The lambdas capture this raw pointer, so they stay valid only while the watcher lives;
        // the destructor keeps that by resetting the section first.
        PaddleWatcher* p = paddle.get();
        ConnectionSection::Texts texts;
        texts.title = QStringLiteral("Paddle");
        texts.badge = SectionKit::sandboxBadge;
        texts.connected = QStringLiteral("Completed transactions get a slap.");
        texts.form.explanation = QStringLiteral("Create an API key with **Transactions: Read**.");
        texts.form.placeholder = QStringLiteral("pdl_live_apikey_\u2026");
        texts.form.links = {{QStringLiteral("Create a key in Paddle \u2197"), QUrl(PaddleWatcher::createKeyURL)}};
        ConnectionSection::Operations ops;
        // The section reaches the watcher only through these four callbacks: whether a key is
        // stored, whether it is a test key, connect with a key taken by value and moved on, and
        // disconnect.
        ops.keyStored = [p] { return p->isConnected(); };
        ops.testMode = [p] { return p->isTestMode(); };
        ops.connect = [p](QString key) { return p->connect(std::move(key)); };
        ops.disconnect = [p] { p->disconnect(); };
        section = std::make_unique<ConnectionSection>(*paddle, texts, ops, ticker);
        section->show();
    }
    // The section goes before the watcher its operations point into, and the keyring entry is
    // removed last so that a key saved by one test cannot reach the next.
    ~PaddleFixture() {
        section.reset();
        paddle.reset();
        Keychain::remove(PaddleWatcher::keychainAccount);
    }
    // True once no redraw is queued and the form has no connect in flight; tests spin on this
    // before they read widget state.
    bool settled() const { return !section->redrawPending() && !section->form()->busy(); }
};

} // namespace

TEST(ConnectionSectionTest, ConnectsShowsTheConnectedRowAndDisconnects) {
    PaddleFixture f;
    KeyForm* form = f.section->form();
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(f.section->connectedRow()->isVisible());
    EXPECT_FALSE(f.section->badge()->isVisible());
    EXPECT_EQ(f.section->statusLine()->text(), QStringLiteral("Not connected"));
    // The explanation's emphasis is bold, its asterisks gone.
    EXPECT_EQ(form->findChild<QLabel*>(QStringLiteral("explanation"))->text(),
              QStringLiteral("Create an API key with <b>Transactions: Read</b>."));

    // Return in an empty field does nothing; a key of spaces is the watcher's to answer.
    QTest::keyClick(form->field(), Qt::Key_Return);
    // No request reached the server, so the empty Return was dropped before the watcher was asked.
    EXPECT_EQ(f.server.requests().size(), 0);
    StripeFixture::typeAndReturn(form, QStringLiteral("   "));
    // The spaces do go to the watcher, which answers with a message naming the sandbox prefix; the
    // field keeps the text.
    ASSERT_TRUE(spinUntil([&] { return f.settled() && form->message(); }));
    EXPECT_TRUE(form->message()->contains(PaddleWatcher::sandboxPrefix)) << form->message()->toStdString();
    EXPECT_EQ(form->key(), QStringLiteral("   "));

    // Empties the field so that the key typed next does not follow the spaces.
    form->clearKey();
    StripeFixture::typeAndReturn(form, kSandboxKey);
    // A successful connect hides the form, clears its key and message, and shows the connected row
    // and the badge.
    ASSERT_TRUE(spinUntil([&] { return f.settled() && f.section->connectedRow()->isVisible(); }));
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(form->key().isEmpty());
    EXPECT_EQ(form->message(), std::nullopt);
    EXPECT_TRUE(f.section->badge()->isVisible());
    EXPECT_EQ(f.section->badge()->text(), QStringLiteral("SANDBOX"));
    // The status line is awaited on its own rather than read at once.
    ASSERT_TRUE(spinUntil([&] { return f.section->statusLine()->text().startsWith(QStringLiteral("Watching")); }));

    // Disconnect: the form at once, no question, the badge gone with the key.
    QTest::mouseClick(f.section->disconnectButton(), Qt::LeftButton);
    // These hold straight after the click with no event spinning, so disconnecting updates the
    // form and the badge and removes the stored key synchronously.
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(f.section->badge()->isVisible());
    EXPECT_EQ(Keychain::read(PaddleWatcher::keychainAccount), std::nullopt);
    // Only the status text waits for the queued redraw.
    ASSERT_TRUE(spinUntil([&] { return !f.section->redrawPending(); }));
    EXPECT_EQ(f.section->statusLine()->text(), QStringLiteral("Not connected"));
}

// A key stored elsewhere (the command line, then the reload notice) flips the
// section without anything done in it.
TEST(ConnectionSectionTest, AKeyStoredElsewhereFlipsTheSection) {
    PaddleFixture f;
    // The key goes into the keyring directly; reload makes the watcher read it, and the section
    // follows through its redraw with no input.
    ASSERT_TRUE(Keychain::save(kSandboxKey, PaddleWatcher::keychainAccount));
    f.paddle->reload();
    ASSERT_TRUE(spinUntil([&] { return !f.section->redrawPending() && f.section->connectedRow()->isVisible(); }));
    EXPECT_FALSE(f.section->form()->isVisible());
    EXPECT_TRUE(f.section->badge()->isVisible());
}
