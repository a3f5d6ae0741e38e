// The webhook relay section over the real relay watcher, against a fake relay
// on 127.0.0.1 and the real Secret Service.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QVBoxLayout>

#include "settingswindow/SettingsView.h"
#include "support/OwnDisplay.h"

#include "settingswindow/ProviderFixtures.h"

using namespace settingswindow_test;
using testing_support::LogCapture;

namespace {

QString copyLabel(const CopyRow* row) { return row->findChild<QLabel*>(QStringLiteral("copyLabel"))->text(); }

// A source's health as the relay reports it with its events.
json health(const char* lastEvent, const char* rejected = nullptr, const char* rejectedAt = nullptr) {
    json h = json::object();
    if (lastEvent) h["last_event_at"] = lastEvent;
    if (rejected) h["rejected"] = rejected;
    if (rejectedAt) h["rejected_at"] = rejectedAt;
    return h;
}

int requestsMatching(const FakeHttpServer& server, const QByteArray& method, const QString& path) {
    int n = 0;
    for (const auto& r : server.requests()) n += r.method == method && r.path == path;
    return n;
}

} // namespace

// RevenueCat's setup shows the two rows to paste into RevenueCat; Copy puts
// exactly their values on the clipboard, as another program reads it, the
// Authorization value marked for clipboard managers to skip. That value is
// shown in full and reaches neither the log nor the settings file.
TEST(RelaySectionTest, RevenueCatSetUpShowsWhatToPasteAndCopiesItExactly) {
    // The clipboard belongs to the display: tests beside this one must not write it.
    if (!testing_support::runOnOwnDisplay()) return;
    LogCapture logged;
    Providers p;
    RelaySection* s = p.relaySection.get();
    const RelaySection::Block& rc = s->block(RelaySource::revenuecat);
    EXPECT_TRUE(rc.idle->isVisible());
    EXPECT_FALSE(rc.connected->isVisible());
    EXPECT_FALSE(s->statusLine()->isVisible());
    EXPECT_EQ(s->setUpButton()->text(), QStringLiteral("Set up"));

    QTest::mouseClick(s->setUpButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return p.relayShows(RelaySource::revenuecat); }))
        << s->message().value_or(QString()).toStdString();
    EXPECT_EQ(s->message(), std::nullopt);
    EXPECT_FALSE(rc.idle->isVisible());
    EXPECT_TRUE(s->statusLine()->isVisible());
    const std::optional<QString> auth = Keychain::read(RelayWatcher::revenueCatAuthAccount);
    ASSERT_TRUE(auth);
    EXPECT_TRUE(auth->startsWith(RelayWatcher::revenueCatAuthPrefix));
    EXPECT_EQ(copyLabel(rc.hook), QStringLiteral("Webhook URL"));
    EXPECT_EQ(rc.hook->value(), kRevenueCatHook);
    EXPECT_EQ(copyLabel(rc.auth), QStringLiteral("Authorization header value"));
    EXPECT_EQ(rc.auth->value(), *auth);
    // Unmasked, as plain text, the whole of it in the tooltip; cut in the
    // middle when the row is too narrow, and selectable only while whole.
    QLabel* shown = rc.auth->valueLabel();
    EXPECT_EQ(shown->textFormat(), Qt::PlainText);
    EXPECT_TRUE(shown->toolTip().contains(*auth));
    for (const int width : {900, 400}) {
        s->resize(width, s->height());
        ASSERT_TRUE(spinUntil([&] { return (shown->text() == *auth) == (width == 900); })) << shown->text().toStdString();
        EXPECT_EQ(bool(shown->textInteractionFlags() & Qt::TextSelectableByMouse), width == 900);
    }
    EXPECT_TRUE(shown->text().startsWith(auth->left(4)) && shown->text().contains(QChar(0x2026)));
    EXPECT_EQ(rc.lastWebhook->text(), LastWebhook::waitingText);

    QTest::mouseClick(rc.auth->copyButton(), Qt::LeftButton);
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->text(), *auth);
    EXPECT_EQ(copied->data(CopyRow::passwordManagerHint), QByteArray("secret"));
    EXPECT_EQ(testing_support::clipboardAs(QStringLiteral("UTF8_STRING")), auth->toUtf8());
    EXPECT_TRUE(testing_support::clipboardAs(QStringLiteral("TARGETS")).contains(CopyRow::passwordManagerHint.toUtf8()));
    EXPECT_EQ(testing_support::clipboardAs(CopyRow::passwordManagerHint), QByteArray("secret"));

    // The webhook URL is no secret: plain text alone.
    QTest::mouseClick(rc.hook->copyButton(), Qt::LeftButton);
    EXPECT_EQ(testing_support::clipboardAs(QStringLiteral("UTF8_STRING")), kRevenueCatHook.toUtf8());
    EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasFormat(CopyRow::passwordManagerHint));

    EXPECT_FALSE(logged.messages().join(QLatin1Char('\n')).contains(*auth));
    EXPECT_FALSE(p.settingsBytes().contains(auth->toUtf8()));

    // Disconnect: the set-up row again, the value gone from the keyring.
    QTest::mouseClick(rc.disconnect, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return p.relaySettled() && rc.idle->isVisible(); }));
    EXPECT_EQ(Keychain::read(RelayWatcher::revenueCatAuthAccount), std::nullopt);
    EXPECT_FALSE(s->statusLine()->isVisible());
    EXPECT_EQ(s->message(), std::nullopt);
}

