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
#include "events/MonkeyEvent.h"
#include "providers/paddle/PaddleWatcher.h"
#include "providers/revenuecat/RevenueCatWatcher.h"
#include "providers/shops/ShopWatcher.h"
#include "settingswindow/PaddleSection.h"
#include "settingswindow/SettingsView.h"
#include "settingswindow/ShopSection.h"
#include "usage/FunnelPing.h"

#include "settingswindow/SettingsFixtures.h"

using namespace settingswindow_test;
using nlohmann::json;
using Reply = FakeHttpServer::Reply;

namespace {

const QString kPaddleKey = QStringLiteral("pdl_sdbx_apikey_01hv8providersections000000");
const QString kRevenueCatKey = QStringLiteral("sk_recognisableSectionKey0001");
const QString kProject = QStringLiteral("proj1a2b3c");

QString probePath(ShopKind kind) { return QLatin1Char('/') + ShopWatcher::listPath(kind); }

// Every single-key watcher over one fake, each with its section.
struct Providers {
    FakeHttpServer server;
    testing_support::TempDefaults defaults;
    testing_support::TempDir inbox;
    std::vector<std::unique_ptr<EnvOverride>> env;
    std::unique_ptr<PaddleWatcher> paddle;
    std::unique_ptr<RevenueCatWatcher> revenueCat;
    std::vector<std::unique_ptr<ShopWatcher>> shops;
    RelativeTimeTicker ticker{Clock::system()};
    std::vector<std::unique_ptr<ConnectionSection>> sections;

