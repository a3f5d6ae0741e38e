// The Settings window on a display of its own: one window, reused; its
// layout top to bottom; the notice on every close; the test button. The
// screenshots go to the artefact folder for a person to look at.
#include <gtest/gtest.h>

#include <QBackingStore>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>

#include "base/Paths.h"
#include "platform/Dialogs.h"
#include "businessdirectory/BusinessDirectory.h"
#include "settings/Settings.h"
#include "settingswindow/CelebrationsSection.h"
#include "settingswindow/QuietNotesSection.h"
#include "settingswindow/UsageCountsSection.h"
#include "settingswindow/WinCardSection.h"
#include "settingswindow/SettingsView.h"
#include "settingswindow/SettingsWindowController.h"
#include "wincards/WinCardBrandStorage.h"
#include "support/NoLogoBrand.h"
#include "support/OwnDisplay.h"

#include "settingswindow/SettingsFixtures.h"

using namespace settingswindow_test;

namespace {

// What the screen shows of a widget.
QImage onScreen(const QWidget* widget) {
    const QPoint at = widget->mapToGlobal(QPoint(0, 0));
    return widget->screen()->grabWindow(0, at.x(), at.y(), widget->width(), widget->height()).toImage();
}

void shoot(QWidget* window, const QString& name) {
    QScreen* screen = window->screen();
    const QRect frame = window->frameGeometry();
    const QImage shot = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
    ASSERT_FALSE(shot.isNull());
    ASSERT_TRUE(shot.save(testing_support::artefactDir() + QLatin1Char('/') + name));
}

// The Stripe section and the win-card section drawing its cards with `preview`.
SettingsSources withWinCards(StripeFixture& f, Settings& settings, WinCardBrandSource::PreviewMaker preview) {
    SettingsSources sources;
    sources.stripe = f.accounts.get();
    sources.settings = &settings;
    sources.winCardSection = [preview](Settings& s, QWidget* parent) {
        return new WinCardSection(s, testing_support::noLogoBrand(preview), {}, parent);
    };
    return sources;
}

class SettingsWindowTest : public testing_support::OwnDisplayTest {};

} // namespace

TEST(SettingsViewTest, TheScrollHeightFollowsTheScreen) {
    const std::pair<std::optional<int>, int> cases[] = {
        {600, 520}, {900, 720}, {800, 720}, {700, 620}, {std::nullopt, 720}};
    for (const auto& [visible, height] : cases) EXPECT_EQ(SettingsView::scrollHeight(visible), height);
}