// Shopify: a text that is no signing key is refused and stays for
// correcting; a signing key connects, empties the field and shows the URL to
// add (no Authorization row). The key reaches neither the log nor the settings.
TEST(RelaySectionTest, ShopifyKeepsARefusedKeyAndShowsTheURLOnceConnected) {
    LogCapture logged;
    Providers p;
    RelaySection* s = p.relaySection.get();
    KeyForm* form = s->shopifyForm();
    const RelaySection::Block& shopify = s->block(RelaySource::shopify);
    EXPECT_EQ(form->field()->placeholderText(), QStringLiteral("Webhook signing key"));
    EXPECT_EQ(form->field()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(shopify.auth, nullptr);

    StripeFixture::typeAndReturn(form, QStringLiteral("not a key at all"));
    ASSERT_TRUE(spinUntil([&] { return p.relaySettled() && s->message(); }));
    EXPECT_TRUE(s->message()->startsWith(QStringLiteral("That doesn't look like Shopify's webhook signing key.")));
    EXPECT_EQ(form->key(), QStringLiteral("not a key at all"));
    EXPECT_EQ(p.server.requests().size(), 0);

    form->clearKey();
    QTest::keyClicks(form->field(), kShopifyKey);
    QTest::mouseClick(form->button(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return p.relayShows(RelaySource::shopify); }))
        << s->message().value_or(QString()).toStdString();
    EXPECT_TRUE(form->key().isEmpty());
    EXPECT_EQ(s->message(), std::nullopt);
    EXPECT_FALSE(s->messageLabel()->isVisible());
    EXPECT_EQ(copyLabel(shopify.hook), QStringLiteral("Webhook URL"));
    EXPECT_EQ(shopify.hook->value(), kShopifyHook);
    // RevenueCat is still to set up.
    EXPECT_TRUE(s->block(RelaySource::revenuecat).idle->isVisible());

    EXPECT_FALSE(logged.messages().join(QLatin1Char('\n')).contains(kShopifyKey));
    EXPECT_FALSE(p.settingsBytes().contains(kShopifyKey.toUtf8()));
}

