// The Paddle, RevenueCat and shop sections over the real watchers, against one
// fake provider on 127.0.0.1 and the real Secret Service.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "app/SettingsWiring.h"
#include "base/JsonText.h"
#include "base/KeyText.h"
#include "events/MonkeyEvent.h"
#include "providers/paddle/PaddleWatcher.h"
#include "providers/revenuecat/RevenueCatWatcher.h"
#include "providers/shops/ShopWatcher.h"
#include "settingswindow/PaddleSection.h"
#include "settingswindow/SettingsView.h"
#include "settingswindow/ShopSection.h"
#include "support/KeyCharacters.h"
#include "usage/FunnelPing.h"

#include "settingswindow/ProviderFixtures.h"

using namespace settingswindow_test;
using testing_support::KeyCharacter;
using testing_support::keyBlanks;
using testing_support::KeyRefusal;
using testing_support::keyRefusals;


// Every single-key section alike: while a check runs the button reads
// "Checking…" and nothing submits a second one; the provider's refusal is
// shown as its plain sentence and the key stays for correcting. Return in an
// empty field sends nothing, except in the relay's Shopify form, where the
// watcher answers an empty key itself without asking the relay.
TEST(ProviderSectionsTest, EmptyBusyAndReturnInEverySingleKeySection) {
    Providers p;
    // A refusal whose words could be markup if shown as rich text.
    const Reply refused = Reply::json(401, {{"error", {{"message", "<b>no</b>"}}}, {"message", "<b>no</b>"}});
    struct Case {
        QString name;
        KeyForm* form;
        QString path;
        QString key;
        Reply refusal;
        // The section's busy flag, its message and its message line.
        std::function<bool()> busy;
        std::function<std::optional<QString>()> message;
        QLabel* messageLabel;
        QWidget* connected;
        bool emptyReturnAnswers = false;
    };
    std::vector<Case> cases;
    const QString paths[] = {QStringLiteral("/transactions"),       QStringLiteral("/v2/projects"),
                             probePath(ShopKind::polar),            probePath(ShopKind::lemon),
                             probePath(ShopKind::dodo),             probePath(ShopKind::whop)};
    const QString keys[] = {kPaddleKey,
                            kRevenueCatKey,
                            QStringLiteral("polar_oat_sectiontoken"),
                            QStringLiteral("lemon.section.key"),
                            QStringLiteral("dodo-section-key"),
                            QStringLiteral("whop-section-key")};
    for (std::size_t i = 0; i < p.sections.size(); ++i) {
        ConnectionSection* s = p.sections[i].get();
        KeyForm* form = s->form();
        cases.push_back({s->objectName() + QString::number(i), form, paths[i], keys[i], refused,
                         [form] { return form->busy(); }, [form] { return form->message(); },
                         form->messageLabel(), s->connectedRow()});
    }
    RelaySection* relay = p.relaySection.get();
    cases.push_back({QStringLiteral("relay"), relay->shopifyForm(), relaySourcePath(RelaySource::shopify),
                     kShopifyKey, Reply::json(403, {{"error", "<b>no</b>"}}), [relay] { return relay->busy(); },
                     [relay] { return relay->message(); }, relay->messageLabel(),
                     relay->block(RelaySource::shopify).connected, true});

    for (Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        KeyForm* form = c.form;
        c.refusal.hold();
        p.server.on("GET", c.path, c.refusal);
        p.server.on("PUT", c.path, c.refusal);
        const auto before = p.server.requestsTo(c.path).size();

        QTest::keyClick(form->field(), Qt::Key_Return);
        EXPECT_FALSE(form->button()->isEnabled());
        EXPECT_EQ(p.server.requestsTo(c.path).size(), before);
        EXPECT_FALSE(c.busy());
        if (c.emptyReturnAnswers) {
            EXPECT_EQ(c.message().value_or(QString()),
                      QStringLiteral("That doesn't look like Shopify's webhook signing key. It's the long code shown "
                                     "under Settings \u2192 Notifications \u2192 Webhooks in your Shopify admin."));
            EXPECT_TRUE(c.messageLabel->isVisible());
        } else {
            EXPECT_EQ(c.message(), std::nullopt);
        }

        StripeFixture::typeAndReturn(form, c.key);
        ASSERT_TRUE(spinUntil([&] { return p.server.requestsTo(c.path).size() == before + 1; }));
        EXPECT_TRUE(c.busy());
        EXPECT_EQ(c.message(), std::nullopt);
        EXPECT_EQ(form->button()->text(), SectionKit::checking);
        EXPECT_FALSE(form->button()->isEnabled());
        QTest::keyClick(form->field(), Qt::Key_Return);
        if (auto* rc = qobject_cast<RevenueCatSection*>(c.connected->parentWidget()))
            QTest::keyClick(rc->projectField(), Qt::Key_Return);

        p.server.releaseAll();
        ASSERT_TRUE(spinUntil([&] { return !c.busy() && c.message(); }));
        EXPECT_EQ(p.server.requestsTo(c.path).size(), before + 1);
        EXPECT_EQ(form->key(), c.key);
        EXPECT_EQ(c.messageLabel->textFormat(), Qt::PlainText);
        EXPECT_EQ(c.messageLabel->text(), *c.message());
        EXPECT_TRUE(form->isVisible());
        EXPECT_FALSE(c.connected->isVisible());
        form->clearKey();
    }
    // No key reached the settings file.
    const QByteArray stored = p.settingsBytes();
    for (const Case& c : cases) EXPECT_FALSE(stored.contains(c.key.toUtf8())) << c.key.toStdString();
}