    explicit Providers(std::function<void()> onConnected = {}) {
        const QByteArray base = server.url().toString().toUtf8();
        env.push_back(std::make_unique<EnvOverride>("BONK_BELL_RC_BASE", base));
        env.push_back(std::make_unique<EnvOverride>("BONK_BELL_INBOX", inbox.path().toUtf8()));
        for (ShopKind kind : ShopKinds::all)
            env.push_back(std::make_unique<EnvOverride>(ShopKinds::baseVariable(kind), base));
        forget();
        // Quiet, empty listings for the polls that follow a connect.
        server.on("GET", QStringLiteral("/transactions"),
                  Reply::json(200, {{"data", json::array()}, {"meta", {{"pagination", {{"has_more", false}}}}}}));
        server.on("GET", QStringLiteral("/v2/projects"),
                  Reply::json(200, {{"items", json::array({{{"id", kProject.toStdString()}, {"object", "project"}}})}}));
        const QString project = QStringLiteral("/v2/projects/") + kProject;
        server.on("GET", project + QStringLiteral("/metrics/revenue"),
                  Reply::json(200, {{"value", 0}, {"currency", "USD"}}));
        server.on("GET", project + QStringLiteral("/metrics/overview"),
                  Reply::json(200, {{"metrics", json::array({{{"id", "active_subscriptions"}, {"value", 1}}})}}));
        for (ShopKind kind : ShopKinds::all)
            server.on("GET", probePath(kind),
                      Reply::json(200, {{"items", json::array()}, {"data", json::array()}}));

        PaddleWatcher::Options po;
        po.defaults = &defaults.get();
        po.base = server.url();
        po.timeoutMs = 5000;
        po.onConnected = onConnected;
        paddle = std::make_unique<PaddleWatcher>([](const MonkeyEvent&) {}, po);
        RevenueCatWatcher::Options ro;
        ro.defaults = &defaults.get();
        ro.timeoutMs = 5000;
        ro.onConnected = onConnected;
        revenueCat = std::make_unique<RevenueCatWatcher>([](const MonkeyEvent&) {}, ro);
        for (ShopKind kind : ShopKinds::all) {
            ShopWatcher::Options so;
            so.defaults = &defaults.get();
            so.timeoutMs = 5000;
            so.onConnected = onConnected;
            shops.push_back(std::make_unique<ShopWatcher>(kind, [](const MonkeyEvent&) {}, so));
        }
        sections.push_back(std::make_unique<PaddleSection>(*paddle, ticker));
        sections.push_back(std::make_unique<RevenueCatSection>(*revenueCat, ticker));
        for (const auto& shop : shops) sections.push_back(std::make_unique<ShopSection>(*shop, ticker));
        for (const auto& s : sections) {
            s->resize(520, 300);
            s->show();
        }
    }
    ~Providers() {
        sections.clear();
        paddle.reset();
        revenueCat.reset();
        shops.clear();
        forget();
    }
    static void forget() {
        Keychain::remove(PaddleWatcher::keychainAccount);
        Keychain::remove(RevenueCatWatcher::keychainAccount);
        for (ShopKind kind : ShopKinds::all) Keychain::remove(ShopKinds::keychainAccount(kind));
    }
    ShopSection* shop(ShopKind kind) const {
        return static_cast<ShopSection*>(sections[2 + static_cast<std::size_t>(kind)].get());
    }
    RevenueCatSection* rc() const { return static_cast<RevenueCatSection*>(sections[1].get()); }
    static bool settled(const ConnectionSection* s) { return !s->redrawPending() && !s->form()->busy(); }
    QByteArray settingsBytes() const {
        QFile f(defaults.path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

} // namespace

// Every single-key section alike: Return in an empty field sends nothing;
// while a check runs the button reads "Checking…" and nothing submits a
// second one; the provider's refusal is shown as its plain sentence and the
// key stays for correcting.
TEST(ProviderSectionsTest, EmptyBusyAndReturnInEverySingleKeySection) {
    Providers p;
    struct Case {
        int section;
        QString path;
        QString key;
    };
    const Case cases[] = {
        {0, QStringLiteral("/transactions"), kPaddleKey},
        {1, QStringLiteral("/v2/projects"), kRevenueCatKey},
        {2, probePath(ShopKind::polar), QStringLiteral("polar_oat_sectiontoken")},
        {3, probePath(ShopKind::lemon), QStringLiteral("lemon.section.key")},
        {4, probePath(ShopKind::dodo), QStringLiteral("dodo-section-key")},
        {5, probePath(ShopKind::whop), QStringLiteral("whop-section-key")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString() + " section " + std::to_string(c.section));
        ConnectionSection* s = p.sections[static_cast<std::size_t>(c.section)].get();
        KeyForm* form = s->form();
        // A refusal whose words could be markup if shown as rich text.
        Reply refused = Reply::json(401, {{"error", {{"message", "<b>no</b>"}}}, {"message", "<b>no</b>"}});
        refused.hold();
        p.server.on("GET", c.path, refused);
        const auto before = p.server.requestsTo(c.path).size();

        QTest::keyClick(form->field(), Qt::Key_Return);
        EXPECT_FALSE(form->button()->isEnabled());
        EXPECT_EQ(p.server.requestsTo(c.path).size(), before);

        StripeFixture::typeAndReturn(form, c.key);
        ASSERT_TRUE(spinUntil([&] { return p.server.requestsTo(c.path).size() == before + 1; }));
        EXPECT_TRUE(form->busy());
        EXPECT_EQ(form->button()->text(), SectionKit::checking);
        EXPECT_FALSE(form->button()->isEnabled());
        QTest::keyClick(form->field(), Qt::Key_Return);
        if (auto* rc = qobject_cast<RevenueCatSection*>(s)) QTest::keyClick(rc->projectField(), Qt::Key_Return);

        p.server.releaseAll();
        ASSERT_TRUE(spinUntil([&] { return Providers::settled(s) && form->message(); }));
        EXPECT_EQ(p.server.requestsTo(c.path).size(), before + 1);
        EXPECT_EQ(form->key(), c.key);
        EXPECT_EQ(form->messageLabel()->textFormat(), Qt::PlainText);
        EXPECT_TRUE(form->isVisible());
        EXPECT_FALSE(s->connectedRow()->isVisible());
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
    FakeHttpServer ping;
    ping.on("POST", QStringLiteral("/"), Reply::json(200, json::object()));
    EnvOverride endpoint("BONK_BELL_PING_ENDPOINT", ping.url().toString().toUtf8());
    testing_support::TempDefaults usage;
    FunnelPing::arm();
    {
        Providers p(SettingsWiring::providerConnected(usage.get()));
        StripeFixture::typeAndReturn(p.sections[0]->form(), kPaddleKey);
        ASSERT_TRUE(spinUntil([&] { return p.sections[0]->connectedRow()->isVisible(); }));
        StripeFixture::typeAndReturn(p.shop(ShopKind::polar)->form(), QStringLiteral("token-polar"));
        ASSERT_TRUE(spinUntil([&] { return p.shop(ShopKind::polar)->connectedRow()->isVisible(); }));
        ASSERT_TRUE(spinUntil([&] { return ping.requests().size() >= 1; }));
    }
    FunnelPing::disarm();
    int counted = 0;
    for (const auto& r : ping.requests()) counted += r.body.contains("provider_connected");
    EXPECT_EQ(counted, 1);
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

// In the window: Paddle, RevenueCat, then Polar, Lemon Squeezy, Dodo
// Payments and Whop, all before the closing note.
TEST(ProviderSectionsTest, TheWindowPlacesTheSectionsInTheirOrder) {
    Providers p;
    SettingsSources sources;
    sources.paddle = p.paddle.get();
    sources.revenueCat = p.revenueCat.get();
    sources.polar = p.shops[0].get();
    sources.lemon = p.shops[1].get();
    sources.dodo = p.shops[2].get();
    sources.whop = p.shops[3].get();
    SettingsView view(sources, Clock::system());
    view.show();
    ASSERT_EQ(view.shopSections().size(), 4);
    QList<QWidget*> order{view.paddleSection(), view.revenueCatSection()};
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
// from the window that added the connection.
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
}
