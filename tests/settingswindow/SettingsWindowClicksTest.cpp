// The Settings window as the application wires it (the Stripe accounts over a
// fake Stripe on 127.0.0.1, the business directory on disk with its inventory
// of connections, the App Store watcher), on a display of its own and driven
// by real clicks and keys through the X server. Each test runs in a process
// of its own that must end normally with code 0, so a crash in the window is
// the test's failure. The screenshots go to /tmp and the artefact folder for
// a person to look at.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>

#include "app/BusinessWiring.h"
#include "app/ConnectionInventory.h"
#include "app/LegacyImportWiring.h"
#include "app/SettingsWiring.h"
#include "appstore/AppStoreSalesWatcher.h"
#include "businessdirectory/BusinessDirectory.h"
#include "platform/Keychain.h"
#include "settingswindow/AppStoreSection.h"
#include "settingswindow/BusinessProfileEditor.h"
#include "settingswindow/BusinessSettingsSection.h"
#include "settingswindow/SettingsView.h"
#include "settingswindow/SettingsWindowController.h"
#include "support/OwnDisplay.h"

#include "../appstore/AppStoreTestSupport.h"
#include "settingswindow/ProviderFixtures.h"

using namespace settingswindow_test;
using testing_support::TempDir;
using testing_support::xdotool;

namespace {

const QString kKey = QStringLiteral("rk_test_51ClickedWindowKey");

// The window over the parts the application gives it, wired by SettingsWiring.
struct WiredWindow {
    StripeFixture stripe;
    // Paddle, RevenueCat, the shops and the relay, when asked for.
    std::unique_ptr<Providers> providers;
    TempDir files;
    std::unique_ptr<BusinessDirectory> directory;
    std::unique_ptr<AppStoreSalesWatcher> appStore;
    std::unique_ptr<StripeAccountsConnections> stripeConnections;
    std::unique_ptr<DirectoryOwnership> ownership;
    std::unique_ptr<LegacyImportWiring> legacyImport;
    std::unique_ptr<ConnectionInventory> inventory;
    std::unique_ptr<SettingsWiring> wiring;