// One setup at a time, of either source: while one runs, "Set up" reads
// "Setting up…" and the Shopify button "Checking…", both disabled, and
// neither Return nor a click starts a second; Disconnect on the source already
// connected removes nothing and shows nothing. When the setup's answer
// arrives, both sources are connected.
TEST(RelaySectionTest, OneSetupAtATimeAcrossBothSources) {
    const struct {
        RelaySource connectedFirst;
        RelaySource held;
    } cases[] = {{RelaySource::shopify, RelaySource::revenuecat}, {RelaySource::revenuecat, RelaySource::shopify}};
    for (const auto& c : cases) {
        SCOPED_TRACE(Relay::rawValue(c.held).toStdString());
        Providers p;
        RelaySection* s = p.relaySection.get();
        KeyForm* form = s->shopifyForm();
        const auto start = [&](RelaySource source) {
            if (source == RelaySource::revenuecat)
                QTest::mouseClick(s->setUpButton(), Qt::LeftButton);
            else
                StripeFixture::typeAndReturn(form, kShopifyKey);
        };
        start(c.connectedFirst);
        ASSERT_TRUE(spinUntil([&] { return p.relayShows(c.connectedFirst); }));

        Reply held = Reply::json(200, {{"ok", true}});
        held.hold();
        p.server.on("PUT", relaySourcePath(c.held), held);
        start(c.held);
        ASSERT_TRUE(spinUntil([&] { return p.server.heldCount() == 1; }));
        EXPECT_TRUE(s->busy());
        EXPECT_EQ(s->setUpButton()->text(), QStringLiteral("Setting up\u2026"));
        EXPECT_FALSE(s->setUpButton()->isEnabled());
        EXPECT_EQ(form->button()->text(), SectionKit::checking);
        EXPECT_FALSE(form->button()->isEnabled());

        // Nothing starts a second setup.
        if (form->isVisible()) {
            QTest::keyClick(form->field(), Qt::Key_Return);
            if (form->key().isEmpty()) StripeFixture::typeAndReturn(form, kShopifyKey);
        }
        s->setUpRevenueCat();
        s->connectShopify();
        // Disconnect of the other source is refused by the watcher while the setup runs.
        QTest::mouseClick(s->block(c.connectedFirst).disconnect, Qt::LeftButton);
        QCoreApplication::processEvents();
        EXPECT_TRUE(p.relay->isConnected(c.connectedFirst));
        EXPECT_TRUE(s->block(c.connectedFirst).connected->isVisible());
        EXPECT_EQ(requestsMatching(p.server, "DELETE", relaySourcePath(c.connectedFirst)), 0);
        EXPECT_EQ(requestsMatching(p.server, "PUT", relaySourcePath(c.held)), 1);
        EXPECT_EQ(s->message(), std::nullopt);

        p.server.releaseAll();
        ASSERT_TRUE(spinUntil([&] { return p.relayShows(c.held); })) << s->message().value_or(QString()).toStdString();
        EXPECT_EQ(s->message(), std::nullopt);
        EXPECT_TRUE(p.relay->isConnected(c.connectedFirst));
        EXPECT_EQ(s->setUpButton()->text(), QStringLiteral("Set up"));
        EXPECT_EQ(requestsMatching(p.server, "PUT", relaySourcePath(c.held)), 1);
    }
}

// The section is only hidden when the window closes: a setup running then
// still lands, and the section shows its answer when the window opens again.
TEST(RelaySectionTest, ASetupFinishesWhileTheWindowIsClosed) {
    Providers p;
    RelaySection* s = p.relaySection.get();
    Reply refused = Reply::json(409, {{"error", "inbox busy"}});
    refused.hold();
    p.server.on("PUT", relaySourcePath(RelaySource::revenuecat), refused);
    QTest::mouseClick(s->setUpButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return p.server.heldCount() == 1; }));
    s->hide();
    p.server.releaseAll();
    ASSERT_TRUE(spinUntil([&] { return !s->busy(); }));
    EXPECT_EQ(s->message(), QStringLiteral("The Bonk Bell relay said: inbox busy"));
    s->show();
    EXPECT_TRUE(s->messageLabel()->isVisible());
    EXPECT_TRUE(s->setUpButton()->isEnabled());
}

