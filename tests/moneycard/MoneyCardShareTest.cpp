/*
 * Exercises the money card's sharing path on its own display. The view's Share button hands its
 * chart card to a MoneyCardSharer, which pins the card, opens a menu at the button, and from that
 * menu copies, saves, offers a system picker or hands the card to a post window. The fixture opens
 * a presenter over the fixture model by hover on a ManualTimeline. It gives the sharer a fake
 * picker, a temporary share folder, one fake service and temporary defaults. FunnelPing is armed
 * in SetUp with a capture hook that keeps each count body, so tests read what was counted;
 * TearDown clears the hook and disarms it. Captured log messages show each outcome, and
 * screenshots go to the artefact folder.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include "usage/FunnelPing.h"
#include "moneycard/MoneyCardFixture.h"
#include "moneycard/MoneyCardModelContent.h"
#include "moneycard/MoneyCardPanel.h"
#include "moneycard/MoneyCardPresenter.h"
#include "moneycard/MoneyCardSharer.h"
#include "moneycard/MoneyCardView.h"
#include "platform/ScreenSpace.h"
#include "platform/Timeline.h"
#include "support/FakeSharePicker.h"
#include "wincards/RevenueDisplay.h"
#include "support/LogCapture.h"
#include "support/OwnDisplay.h"
#include "support/TestSupport.h"

namespace {

using testing_support::spinUntil;
using testing_support::wait;
using testing_support::pickMenuItem;
using testing_support::xdotool;

// Formats an amount as its code, one space and the decimal's text: USD and 126 give "USD 126". The
// views and cards below read their figures in this form.
QString money(const Decimal& amount, const QString& currency) { return currency + QLatin1Char(' ') + amount.toString(); }

// A chart card of two days, titled and spoken as given.
MoneyGraphCardSpec chartCard(const QString& title, const QString& spoken) {
    MoneyGraphCardSpec card;
    card.text = WinCardSpec{title, QStringLiteral("Dec 1 - Dec 2, 2026"), QStringLiteral("$10"), {title}, std::nullopt,
                            std::nullopt};
    card.spoken = spoken;
    // Two points a day apart, ending at kNow, with values 5 and 10, so the card has a line to
    // draw. Only the title and spoken text vary, which lets two cards differ in the
    // menu-replacement test.
    card.values = {{moneycard_test::kNow - 86400.0, 5}, {moneycard_test::kNow, 10}};
    return card;
}

// Bytes that are empty or not a PNG decode to a null image, so the size checks below fail instead
// of passing.
QImage png(const QByteArray& bytes) { return QImage::fromData(bytes, "PNG"); }

QByteArray readAll(const QString& path) {
    QFile file(path);
    // An unreadable path gives empty bytes, which then decode to a null image.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What another program reads of the clipboard's PNG.
QByteArray clipboardPNG() { return testing_support::clipboardAs(QStringLiteral("image/png")); }

// A model over the given history and published MRR alone, without sales.
struct OwnModel {
    // The history is saved into storage and the recurring snapshot is published before the model
    // is built, so the model sees both from its first read. Connections and ledger stay empty, so
    // there are no sales.
    explicit OwnModel(const MoneyHistory& history = {}, const RecurringSnapshot& recurring = {}) {
        history.save(storage);
        store.publish(recurring);
        model = std::make_unique<MoneyCardModel>(
            store, *directory, [this] { return connections; }, storage, RevenueHTTP::get,
            [] { return moneycard_test::kNow; }, [this] { return ledger; });
    }

    money_test::MemoryStorage storeStorage;
    money_test::MemoryStorage storage;
    FixedClock clock{moneycard_test::kNow};
    QList<RevenueConnection> connections;
    // Declared after connections, storeStorage and clock, which its initialiser uses, so those
    // members are built first.
    RevenueStore store{[this] { return connections; }, storeStorage, RevenueHTTP::Request(), clock};
    std::unique_ptr<BusinessDirectory> directory = BusinessDirectory::ephemeral();
    LedgerState ledger;
    // Set last, in the constructor body, after the history and snapshot are in place.
    std::unique_ptr<MoneyCardModel> model;
};

TEST(MoneyCardShareButton, ShownOnlyWhileTheChosenLineMakesAChartCard) {
    moneycard_test::MoneyCardFixture fixture;
    OwnModel empty;
    struct Case {
        const char* name;
        bool content;
        MoneyCardSeries series;
        std::optional<QString> title;
    };
    const QList<Case> cases = {
        {"no content", false, MoneyCardSeries::mrr, std::nullopt},
        {"mrr", true, MoneyCardSeries::mrr, QStringLiteral("MRR")},
        {"daily sales", true, MoneyCardSeries::dailySales, QStringLiteral("Daily sales")},
    };
    // Without content the button still exists and is the sharer's anchor, but it is hidden and
    // shareSpec is empty. With content, the spec's title follows the chosen line.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MoneyCardModel& model = c.content ? *fixture.model : *empty.model;
        std::optional<MoneyGraphCardSpec> shared;
        MoneyCardSharer sharer;
        MoneyCardView view(model, money, {}, &sharer, [&shared](const MoneyGraphCardSpec& card) { shared = card; });
        view.setSeries(c.series);
        ASSERT_EQ(view.face().hasContent, c.content);
        QToolButton* button = view.shareButton();
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(sharer.anchor(), button);
        EXPECT_EQ(button->isVisibleTo(&view), c.title.has_value());
        EXPECT_EQ(view.shareSpec() ? std::optional(view.shareSpec()->text.title) : std::nullopt, c.title);
        if (!c.title) continue;
        EXPECT_EQ(button->text(), "Share");
        EXPECT_EQ(button->toolTip(), "Share this chart");
        EXPECT_EQ(button->accessibleName(), "Share this chart");
        EXPECT_FALSE(button->icon().isNull());
        // A click hands the view's current shareSpec to the callback as it is.
        button->click();
        EXPECT_EQ(shared, view.shareSpec());
    }
}

TEST(MoneyCardShareButton, TheChosenCurrencyGoesIntoTheSharedCard) {
    MoneyHistory history;
    const QString key = MoneyHistory::key(QStringLiteral("stripe"), std::nullopt);
    // Thirty daily MRR points, from 30 days down to 1 day before kNow, in both currencies, so
    // either currency has a chart.
    for (int d = 30; d >= 1; --d)
        history.record(key, MoneyHistory::Kind::mrr, moneycard_test::kNow - d * 86400.0,
                       {{QStringLiteral("EUR"), money_test::dec("40")}, {QStringLiteral("USD"), money_test::dec("70")}});
    const CurrencyAmounts today{{QStringLiteral("EUR"), money_test::dec("50")},
                                {QStringLiteral("USD"), money_test::dec("80")}};
    // Today's figures come from the published snapshot: EUR 50 and USD 80, complete and ten
    // minutes old.
    OwnModel own(history, RecurringSnapshot{{RecurringSourceSnapshot{QStringLiteral("stripe"), QStringLiteral("Shop"),
                                                                      today, RevenueCoverage::complete, std::nullopt,
                                                                      moneycard_test::kNow - 600, std::nullopt}}});
    std::optional<MoneyGraphCardSpec> shared;
    MoneyCardView view(*own.model, money, {}, nullptr, [&shared](const MoneyGraphCardSpec& card) { shared = card; });
    ASSERT_EQ(view.face().currencyChoices, QStringList({"EUR", "USD"}));
    // Each choice changes the shared amount text: USD gives today's 80 and EUR gives 50, formatted
    // by RevenueDisplay rather than by the money helper.
    for (const QString currency : {"USD", "EUR"}) {
        SCOPED_TRACE(currency.toStdString());
        view.setChosenCurrency(currency);
        view.shareButton()->click();
        ASSERT_TRUE(shared);
        EXPECT_EQ(shared->text.amountText, RevenueDisplay::money(currency == "USD" ? money_test::dec("80")
                                                                                   : money_test::dec("50"),
                                                                 currency));
    }
}

class MoneyCardShareTest : public testing_support::OwnDisplayTest {
protected:
    void SetUp() override {
        OwnDisplayTest::SetUp();
        if (parent) return;
        FunnelPing::arm();
        // Count bodies are kept in the order they are sent; countedShares reads the card and
        // network fields from them.
        FunnelPing::capture = [this](const QByteArray& body) { counts << body; };
        const QRectF visible = *ScreenSpace::mainVisibleFrame();
        // The monkey right of the middle: the card opens left of it with room for its menu.
        monkey = QRectF(visible.center().x() + 100, visible.center().y() - 60, 160, 260);
    }
    void TearDown() override {
        FunnelPing::capture = nullptr;
        FunnelPing::disarm();
    }

    // The one fake service reports success at once. The picker and the defaults are this fixture's
    // own, so picker calls and stored defaults stay inside the test.
    MoneyCardSharer::Environment sharing() {
        MoneyCardSharer::Environment env;
        env.shareParts.picker = picker;
        env.shareParts.directory = shareFolder();
        env.shareParts.services = QList<CardShareService>{
            {"fake", "Fake", [](const CardShareItems&, std::function<void(bool)> done) { done(true); }, false}};
        env.countDefaults = &*defaults;
        return env;
    }
    QString shareFolder() const { return dir.file(QStringLiteral("share")); }

    // The card opened by hovering the monkey's head (not pinned).
    std::unique_ptr<MoneyCardPresenter> openCard() {
        // There is no open callback, and hover rather than a click opens the card, so it starts
        // unpinned and the Share button must pin it.
        auto presenter = std::make_unique<MoneyCardPresenter>(
            content, [this]() -> std::optional<QRectF> { return monkey; }, false, timeline, std::function<void()>{},
            sharing());
        // The brand is read through a lambda when a share is made, so a test may set brand before
        // or after openCard.
        presenter->brand = [this] { return brand; };
        presenter->headHover(true);
        // Advancing by exactly openDelay is enough for the pending hover to open the panel.
        timeline.advance(MoneyCardPresenter::openDelay);
        // Mapped and laid out, where clicks find its buttons.
        EXPECT_TRUE(presenter->panel() && QTest::qWaitForWindowExposed(presenter->panel()) &&
                    testing_support::settleLayout(presenter->panel()));
        return presenter;
    }
    static MoneyCardView* view(MoneyCardPresenter& presenter) {
        return presenter.panel()->findChild<MoneyCardView*>();
    }
    // Clicks the card's Share button and waits for its menu.
    QMenu* pressShare(MoneyCardPresenter& presenter) {
        QToolButton* button = view(presenter)->shareButton();
        const QPoint at = button->mapToGlobal(button->rect().center());
        // A real pointer move and click through the display server, so the button gets genuine
        // press and release events rather than a synthetic click.
        EXPECT_TRUE(xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())}));
        EXPECT_TRUE(xdotool({"click", "1"}));
        MoneyCardSharer& sharer = presenter.sharer();
        // The menu appears asynchronously, so the wait lasts up to three seconds.
        EXPECT_TRUE(spinUntil([&] { return sharer.menu() && sharer.menu()->isVisible(); }, 3000));
        return sharer.menu();
    }
    // The card and network of each share count sent.
    QStringList countedShares() const {
        QStringList shares;
        for (const QByteArray& body : counts) {
            // A body that is not a JSON object gives empty fields, which read as "/".
            const QJsonObject o = QJsonDocument::fromJson(body).object();
            shares << o.value("card").toString() + "/" + o.value("network").toString();
        }
        return shares;
    }

    moneycard_test::MoneyCardFixture fixture;
    MoneyCardModelContent content{*fixture.model, money};
    ManualTimeline timeline;
    testing_support::TempDir dir;
    testing_support::TempDefaults defaults;
    testing_support::LogCapture logs;
    std::shared_ptr<testing_support::FakeSharePicker> picker = std::make_shared<testing_support::FakeSharePicker>();
    std::optional<WinCardBrand> brand;
    QRectF monkey;
    QList<QByteArray> counts;
};

TEST_F(MoneyCardShareTest, TheShareButtonPinsTheCardAndOpensTheMenuAtItsCorner) {
    if (parent) return;
    brand = WinCardBrand{QStringLiteral("Acme"), std::nullopt};
    auto presenter = openCard();
    ASSERT_TRUE(presenter->logic().shown);
    ASSERT_FALSE(presenter->logic().pinned);
    // The card with its Share button (the menu opens over the button).
    presenter->panel()->grab().save(testing_support::artefactDir() + QStringLiteral("/money-card-share-button.png"));

    QMenu* menu = pressShare(*presenter);
    ASSERT_NE(menu, nullptr);
    // Pressing Share pins the card, so losing the hover does not close it while the menu is up.
    EXPECT_TRUE(presenter->logic().pinned);
    QStringList titles;
    for (const QAction* action : menu->actions()) {
        titles << action->text();
        EXPECT_TRUE(action->shortcut().isEmpty());
    }
    EXPECT_EQ(titles, QStringList({"Share…", "Copy image", "Save image…", "Post to X", "Post to Threads",
                                   "Post to Bluesky", "Post to LinkedIn", "Post to Reddit"}));
    QStringList networks;
    // The first four items are share, copy, save and a plain post item. Each of the four after
    // them carries its network key as data.
    for (const QAction* action : menu->actions().mid(4)) networks << action->data().toString();
    EXPECT_EQ(networks, QStringList({"threads", "bluesky", "linkedIn", "reddit"}));
    QToolButton* button = view(*presenter)->shareButton();
    // The menu's top left lies within two pixels of the button's top left: it opens over the
    // button at its corner.
    EXPECT_LE((menu->geometry().topLeft() - button->mapToGlobal(QPoint(0, 0))).manhattanLength(), 2);
    // The pending share holds the view's spec and the presenter's brand, which the menu's actions
    // use afterwards.
    ASSERT_TRUE(presenter->sharer().pending());
    EXPECT_EQ(presenter->sharer().pending()->spec, view(*presenter)->shareSpec());
    EXPECT_EQ(presenter->sharer().pending()->brand, brand);

    ASSERT_TRUE(spinUntil([&] { return testing_support::screenShows({menu}); }, 10000));
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    shot.save(testing_support::artefactDir() + QStringLiteral("/money-card-share-menu.png"));
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    // Escape closes the menu and the sharer drops it, but the pinned card stays up.
    EXPECT_TRUE(spinUntil([&] { return !presenter->sharer().menu(); }, 3000));
    EXPECT_TRUE(presenter->panel()->isVisible());
}

TEST_F(MoneyCardShareTest, CopyImageLeavesThePngOnTheClipboard) {
    if (parent) return;
    auto presenter = openCard();
    pickMenuItem(pressShare(*presenter), QStringLiteral("Copy image"));
    ASSERT_TRUE(spinUntil([&] { return !logs.messages().isEmpty(); }, 3000));
    EXPECT_EQ(logs.messages(), QStringList{"money card graph copied"});
    const QImage copied = png(clipboardPNG());
    // The image is 1200 by 675 pixels, the same size the save and picker tests expect; copying
    // sends no count.
    EXPECT_EQ(copied.size(), QSize(1200, 675));
    EXPECT_TRUE(counts.isEmpty());
}

TEST_F(MoneyCardShareTest, SaveImageProposesTheTitleAndWritesOnlyWhenChosen) {
    if (parent) return;
    auto presenter = openCard();
    MoneyCardSharer& sharer = presenter->sharer();
    pickMenuItem(pressShare(*presenter), QStringLiteral("Save image…"));
    ASSERT_TRUE(spinUntil([&] { return sharer.saveDialog() && sharer.saveDialog()->isVisible(); }, 3000));
    QFileDialog* dialog = sharer.saveDialog();
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    // The dialog proposes a name built from the card, so only the end of the path is checked,
    // whatever folder the dialog starts in.
    EXPECT_TRUE(dialog->selectedFiles().value(0).endsWith(QStringLiteral("/Bonk Bell MRR.png")))
        << dialog->selectedFiles().value(0).toStdString();
    const QString target = dir.file(QStringLiteral("Bonk Bell MRR.png"));
    // The dialog is pointed at the temporary folder before accepting, so the write lands there.
    dialog->setDirectory(dir.path());
    static_cast<QDialog*>(dialog)->accept();
    ASSERT_TRUE(spinUntil([&] { return QFile::exists(target); }, 3000));
    EXPECT_EQ(QImage(target).size(), QSize(1200, 675));
    ASSERT_TRUE(spinUntil([&] { return !logs.messages().isEmpty(); }, 3000));
    EXPECT_EQ(logs.messages(), QStringList{"money card graph saved"});
    ASSERT_TRUE(QFile::remove(target));

    // Cancelled: nothing written, nothing logged.
    sharer.saveCard();
    dialog = sharer.saveDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->setDirectory(dir.path());
    static_cast<QDialog*>(dialog)->reject();
    // The panel's answer is handled in one queued call: a write would be made there.
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_EQ(logs.messages(), QStringList{"money card graph saved"});

    // A folder stands where the file should go.
    ASSERT_TRUE(QDir().mkpath(target));
    sharer.saveCard();
    dialog = sharer.saveDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->setDirectory(dir.path());
    dialog->selectFile(target);
    // done(Accepted) closes the dialog as accepted without QFileDialog's own checks on the chosen
    // path, so the sharer itself meets the folder.
    static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
    ASSERT_TRUE(spinUntil([&] { return logs.messages().size() == 2; }, 3000));
    EXPECT_TRUE(logs.messages().last().startsWith(QStringLiteral("money card graph save failed: ")))
        << logs.messages().last().toStdString();
    // Neither copying nor saving sends a count.
    EXPECT_TRUE(counts.isEmpty());
}

TEST_F(MoneyCardShareTest, ShareOpensThePickerOverOnePrivateFileAndCountsTheCard) {
    if (parent) return;
    auto presenter = openCard();
    MoneyCardSharer& sharer = presenter->sharer();
    const QList<std::pair<MoneyCardSeries, QString>> lines = {{MoneyCardSeries::mrr, "mrr/system"},
                                                              {MoneyCardSeries::dailySales, "daily/system"}};
    QStringList expected;
    // Each line yields its own count key, made of the card kind then the system picker.
    for (const auto& [series, count] : lines) {
        SCOPED_TRACE(count.toStdString());
        view(*presenter)->setSeries(series);
        ASSERT_TRUE(testing_support::settleLayout(presenter->panel()));
        // Cleared so that the wait below sees only this round's picker call.
        picker->chosen = nullptr;
        pickMenuItem(pressShare(*presenter), QStringLiteral("Share…"));
        ASSERT_TRUE(spinUntil([&] { return bool(picker->chosen); }, 3000));
        // The menu was gone before the picker came.
        EXPECT_FALSE(sharer.menu() && sharer.menu()->isVisible());
        expected << count;
        EXPECT_EQ(countedShares(), expected);
        // One session per offer, holding one file that is the only file in the share folder.
        ASSERT_EQ(sharer.sessions().size(), 1u);
        const QString file = sharer.sessions().front()->file();
        EXPECT_EQ(QDir(shareFolder()).entryList(QDir::Files), QStringList{QFileInfo(file).fileName()});
        EXPECT_EQ(png(readAll(file)).size(), QSize(1200, 675));
        QToolButton* button = view(*presenter)->shareButton();
        const QRect at(button->mapToGlobal(QPoint(0, 0)), button->size());
        // The picker is anchored on the share button's centre, to within two pixels.
        EXPECT_LE((picker->anchor.center() - at.center()).manhattanLength(), 2);
        EXPECT_TRUE(logs.messages().contains("money card graph share offered"));

        // Dismissing the picker deletes the file at once; the session ends shortly after.
        picker->chosen(std::nullopt); // dismissed
        EXPECT_FALSE(QFile::exists(file));
        EXPECT_TRUE(spinUntil([&] { return sharer.sessions().empty(); }, 3000));
    }
    // After both rounds the share folder holds no files.
    EXPECT_TRUE(QDir(shareFolder()).entryList(QDir::Files).isEmpty());
}

TEST_F(MoneyCardShareTest, PostItemsHandTheCardToTheShareWindow) {
    if (parent) return;
    auto presenter = openCard();
    MoneyCardSharer& sharer = presenter->sharer();
    // The post window controller belongs to the sharer. Its snapshot records what the last post
    // item handed over.
    WinCardXShareWindowController& window = sharer.shareWindow();

    pickMenuItem(pressShare(*presenter), QStringLiteral("Post to Reddit"));
    ASSERT_TRUE(spinUntil([&] { return window.snapshot().has_value(); }, 3000));
    const MoneyGraphCardSpec card = *view(*presenter)->shareSpec();
    EXPECT_EQ(window.snapshot()->service, CardCopyOpenService::reddit);
    EXPECT_EQ(window.snapshot()->card, card.text);
    // The amount is shown, and the brand is empty because none was set on the fixture.
    EXPECT_TRUE(window.snapshot()->showAmount);
    // No brand: the window gets an empty one, the image none.
    EXPECT_EQ(window.snapshot()->brand, WinCardBrand{});
    EXPECT_EQ(window.snapshot()->image, MoneyGraphCard::png(card, std::nullopt));
    EXPECT_EQ(window.snapshot()->kind, CardShareKind::moneyGraph(QStringLiteral("MRR")));
    ASSERT_NE(window.window(), nullptr);
    EXPECT_TRUE(spinUntil([&] { return window.window()->isVisible(); }, 3000));
    window.window()->close();
    ASSERT_TRUE(spinUntil([&] { return !window.window(); }, 3000));

    pickMenuItem(pressShare(*presenter), QStringLiteral("Post to X"));
    ASSERT_TRUE(spinUntil([&] { return window.snapshot().has_value() && window.window(); }, 3000));
    // The plain post item names no service.
    EXPECT_EQ(window.snapshot()->service, std::nullopt);
    // Post items send no count.
    EXPECT_TRUE(counts.isEmpty());
}

TEST_F(MoneyCardShareTest, TheSecondMenuWinsAndWithoutAnAnchorTheMenuOpensAtThePointer) {
    if (parent) return;
    MoneyCardSharer sharer(sharing());
    // Nothing pending: every action does nothing.
    sharer.shareCard();
    sharer.copyCard();
    sharer.saveCard();
    sharer.postCard();
    sharer.postCardTo(QStringLiteral("reddit"));
    wait(100);
    EXPECT_EQ(sharer.saveDialog(), nullptr);
    EXPECT_FALSE(sharer.shareWindow().snapshot());
    EXPECT_FALSE(picker->chosen);
    EXPECT_TRUE(logs.messages().isEmpty());

    {
        // The anchor goes with its view.
        QToolButton button;
        sharer.setAnchor(&button);
    }
    // Destroying the button clears the sharer's anchor, so anchor() then gives null.
    EXPECT_EQ(sharer.anchor(), nullptr);
    ASSERT_TRUE(xdotool({"mousemove", "300", "200"}));
    // The cursor moves asynchronously, so the test waits until Qt reports the new position.
    ASSERT_TRUE(spinUntil([] { return QCursor::pos() == QPoint(300, 200); }));
    const QPoint pointer = QCursor::pos();

    const MoneyGraphCardSpec first = chartCard(QStringLiteral("MRR"), QStringLiteral("MRR"));
    const MoneyGraphCardSpec second = chartCard(QStringLiteral("Daily sales"), QStringLiteral("daily sales"));
    const WinCardBrand acme{QStringLiteral("Acme"), std::nullopt};
    sharer.offerMenu(first, std::nullopt);
    QPointer<QMenu> firstMenu = sharer.menu();
    ASSERT_TRUE(spinUntil([&] { return firstMenu && firstMenu->isVisible(); }, 3000));
    // A second offer while the first menu is up replaces the menu as well as the pending card and
    // brand.
    sharer.offerMenu(second, acme);
    ASSERT_TRUE(spinUntil([&] { return sharer.menu() && sharer.menu()->isVisible(); }, 3000));
    EXPECT_TRUE(!firstMenu || !firstMenu->isVisible());
    // With no anchor the menu opens at the pointer.
    EXPECT_LE((sharer.menu()->geometry().topLeft() - pointer).manhattanLength(), 2);
    ASSERT_TRUE(sharer.pending());
    EXPECT_EQ(sharer.pending()->spec, second);
    EXPECT_EQ(sharer.pending()->brand, acme);

    pickMenuItem(sharer.menu(), QStringLiteral("Copy image"));
    ASSERT_TRUE(spinUntil([&] { return !logs.messages().isEmpty(); }, 3000));
    // The copied PNG is exactly the second card rendered with its brand.
    EXPECT_EQ(clipboardPNG(), MoneyGraphCard::png(second, acme));

    // Without an anchor the picker opens where the session puts it by itself.
    sharer.offerPicker(second, acme);
    ASSERT_TRUE(picker->chosen);
    const QRect fallback =
        ScreenSpace::toQt(CardShareSession::anchorRect(QRectF(), ScreenSpace::mainVisibleFrame())).toAlignedRect();
    EXPECT_EQ(picker->anchor, fallback);
    EXPECT_EQ(countedShares(), QStringList{"daily/system"});
    // Choosing item 0 also ends the session.
    picker->chosen(0);
    EXPECT_TRUE(spinUntil([&] { return sharer.sessions().empty(); }, 3000));

    // Items naming no network post nothing.
    for (const QString network : {"", "mastodon", "Reddit", "x"}) sharer.postCardTo(network);
    EXPECT_FALSE(sharer.shareWindow().snapshot());
}

} // namespace