TEST_F(SettingsWindowTest, OneWindowWithItsSectionsAndANoticeOnEveryClose) {
    if (parent) return;
    StripeFixture f;
    f.section.reset();
    f.stripe.add(QStringLiteral("rk_test_51WindowKey"), QStringLiteral("acct_1WindowShop0001"),
                 QStringLiteral("Window Shop"));
    int tests = 0;
    int prepared = 0;
    SettingsSources sources;
    sources.stripe = f.accounts.get();
    sources.onTest = [&tests] { ++tests; };
    SettingsWindowController::Options options;
    options.prepareWindow = [&prepared](QWidget*) { ++prepared; };
    SettingsWindowController controller(sources, options);
    int notices = 0;
    QObject::connect(&controller, &SettingsWindowController::settingsWindowWillClose, [&notices] { ++notices; });
    EXPECT_EQ(controller.window(), nullptr);

    controller.show();
    QWidget* window = controller.window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(spinUntil([&] { return window->isVisible() && window->isActiveWindow(); }));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Bonk Bell"));
    SettingsView* view = controller.view();
    EXPECT_EQ(view->scrollArea()->width(), 560);
    EXPECT_EQ(view->scrollArea()->height(), 720);
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("title"))->text(), QStringLiteral("Connect your sales"));
    // No account: the add form shows, without "Cancel".
    StripeSection* stripe = view->stripeSection();
    ASSERT_NE(stripe, nullptr);
    EXPECT_TRUE(stripe->addBlock()->isVisible());
    EXPECT_FALSE(stripe->cancelButton()->isVisible());
    EXPECT_EQ(view->testButton()->text(), QStringLiteral("Send a test slap"));
    EXPECT_EQ(view->privacyLink()->text(), QStringLiteral("Privacy Policy"));
    // Top to bottom: header, Stripe, the closing note, the test button, the link.
    const int stripeY = stripe->mapTo(view, QPoint()).y();
    const int noteY = view->findChild<QLabel*>(QStringLiteral("closingNote"))->mapTo(view, QPoint()).y();
    EXPECT_LT(view->findChild<QLabel*>(QStringLiteral("intro"))->mapTo(view, QPoint()).y(), stripeY);
    EXPECT_LT(stripeY, noteY);
    EXPECT_LT(noteY, view->testButton()->mapTo(view, QPoint()).y());
    EXPECT_LT(view->testButton()->mapTo(view, QPoint()).y(), view->privacyLink()->mapTo(view, QPoint()).y());
    ASSERT_TRUE(spinUntil([&] { return testing_support::screenShows({window}); }, 10000));
    shoot(window, QStringLiteral("settings-window.png"));

    // The test button calls the action once per press; the window stays.
    QTest::mouseClick(view->testButton(), Qt::LeftButton);
    QTest::mouseClick(view->testButton(), Qt::LeftButton);
    EXPECT_EQ(tests, 2);
    EXPECT_TRUE(window->isVisible());

    // An account: its card, watching.
    StripeFixture::typeAndReturn(stripe->addForm(), QStringLiteral("rk_test_51WindowKey"));
    ASSERT_TRUE(spinUntil([&] { return stripe->cards().size() == 1 && !stripe->redrawPending(); }));
    ASSERT_TRUE(spinUntil(
        [&] { return stripe->cards().first()->statusLine()->text().startsWith(QStringLiteral("Watching")); }));
    // A second account whose name runs to Stripe's 100 characters wraps inside its card.
    const QString longName = QStringLiteral("The Very Long Named Company of Handmade Pixel Monkeys, Bells and "
                                            "Other Small Things Ltd");
    f.stripe.add(QStringLiteral("rk_live_51WindowKey"), QStringLiteral("acct_1WindowShop0002"), longName);
    QTest::mouseClick(stripe->addAccountButton(), Qt::LeftButton);
    StripeFixture::typeAndReturn(stripe->addForm(), QStringLiteral("rk_live_51WindowKey"));
    ASSERT_TRUE(spinUntil([&] { return stripe->cards().size() == 2 && !stripe->redrawPending(); }));
    ASSERT_TRUE(testing_support::settleLayout(window));
    for (const StripeAccountRow* card : stripe->cards())
        EXPECT_LE(card->mapTo(view->scrollArea()->viewport(), QPoint(card->width(), 0)).x(),
                  view->scrollArea()->viewport()->width());
    EXPECT_EQ(stripe->cards().at(1)->nameLabel()->text(), longName);

    QTest::mouseClick(stripe->addAccountButton(), Qt::LeftButton);
    QTest::keyClicks(stripe->addForm()->field(), QStringLiteral("sk_live_wrong"));
    QTest::keyClick(stripe->addForm()->field(), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return stripe->addForm()->message().has_value() && !stripe->redrawPending(); }));
    ASSERT_TRUE(spinUntil([&] { return testing_support::screenShows({window}); }, 10000));
    shoot(window, QStringLiteral("settings-window-account.png"));

    // Closing posts the notice once; a second show() brings back the same
    // window where the user left it.
    window->move(40, 30);
    ASSERT_TRUE(spinUntil([&] { return window->pos() == QPoint(40, 30); }));
    window->close();
    EXPECT_EQ(notices, 1);
    EXPECT_FALSE(window->isVisible());
    controller.show();
    ASSERT_TRUE(spinUntil([&] { return window->isVisible(); }));
    EXPECT_EQ(controller.window(), window);
    EXPECT_EQ(controller.view(), view);
    EXPECT_EQ(window->pos(), QPoint(40, 30));
    EXPECT_EQ(stripe->cards().size(), 2);
    window->close();
    EXPECT_EQ(notices, 2);
    EXPECT_EQ(prepared, 1);
}

// The win-card section and the general ones stand after Stripe and before the
// closing note, in their order; the window's close notice reaches the
// win-card section, which closes its open logo chooser.
TEST_F(SettingsWindowTest, TheWinCardAndGeneralSectionsStandInOrderAndHearTheClose) {
    if (parent) return;
    StripeFixture f;
    f.section.reset();
    Settings settings(f.defaults.get());
    const auto yellowCard = [](const WinCardSpec&, const std::optional<WinCardBrand>&) {
        QImage card(1200, 675, QImage::Format_RGB32);
        card.fill(QColor(0xff, 0xd8, 0x4d));
        return std::optional(card);
    };
    SettingsWindowController controller(withWinCards(f, settings, yellowCard), {});
    controller.show();
    QWidget* window = controller.window();
    ASSERT_TRUE(spinUntil([&] { return window->isVisible() && window->isActiveWindow(); }));
    SettingsView* view = controller.view();
    const QList<QWidget*> order{view->stripeSection(),       view->winCardSection(),
                                view->celebrationsSection(), view->quietNotesSection(),
                                view->usageCountsSection(),  view->findChild<QLabel*>(QStringLiteral("closingNote"))};
    for (int i = 0; i + 1 < order.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(order[i], nullptr);
        EXPECT_LT(order[i]->mapTo(view, QPoint()).y(), order[i + 1]->mapTo(view, QPoint()).y());
    }

    QTest::mouseClick(view->winCardSection()->brandBlock()->chooseButton(), Qt::LeftButton);
    QPointer<QFileDialog> chooser = view->winCardSection()->brandBlock()->logoPanel();
    ASSERT_TRUE(chooser);
    window->close();
    EXPECT_TRUE(spinUntil([&] { return chooser.isNull(); })) << "the close notice closed the chooser";
}