    explicit WiredWindow(bool everyProvider = false) {
        stripe.section.reset();
        if (everyProvider) {
            providers = std::make_unique<Providers>();
            // Only the window's own sections are wanted.
            providers->sections.clear();
            providers->relaySection.reset();
        }
        stripe.stripe.add(kKey, QStringLiteral("acct_1ClickedShop0001"), QStringLiteral("Clicked Shop"));
        directory = std::make_unique<BusinessDirectory>(
            std::make_unique<FileBusinessProfilesPersistence>(files.file(QStringLiteral("Businesses/profiles-v1.json"))),
            files.file(QStringLiteral("Businesses/Assets")), stripe.defaults.get());
        Keychain::remove(AppStoreSalesWatcher::keychainAccount);
        AppStoreSalesWatcher::Options o;
        o.autostart = false;
        o.defaults = &stripe.defaults.get();
        appStore = std::make_unique<AppStoreSalesWatcher>([](const AppStoreConnect::Summary&) {},
                                                           [] { return std::nullopt; }, o);
        stripeConnections = std::make_unique<StripeAccountsConnections>(*stripe.accounts);
        ownership = std::make_unique<DirectoryOwnership>(*directory);
        // The import of an older build's businesses, over a folder that holds none.
        const EnvOverride personal("BONK_BELL_PERSONAL_DIR", files.file(QStringLiteral("Personal")).toUtf8());
        legacyImport = std::make_unique<LegacyImportWiring>(*directory);
        ConnectionInventory::Parts parts;
        parts.stripe = stripeConnections.get();
        parts.businesses = ownership.get();
        parts.businessImport = legacyImport.get();
        inventory = std::make_unique<ConnectionInventory>(parts, stripe.defaults.get());
        inventory->refreshBusinessInventory();
        SettingsSources sources;
        sources.stripe = stripe.accounts.get();
        sources.appStore = appStore.get();
        sources.businesses = directory.get();
        if (providers) {
            sources.paddle = providers->paddle.get();
            sources.revenueCat = providers->revenueCat.get();
            sources.relay = providers->relay.get();
            for (std::size_t i = 0; i < providers->shops.size(); ++i) sources.shops[i] = providers->shops[i].get();
        }
        wiring = std::make_unique<SettingsWiring>(
            SettingsWiring::Parts{sources, [this] { return inventory.get(); }, nullptr, {}, &stripe.defaults.get()});
        wiring->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window()));
        window()->move(40, 20);
        EXPECT_TRUE(spinUntil([&] { return window()->pos() == QPoint(40, 20); }));
    }
    ~WiredWindow() {
        wiring.reset();
        providers.reset();
        appStore.reset();
        Keychain::remove(AppStoreSalesWatcher::keychainAccount);
    }

    QWidget* window() const { return wiring->controller().window(); }
    // No Stripe check runs and the window's Stripe section shows `cards` accounts.
    bool stripeShows(int cards) const {
        const StripeSection* section = view()->stripeSection();
        return !stripe.accounts->isConnecting() && !section->redrawPending() && section->cards().size() == cards;
    }
    SettingsView* view() const { return wiring->controller().view(); }
    BusinessSettingsSection* businesses() const { return view()->businessSection(); }

    // Scrolls `w` into view and clicks it where a person would: its middle,
    // or for a check box its box.
    void click(QWidget* w) const {
        ASSERT_NE(w, nullptr);
        // Widgets added to a shown window show, and the window lays them out, a turn later.
        ASSERT_TRUE(spinUntil([&] { return w->isVisible(); }));
        ASSERT_TRUE(settled(w));
        const QPoint point = qobject_cast<QCheckBox*>(w) ? QPoint(8, w->height() / 2) : w->rect().center();
        QScrollArea* scroll = view()->scrollArea();
        const QPoint inContent = w->mapTo(scroll->widget(), point);
        scroll->ensureVisible(inContent.x(), inContent.y(), 20, 40);
        ASSERT_TRUE(settled(w));
        const QPoint global = w->mapToGlobal(point);
        QWidget* under = QApplication::widgetAt(global);
        ASSERT_TRUE(under == w || w->isAncestorOf(under)) << "the click would miss";
        ReleaseSeen release;
        under->installEventFilter(&release);
        ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())}));
        ASSERT_TRUE(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
        // The release is handled where the filter sees it; what it queued comes next.
        ASSERT_TRUE(spinUntil([&] { return release.seen; }));
        QCoreApplication::sendPostedEvents();
    }
    // Notes a mouse button's release on the object it watches.
    struct ReleaseSeen : QObject {
        bool seen = false;
        bool eventFilter(QObject*, QEvent* e) override {
            seen = seen || e->type() == QEvent::MouseButtonRelease;
            return false;
        }
    };
    // Whether `w` stays where it is on screen for a while: the window has
    // finished laying out what the last change added.
    static bool settled(const QWidget* w) {
        QRect last;
        int still = 0;
        return spinUntil([&] {
            testing_support::wait(30);
            const QRect now(w->mapToGlobal(QPoint()), w->size());
            still = now == last ? still + 1 : 0;
            last = now;
            return still >= 3;
        });
    }
    // Clicks into `field` and types `text` with the keyboard, then Return.
    void type(QLineEdit* field, const QString& text) const {
        click(field);
        ASSERT_TRUE(spinUntil([&] { return field->hasFocus(); }));
        ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), text}));
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
    }
    // The window as it is on screen, saved for a person to look at.
    void shoot(const QString& name) const {
        ASSERT_TRUE(spinUntil([&] { return testing_support::screenShows({window()}); }, 10000));
        const QRect frame = window()->frameGeometry();
        const QImage shot =
            window()->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
        ASSERT_FALSE(shot.isNull());
        EXPECT_TRUE(shot.save(QStringLiteral("/tmp/") + name));
        EXPECT_TRUE(shot.save(testing_support::artefactDir() + QLatin1Char('/') + name));
    }
};

class SettingsWindowClicksTest : public testing_support::OwnDisplayTest {};

} // namespace