// What the relay reports: the age of each source's last webhook, counting on
// the window's shared ticker, or "waiting for the first webhook…" in orange;
// a source's warning in orange and its webhook URL, both as plain text.
TEST(RelaySectionTest, LastWebhookWarningsAndURLsFromTheRelay) {
    Providers p;
    const QString markupHook = QStringLiteral("https://relay.example/h/<i>sh</i>?a=1&b=2");
    p.server.on("POST", QStringLiteral("/v1/inboxes"),
                Reply::json(200, {{"inbox", "ibx_w1"},
                                  {"key", "relay-inbox-key-window-0001"},
                                  {"hooks", {{"revenuecat", kRevenueCatHook.toStdString()},
                                             {"shopify", markupHook.toStdString()}}}}));
    p.relaySources = {{"revenuecat", health("2024-06-10T10:00:00Z", "<b>Wrong</b> authorization header",
                                            "2024-06-10T10:01:00Z")},
                      {"shopify", health(nullptr)}};
    RelaySection* s = p.relaySection.get();
    StripeFixture::typeAndReturn(s->shopifyForm(), kShopifyKey);
    ASSERT_TRUE(spinUntil([&] { return p.relayShows(RelaySource::shopify); }));
    QTest::mouseClick(s->setUpButton(), Qt::LeftButton);
    const RelaySection::Block& rc = s->block(RelaySource::revenuecat);
    const RelaySection::Block& shopify = s->block(RelaySource::shopify);
    ASSERT_TRUE(spinUntil([&] { return p.relayShows(RelaySource::revenuecat) && rc.warning->isVisible(); }));

    EXPECT_EQ(rc.lastWebhook->text(), QStringLiteral("last webhook 5 min ago"));
    EXPECT_TRUE(rc.lastWebhook->ageLabel()->isVisible());
    EXPECT_FALSE(rc.lastWebhook->waitingLabel()->isVisible());
    EXPECT_EQ(rc.warningText->text(), QStringLiteral("<b>Wrong</b> authorization header"));
    EXPECT_EQ(rc.warningText->textFormat(), Qt::PlainText);
    EXPECT_EQ(rc.warningText->palette().color(QPalette::WindowText), SectionKit::warningColor());
    EXPECT_EQ(shopify.lastWebhook->text(), LastWebhook::waitingText);
    EXPECT_EQ(shopify.lastWebhook->waitingLabel()->palette().color(QPalette::WindowText),
              SectionKit::warningColor());
    EXPECT_FALSE(shopify.warning->isVisible());
    QLabel* hook = shopify.hook->valueLabel();
    EXPECT_EQ(hook->text(), markupHook);
    EXPECT_EQ(hook->textFormat(), Qt::PlainText);
    EXPECT_TRUE(hook->toolTip().contains(QStringLiteral("&lt;i&gt;sh&lt;/i&gt;?a=1&amp;b=2")))
        << hook->toolTip().toStdString();
    // The age is one of the shared ticker's labels, and it counts up with the clock.
    EXPECT_TRUE(p.ticker.timer().isActive());
    p.clock.advance(3600);
    p.ticker.tick();
    EXPECT_EQ(rc.lastWebhook->text(), QStringLiteral("last webhook 1 hr ago"));

    // The window's own relay section reads the same on the window's ticker.
    SettingsSources sources;
    sources.relay = p.relay.get();
    SettingsView view(sources, p.clock);
    view.show();
    ASSERT_NE(view.relaySection(), nullptr);
    const int before = view.ticker().watchedCount();
    EXPECT_EQ(view.relaySection()->block(RelaySource::revenuecat).lastWebhook->text(),
              QStringLiteral("last webhook 1 hr ago"));
    EXPECT_GE(before, 1);
    view.hide();
    EXPECT_EQ(view.ticker().watchedCount(), 0);
}

// A relay connection made in the window counts "provider_connected" once per
// installation: the fake ping endpoint sees it once over both sources.
TEST(RelaySectionTest, ASetupInTheWindowCountsOncePerInstallation) {
    EXPECT_EQ(providerConnectedPings([](Providers& p) {
                  QTest::mouseClick(p.relaySection->setUpButton(), Qt::LeftButton);
                  ASSERT_TRUE(spinUntil([&] { return p.relayShows(RelaySource::revenuecat); }));
                  StripeFixture::typeAndReturn(p.relaySection->shopifyForm(), kShopifyKey);
                  ASSERT_TRUE(spinUntil([&] { return p.relayShows(RelaySource::shopify); }));
              }),
              1);
}

// For a person to look at: the section not connected with a refusal under
// it, and connected with a last webhook, a warning and a waiting source.
TEST(RelaySectionTest, Screenshot) {
    {
        Providers p;
        StripeFixture::typeAndReturn(p.relaySection->shopifyForm(), QStringLiteral("short"));
        ASSERT_TRUE(spinUntil([&] { return p.relaySettled() && p.relaySection->message(); }));
        p.relaySection->resize(516, p.relaySection->sizeHint().height());
        EXPECT_TRUE(p.relaySection->grab().save(testing_support::artefactDir() +
                                                QStringLiteral("/settings-relay-not-connected.png")));
    }
    Providers p;
    p.relaySources = {{"revenuecat", health("2024-06-10T10:00:00Z", "RevenueCat's last webhook had the wrong "
                                            "Authorization header. Paste the value below again.",
                                            "2024-06-10T10:01:00Z")},
                      {"shopify", health(nullptr)}};
    QTest::mouseClick(p.relaySection->setUpButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return p.relayShows(RelaySource::revenuecat); }));
    StripeFixture::typeAndReturn(p.relaySection->shopifyForm(), kShopifyKey);
    ASSERT_TRUE(spinUntil([&] {
        return p.relayShows(RelaySource::shopify) && p.relaySection->block(RelaySource::revenuecat).warning->isVisible();
    }));
    p.relaySection->resize(516, p.relaySection->sizeHint().height());
    EXPECT_TRUE(p.relaySection->grab().save(testing_support::artefactDir() +
                                            QStringLiteral("/settings-relay-connected.png")));
}