// A closed window keeps its widgets and lets go of its pixels: the window's
// backing store and the win card's preview. Shown again, it paints the card
// as it was.
TEST_F(SettingsWindowTest, AClosedWindowLetsGoOfItsPixelsAndPaintsThemAgain) {
    if (parent) return;
    StripeFixture f;
    f.section.reset();
    Settings settings(f.defaults.get());
    SettingsWindowController controller(withWinCards(f, settings, &WinCardBrandStorage::previewImage), {});
    controller.show();
    QWidget* window = controller.window();
    ASSERT_TRUE(spinUntil([&] { return window->isVisible() && window->isActiveWindow(); }));
    WinCardBrandBlock* block = controller.view()->winCardSection()->brandBlock();
    CardPreviewView* preview = block->previewView();
    controller.view()->scrollArea()->ensureWidgetVisible(preview);
    ASSERT_TRUE(spinUntil([&] { return block->preview().has_value(); }));
    ASSERT_TRUE(spinUntil([&] { return testing_support::screenShows({window}); }, 10000));
    const QImage card = onScreen(preview);
    EXPECT_EQ(window->backingStore()->size(), window->size());

    window->close();
    ASSERT_TRUE(spinUntil([&] { return window->backingStore()->size() == QSize(1, 1); }));
    EXPECT_FALSE(block->preview().has_value());
    EXPECT_TRUE(preview->image().isNull());

    controller.show();
    ASSERT_TRUE(spinUntil([&] { return window->isVisible() && window->backingStore()->size() == window->size(); }));
    EXPECT_EQ(controller.window(), window);
    ASSERT_TRUE(block->preview().has_value());
    ASSERT_TRUE(spinUntil([&] { return testing_support::screenShows({window}); }, 10000));
    EXPECT_EQ(onScreen(preview), card);
    window->close();
}

// With nothing on PATH to open a web page, a link of the window says so in an
// alert over the window (window-modal, never blocking, gone with the window)
// and the log names the page.
TEST_F(SettingsWindowTest, ALinkTheDesktopRefusesIsToldOverTheWindowAndLogged) {
    if (parent) return;
    const testing_support::TempDir empty;
    qputenv("PATH", QFile::encodeName(empty.path()));
    testing_support::LogCapture logs;
    SettingsWindowController controller(SettingsSources{}, SettingsWindowController::Options{});
    controller.show();
    QWidget* window = controller.window();
    ASSERT_TRUE(spinUntil([&] { return window->isVisible() && window->isActiveWindow(); }));
    QPushButton* link = controller.view()->privacyLink();
    controller.view()->scrollArea()->ensureWidgetVisible(link);
    QTest::mouseClick(link, Qt::LeftButton);
    QPointer<QMessageBox> alert;
    ASSERT_TRUE(spinUntil([&] {
        alert = window->findChild<QMessageBox*>();
        return alert && alert->isVisible();
    }));
    EXPECT_EQ(alert->text(), QStringLiteral("Couldn't open the page: nothing on this computer opens web pages."));
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_EQ(logs.matching(QStringLiteral("desktop refused to open ")),
              QStringList{QStringLiteral("desktop refused to open ") + PrivacyLink::url().toString()});
    ASSERT_TRUE(spinUntil([&] { return testing_support::screenShows({window, alert}); }, 10000));
    QGuiApplication::primaryScreen()->grabWindow(0).save(testing_support::artefactDir() +
                                                         QStringLiteral("/settings-window-link-refused.png"));
    window->close();
    EXPECT_TRUE(spinUntil([&] { return !alert || !alert->isVisible(); }));
}

// Without a business directory the window keeps a throw-away one.
TEST(SettingsViewTest, AControllerWithoutADirectoryUsesAThrowAwayOne) {
    const QString documents = QDir(Paths::support()).filePath(QStringLiteral("Businesses"));
    const bool existed = QDir(documents).exists();
    {
        SettingsWindowController controller(SettingsSources{}, SettingsWindowController::Options{});
        EXPECT_EQ(controller.window(), nullptr);
        ASSERT_TRUE(controller.businesses().canEdit());
        EXPECT_TRUE(controller.businesses().create(QStringLiteral("Scratch"), std::nullopt).has_value());
        EXPECT_EQ(controller.businesses().businesses().size(), 1);
    }
    EXPECT_EQ(QDir(documents).exists(), existed);
}