// Stripe connected from the window; a business "B2" added, the Stripe
// connection ticked in its editor but not applied; the account removed, so
// the tick now names a connection that is no longer there; unticking it takes
// the box away while the box is still inside its own click.
TEST_F(SettingsWindowClicksTest, UntickingAConnectionRemovedMeanwhileLeavesTheWindowWorking) {
    if (parent) return;
    WiredWindow w;
    StripeSection* stripe = w.view()->stripeSection();
    w.type(stripe->addForm()->field(), kKey);
    ASSERT_TRUE(spinUntil([&] { return w.stripeShows(1); }));
    const BusinessSource source = BusinessSource::stripe(w.stripe.accounts->watchers().first()->account().id);

    w.type(w.businesses()->newNameField(), QStringLiteral("B2"));
    ASSERT_TRUE(spinUntil([&] {
        const BusinessProfileEditor* editor = w.businesses()->editor();
        return editor && editor->business() && editor->business()->name == QStringLiteral("B2") &&
               editor->toggle(source) && !w.businesses()->redrawPending();
    }));
    BusinessProfileEditor* editor = w.businesses()->editor();
    QCheckBox* box = editor->toggle(source);
    EXPECT_FALSE(box->isChecked());
    w.click(box);
    ASSERT_TRUE(box->isChecked());
    EXPECT_TRUE(editor->applyButton()->isEnabled());

    w.click(stripe->cards().first()->removeButton());
    ASSERT_TRUE(spinUntil([&] {
        const QCheckBox* now = editor->toggle(source);
        return stripe->cards().isEmpty() && now && now->text().contains(QStringLiteral("(unavailable)"));
    }));
    box = editor->toggle(source);
    ASSERT_TRUE(box->isChecked());
    w.shoot(QStringLiteral("settings-editor-unavailable-tick.png"));

    w.click(box);
    ASSERT_TRUE(spinUntil([&] { return editor->toggles().isEmpty(); }));
    EXPECT_TRUE(editor->sourceSelection().isEmpty());
    EXPECT_TRUE(editor->noChoicesNote()->isVisible());
    EXPECT_FALSE(editor->applyButton()->isEnabled());
    w.view()->scrollArea()->ensureWidgetVisible(editor->noChoicesNote());
    w.shoot(QStringLiteral("settings-editor-after-untick.png"));

    // The window still answers: the business is renamed from its editor.
    QTest::keyClicks(editor->nameField(), QStringLiteral(" Shop"));
    w.click(editor->saveNameButton());
    ASSERT_TRUE(spinUntil([&] { return w.directory->document().business(editor->businessID())->name == "B2 Shop"; }));
    w.window()->close();
}