// RevenueCat: Return in the project field connects like the button; a success
// empties both fields and names the project the watcher stored.
TEST(ProviderSectionsTest, RevenueCatConnectsFromTheProjectFieldAndEmptiesBoth) {
    Providers p;
    RevenueCatSection* s = p.rc();
    QTest::keyClicks(s->projectField(), kProject);
    QTest::keyClick(s->projectField(), Qt::Key_Return);
    EXPECT_EQ(p.server.requests().size(), 0);
    QTest::keyClicks(s->form()->field(), kRevenueCatKey);
    QTest::keyClick(s->projectField(), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return Providers::settled(s) && s->connectedRow()->isVisible(); }))
        << s->form()->message().value_or(QString()).toStdString();
    EXPECT_TRUE(s->form()->key().isEmpty());
    EXPECT_TRUE(s->projectField()->text().isEmpty());
    EXPECT_EQ(s->connectedNote()->text(),
              QStringLiteral("Project ") + kProject + QStringLiteral(". Slaps when today's revenue goes up."));
    EXPECT_FALSE(s->badge()->isVisible());
}

// The shops: Lemon Squeezy has no tick box and no badge; Dodo with the box
// ticked shows "TEST MODE", Polar and Whop "SANDBOX"; the box stays ticked
// through connect and disconnect; the Whop label names the sandbox host.
TEST(ProviderSectionsTest, ShopTickBoxesAndBadges) {
    testing_support::LogCapture logged;
    Providers p;
    EXPECT_EQ(p.shop(ShopKind::lemon)->testHostBox(), nullptr);
    EXPECT_EQ(p.shop(ShopKind::polar)->form()->field()->placeholderText(), QStringLiteral("Paste the access token"));
    EXPECT_EQ(p.shop(ShopKind::whop)->testHostBox()->text(),
              QStringLiteral("This key is from the Whop sandbox (sandbox-api.whop.com)"));
    const struct {
        ShopKind kind;
        QString badge;
    } cases[] = {{ShopKind::polar, QStringLiteral("SANDBOX")},
                 {ShopKind::lemon, QString()},
                 {ShopKind::dodo, QStringLiteral("TEST MODE")},
                 {ShopKind::whop, QStringLiteral("SANDBOX")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(ShopKinds::rawValue(c.kind).toStdString());
        ShopSection* s = p.shop(c.kind);
        if (s->testHostBox()) s->testHostBox()->setChecked(true);
        StripeFixture::typeAndReturn(s->form(), QStringLiteral("token-") + ShopKinds::rawValue(c.kind));
        ASSERT_TRUE(spinUntil([&] { return Providers::settled(s) && s->connectedRow()->isVisible(); }))
            << s->form()->message().value_or(QString()).toStdString();
        EXPECT_TRUE(s->form()->key().isEmpty());
        EXPECT_EQ(s->badge()->isVisible(), !c.badge.isEmpty());
        if (!c.badge.isEmpty()) {
            EXPECT_EQ(s->badge()->text(), c.badge);
        }
        QTest::mouseClick(s->disconnectButton(), Qt::LeftButton);
        EXPECT_TRUE(s->form()->isVisible());
        EXPECT_FALSE(s->badge()->isVisible());
        if (s->testHostBox()) {
            EXPECT_TRUE(s->testHostBox()->isChecked());
        }
    }
    // A stored key reaches neither the log nor the settings file.
    const QString log = logged.messages().join(QLatin1Char('\n'));
    EXPECT_TRUE(log.contains(QStringLiteral("dodo: connected (test host)"))) << log.toStdString();
    for (ShopKind kind : ShopKinds::all) {
        const QString token = QStringLiteral("token-") + ShopKinds::rawValue(kind);
        EXPECT_FALSE(log.contains(token)) << token.toStdString();
        EXPECT_FALSE(p.settingsBytes().contains(token.toUtf8())) << token.toStdString();
    }
}

// "Send a test Whop slap", with no Whop key stored: one event file in the
// inbox, which decodes as a demonstration.
TEST(ProviderSectionsTest, WhopTestSlapDropsOneDemoEventIntoTheInbox) {
    Providers p;
    QPushButton* button = p.shop(ShopKind::whop)->whopTestButton();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(p.shop(ShopKind::polar)->whopTestButton(), nullptr);
    EXPECT_TRUE(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
    const QStringList files = QDir(p.inbox.path()).entryList({QStringLiteral("*.json")}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    QFile file(p.inbox.file(files.first()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto parsed = JsonText::parse(file.readAll());
    ASSERT_TRUE(parsed);
    const auto event = MonkeyEvent::fromJson(*parsed);
    ASSERT_TRUE(event);
    EXPECT_TRUE(event->isDemo());
}

// A connection made in the window counts "provider_connected" once per
// installation: the fake ping endpoint sees it once over two connects.
TEST(ProviderSectionsTest, AWindowConnectCountsOncePerInstallation) {
    EXPECT_EQ(providerConnectedPings([](Providers& p) {
                  StripeFixture::typeAndReturn(p.sections[0]->form(), kPaddleKey);
                  ASSERT_TRUE(spinUntil([&] { return p.sections[0]->connectedRow()->isVisible(); }));
                  StripeFixture::typeAndReturn(p.shop(ShopKind::polar)->form(), QStringLiteral("token-polar"));
                  ASSERT_TRUE(spinUntil([&] { return p.shop(ShopKind::polar)->connectedRow()->isVisible(); }));
              }),
              1);
}

// Whop's connected sentence names the account when Whop gave one, as plain
// text; without a name the sentence stands alone.
TEST(ProviderSectionsTest, WhopConnectedSentenceNamesTheAccount) {
    const QString sentence =
        QStringLiteral("Paid payments slap, including new subscribers and renewals. Only payments after connecting.");
    for (const bool named : {true, false}) {
        SCOPED_TRACE(named);
        Providers p;
        if (named)
            p.server.on("GET", QStringLiteral("/accounts"),
                        Reply::json(200, {{"data", json::array({{{"id", "biz_1"},
                                                                  {"title", "<i>Banana</i> Co"},
                                                                  {"parent_account", nullptr}}})}}));
        ShopSection* s = p.shop(ShopKind::whop);
        StripeFixture::typeAndReturn(s->form(), QStringLiteral("whop-key"));
        ASSERT_TRUE(spinUntil([&] { return Providers::settled(s) && s->connectedRow()->isVisible(); }));
        EXPECT_EQ(s->connectedNote()->textFormat(), Qt::PlainText);
        EXPECT_EQ(s->connectedNote()->text(),
                  named ? QStringLiteral("Connected to <i>Banana</i> Co. ") + sentence : sentence);
        EXPECT_TRUE(s->whopTestButton()->isVisible());
    }
}

// For a person to look at: the six sections, Paddle and Dodo connected on
// their test hosts, RevenueCat with a refusal under its form.
TEST(ProviderSectionsTest, Screenshot) {
    QWidget column;
    auto* layout = new QVBoxLayout(&column);
    Providers p;
    p.server.on("GET", QStringLiteral("/v2/projects"), Reply::json(401, {{"message", "Invalid API key."}}));
    p.shop(ShopKind::dodo)->testHostBox()->setChecked(true);
    StripeFixture::typeAndReturn(p.sections[0]->form(), kPaddleKey);
    StripeFixture::typeAndReturn(p.rc()->form(), kRevenueCatKey);
    StripeFixture::typeAndReturn(p.shop(ShopKind::dodo)->form(), QStringLiteral("dodo-key"));
    ASSERT_TRUE(spinUntil([&] {
        return p.sections[0]->connectedRow()->isVisible() && p.shop(ShopKind::dodo)->connectedRow()->isVisible() &&
               p.rc()->form()->message();
    }));
    for (const auto& s : p.sections) layout->addWidget(s.get());
    column.setFixedWidth(516);
    column.show();
    ASSERT_TRUE(spinUntil([&] {
        return std::all_of(p.sections.begin(), p.sections.end(), [](const auto& s) { return !s->redrawPending(); });
    }));
    EXPECT_TRUE(column.grab().save(testing_support::artefactDir() + QStringLiteral("/settings-provider-sections.png")));
    // The column owns nothing it did not make.
    for (const auto& s : p.sections) s->setParent(nullptr);
}

// In the window: Paddle, RevenueCat, the webhook relay, then Polar, Lemon
// Squeezy, Dodo Payments and Whop, all before the closing note.
TEST(ProviderSectionsTest, TheWindowPlacesTheSectionsInTheirOrder) {
    Providers p;
    SettingsSources sources;
    sources.paddle = p.paddle.get();
    sources.revenueCat = p.revenueCat.get();
    sources.relay = p.relay.get();
    for (std::size_t i = 0; i < p.shops.size(); ++i) sources.shops[i] = p.shops[i].get();
    SettingsView view(sources, Clock::system());
    view.show();
    ASSERT_EQ(view.shopSections().size(), 4);
    QList<QWidget*> order{view.paddleSection(), view.revenueCatSection(), view.relaySection()};
    for (ShopSection* s : view.shopSections()) order << s;
    order << view.findChild<QLabel*>(QStringLiteral("closingNote"));
    for (qsizetype i = 0; i + 1 < order.size(); ++i) {
        ASSERT_NE(order[i], nullptr);
        EXPECT_LT(order[i]->mapTo(&view, QPoint()).y(), order[i + 1]->mapTo(&view, QPoint()).y()) << i;
    }
    for (qsizetype i = 0; i < 4; ++i) EXPECT_EQ(view.shopSections()[i]->kind(), ShopKinds::all[i]);
    // For a person to look at: the whole column, every form open.
    EXPECT_TRUE(view.scrollArea()->widget()->grab().save(testing_support::artefactDir() +
                                                         QStringLiteral("/settings-window-connections.png")));
}

// Every single-key watcher calls its onConnected option once for each connect
// from the window that added the connection; the relay once for its first
// source, not again for the second.
TEST(ProviderSectionsTest, EveryWatcherReportsAConnectionItAdded) {
    int connected = 0;
    Providers p([&connected] { ++connected; });
    const QString keys[] = {kPaddleKey,           kRevenueCatKey,      QStringLiteral("token-polar"),
                            QStringLiteral("token-lemon"), QStringLiteral("token-dodo"), QStringLiteral("token-whop")};
    for (std::size_t i = 0; i < p.sections.size(); ++i) {
        SCOPED_TRACE(i);
        ConnectionSection* s = p.sections[i].get();
        StripeFixture::typeAndReturn(s->form(), keys[i]);
        ASSERT_TRUE(spinUntil([&] { return Providers::settled(s) && s->connectedRow()->isVisible(); }))
            << s->form()->message().value_or(QString()).toStdString();
        EXPECT_EQ(connected, static_cast<int>(i) + 1);
    }
    StripeFixture::typeAndReturn(p.relaySection->shopifyForm(), kShopifyKey);
    ASSERT_TRUE(spinUntil([&] { return p.relayShows(RelaySource::shopify); }));
    EXPECT_EQ(connected, 7);
    QTest::mouseClick(p.relaySection->setUpButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return p.relayShows(RelaySource::revenuecat); }));
    EXPECT_EQ(connected, 7);
}

// A key copied with a line break inside (a wrapped copy), or with a tab, NUL
// or another control character inside (a copy that took more than the key), is
// refused in every provider's form before anything is sent, with a sentence
// that says what is wrong with it rather than blaming the network. Each of the
// seven line breaks counts; around the key each (and a tab) is the provider's
// to trim, and the key is sent.
TEST(ProviderSectionsTest, AKeyWithALineBreakOrControlCharacterInsideIsRefusedInEveryForm) {
    Providers p;
    StripeFixture stripe;
    struct Form {
        QString name;
        KeyForm* form;
        QString key; // the halves of a key the character is put between
        std::function<std::optional<QString>()> message;
    };
    const auto formMessage = [](KeyForm* f) { return [f] { return f->message(); }; };
    std::vector<Form> forms{{QStringLiteral("Stripe"), stripe.form(), QStringLiteral("rk_live_51Wrapped|Key0001"),
                             formMessage(stripe.form())}};
    const QString keys[] = {QStringLiteral("pdl_sdbx_apikey_01hv8|providerwrapped0000"),
                            QStringLiteral("sk_recognisable|WrappedKey0001"),
                            QStringLiteral("polar_oat_wrapped|token"),
                            QStringLiteral("lemon.wrapped|key"),
                            QStringLiteral("dodo-wrapped|key"),
                            QStringLiteral("whop-wrapped|key")};
    for (std::size_t i = 0; i < p.sections.size(); ++i) {
        KeyForm* form = p.sections[i]->form();
        forms.push_back({p.sections[i]->objectName(), form, keys[i], formMessage(form)});
    }
    RelaySection* relay = p.relaySection.get();
    forms.push_back({QStringLiteral("Shopify"), relay->shopifyForm(),
                     QStringLiteral("shpss_recognisableSection|SigningKey01"), [relay] { return relay->message(); }});
    const std::vector<KeyRefusal> refusals = keyRefusals();

    for (const KeyRefusal& r : refusals) {
        for (const Form& f : forms) {
            SCOPED_TRACE(f.name.toStdString() + " " + r.inside.name);
            const QString key = QString(f.key).replace(QLatin1Char('|'), r.inside.c);
            f.form->field()->setText(key);
            ASSERT_EQ(f.form->key(), key);
            QTest::mouseClick(f.form->button(), Qt::LeftButton);
            ASSERT_TRUE(spinUntil([&] { return f.message().has_value() && !f.form->busy(); }));
            EXPECT_EQ(f.message(), r.sentence);
            EXPECT_EQ(f.form->key(), key) << "kept for correcting";
            f.form->clearKey();
        }
    }
    // A NUL is no blank to trim: at the key's end it is in the key.
    stripe.form()->field()->setText(QStringLiteral("rk_live_51Ending0001") + QChar(0));
    QTest::mouseClick(stripe.form()->button(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return stripe.form()->message().has_value() && stripe.settled(); }));
    EXPECT_EQ(stripe.form()->message(), KeyText::controlInside);
    EXPECT_TRUE(p.server.requests().isEmpty());
    EXPECT_EQ(stripe.stripe.accountChecks(), 0);

    // Around the key, a line break or a tab is the provider's to trim: the key is sent trimmed.
    int sent = 0;
    for (const KeyCharacter& around : keyBlanks()) {
        SCOPED_TRACE(around.name);
        const QString key = QStringLiteral("rk_live_51Surrounded%1").arg(++sent, 4, 10, QLatin1Char('0'));
        stripe.form()->field()->setText(around.c + key + around.c);
        QTest::mouseClick(stripe.form()->button(), Qt::LeftButton);
        ASSERT_TRUE(spinUntil([&] { return stripe.stripe.accountChecks() == sent && stripe.settled(); }));
        EXPECT_EQ(stripe.stripe.server.requestsTo(QStringLiteral("/v1/account")).last().header("authorization"),
                  "Bearer " + key.toUtf8());
        EXPECT_NE(stripe.form()->message(), KeyText::lineBreakInside);
        EXPECT_NE(stripe.form()->message(), KeyText::controlInside);
    }
}