// A whole file's worth of text pasted into the App Store's private-key field
// (2 MB, from another program's clipboard) is refused with a sentence at once;
// the field stays empty and the window goes on answering. A real key pasted
// afterwards is taken.
TEST_F(SettingsWindowClicksTest, TwoMegabytesPastedIntoTheKeyFieldAreRefusedWithASentence) {
    if (parent) return;
    WiredWindow w;
    AppStoreSection* appStore = w.view()->appStoreSection();
    w.click(appStore->setUpButton());
    ASSERT_TRUE(appStore->form()->isVisible());
    w.click(appStore->keyField());
    ASSERT_TRUE(spinUntil([&] { return appStore->keyField()->hasFocus(); }));

    // Another program holds the clipboard, as a text editor would.
    const QByteArray line = "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgPastedByMistake0123\n";
    QByteArray pasted;
    while (pasted.size() < 2 * 1024 * 1024) pasted += line;
    QProcess holder;
    holder.start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                           QStringLiteral("clipboard"), QStringLiteral("-i")});
    ASSERT_TRUE(holder.waitForStarted());
    holder.write(pasted);
    holder.closeWriteChannel();
    ASSERT_TRUE(spinUntil([] { return testing_support::clipboardAs(QStringLiteral("TARGETS")).contains("UTF8_STRING"); }));

    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+v")}));
    ASSERT_TRUE(spinUntil([&] { return appStore->message().has_value(); }));
    EXPECT_EQ(appStore->message(), QStringLiteral("That is longer than a key can be (8 KiB)."));
    EXPECT_EQ(appStore->formMessage()->text(), QStringLiteral("That is longer than a key can be (8 KiB)."));
    EXPECT_TRUE(appStore->formMessage()->isVisible());
    EXPECT_TRUE(appStore->keyField()->text().isEmpty());
    w.view()->scrollArea()->ensureWidgetVisible(appStore->formMessage());
    w.shoot(QStringLiteral("settings-appstore-paste-refused.png"));
    holder.kill();
    holder.waitForFinished();

    // The window answers, and a real key is taken.
    w.type(appStore->issuerField(), appstore_test::kIssuer);
    EXPECT_TRUE(spinUntil([&] { return appStore->issuerField()->text() == appstore_test::kIssuer; }));
    const QString key = QString::fromUtf8(appstore_test::fixture(QStringLiteral("p256-pkcs8.pem")));
    QGuiApplication::clipboard()->setText(key);
    w.click(appStore->keyField());
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+v")}));
    ASSERT_TRUE(spinUntil([&] { return !appStore->keyField()->text().isEmpty(); }));
    EXPECT_EQ(appStore->keyField()->text().size(), key.size());
    w.window()->close();
}

// Every key field of the window holds a key of 8 KiB and refuses one
// character more, pasted, with the sentence in its own form and what it held
// kept.
TEST_F(SettingsWindowClicksTest, EveryKeyFieldRefusesMoreThanItsBound) {
    if (parent) return;
    WiredWindow w(true);
    SettingsView* view = w.view();
    // A Stripe account, for its card's "Replace key" form.
    w.type(view->stripeSection()->addForm()->field(), kKey);
    ASSERT_TRUE(spinUntil([&] { return w.stripeShows(1); }));
    StripeAccountRow* card = view->stripeSection()->cards().first();
    w.click(card->replaceButton());
    QTest::mouseClick(view->stripeSection()->addAccountButton(), Qt::LeftButton);
    w.click(view->appStoreSection()->setUpButton());

    struct Field {
        QLineEdit* field;
        std::function<std::optional<QString>()> message;
    };
    const auto form = [](KeyForm* f) { return Field{f->field(), [f] { return f->message(); }}; };
    std::vector<std::pair<QString, Field>> fields{
        {QStringLiteral("Stripe add"), form(view->stripeSection()->addForm())},
        {QStringLiteral("Stripe replace"), form(card->replaceForm())},
        {QStringLiteral("Paddle"), form(view->paddleSection()->form())},
        {QStringLiteral("RevenueCat"), form(view->revenueCatSection()->form())},
        {QStringLiteral("Shopify webhooks"), form(view->relaySection()->shopifyForm())},
        {QStringLiteral("App Store"),
         Field{view->appStoreSection()->keyField(), [view] { return view->appStoreSection()->message(); }}},
    };
    for (ShopSection* shop : view->shopSections()) fields.push_back({shop->objectName(), form(shop->form())});
    ASSERT_EQ(fields.size(), 10u);

    const QString before = QStringLiteral("typed before");
    for (const auto& [name, c] : fields) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(c.field->isVisible());
        EXPECT_FALSE(c.message());
        c.field->setText(before);
        QGuiApplication::clipboard()->setText(QString(8 * 1024 - before.size() + 1, QLatin1Char('k')));
        QTest::keySequence(c.field, QKeySequence::Paste);
        EXPECT_TRUE(c.field->text() == before) << c.field->text().size() << " characters";
        EXPECT_EQ(c.message(), QStringLiteral("That is longer than a key can be (8 KiB)."));

        c.field->clear();
        QGuiApplication::clipboard()->setText(QString(8 * 1024, QLatin1Char('k')));
        QTest::keySequence(c.field, QKeySequence::Paste);
        EXPECT_EQ(c.field->text().size(), 8 * 1024);
        c.field->clear();
    }
    w.window()->close();
}
