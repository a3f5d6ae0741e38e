#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>

#include "moneycard/MoneyCardPanel.h"
#include "moneycard/MoneyCardPresenter.h"
#include "platform/ScreenSpace.h"
#include "platform/Timeline.h"
#include "support/OwnDisplay.h"
#include "support/TestSupport.h"

namespace {

// Stands in for the model and its view: a plain label of a fixed natural size.
class FixtureContent : public MoneyCardContent {
public:
    bool content = true;
    int reloads = 0;
    int refreshes = 0;
    int views = 0;
    QLabel* label = nullptr;
    std::function<void()> close;

    bool hasContent() const override { return content; }
    void reloadLedger() override { ++reloads; }
    void refreshForOpening() override { ++refreshes; }
    QWidget* makeView(std::function<void()> onClose, MoneyCardSharer*,
                      std::function<void(const MoneyGraphCardSpec&)>) override
    {
        ++views;
        close = std::move(onClose);
        label = new QLabel(QStringLiteral("MRR  USD 1,234"));
        label->setStyleSheet(QStringLiteral("background: #fff7c2; font: 20px; padding: 20px;"));
        label->setFixedSize(300, 180);
        return label;
    }
};

class MoneyCardPresenterTest : public testing_support::OwnDisplayTest {
protected:
    void SetUp() override
    {
        OwnDisplayTest::SetUp();
        if (parent)
            return;
        const QRectF visible = *ScreenSpace::mainVisibleFrame();
        // The monkey hangs at the top right, as on screen.
        monkey = QRectF(visible.right() - 200, visible.bottom() - 260, 160, 260);
    }

    std::unique_ptr<MoneyCardPresenter> make(bool hidden = false)
    {
        return std::make_unique<MoneyCardPresenter>(
            content, [this]() -> std::optional<QRectF> { return anchor; }, hidden, timeline,
            [this] { ++opened; });
    }

    ManualTimeline timeline;
    FixtureContent content;
    QRectF monkey;
    std::optional<QRectF> anchor;
    int opened = 0;
};

TEST_F(MoneyCardPresenterTest, HoverOpensBesideTheMonkeyAndTheCardKeepsItOpen)
{
    if (parent)
        return;
    anchor = monkey;
    auto presenter = make();

    // Leaving within the open delay: no panel is ever made.
    presenter->headHover(true);
    timeline.advance(0.2);
    presenter->headHover(false);
    timeline.advance(1);
    EXPECT_EQ(presenter->panel(), nullptr);

    presenter->headHover(true);
    timeline.advance(0.3);
    ASSERT_NE(presenter->panel(), nullptr);
    MoneyCardPanel& panel = *presenter->panel();
    ASSERT_TRUE(testing_support::spinUntil([&] { return testing_support::screenShows({&panel}); }, 10000));
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(content.refreshes, 1);
    EXPECT_GE(content.reloads, 1);
    // Right edge 12 points left of the monkey, tops level.
    EXPECT_EQ(panel.frame(), QRectF(monkey.left() - 12 - 300, monkey.bottom() - 180, 300, 180));
    // Hovering never takes the keyboard from the user's window.
    EXPECT_FALSE(panel.isActiveWindow());

    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    shot.save(testing_support::artefactDir() + QStringLiteral("/money-card-hover.png"));

    // From the head onto the card within the grace: it stays.
    presenter->headHover(false);
    timeline.advance(0.4);
    panel.onHover(true);
    timeline.advance(2);
    EXPECT_TRUE(panel.isVisible());
    // Off the card: closed after the grace.
    panel.onHover(false);
    timeline.advance(0.49);
    EXPECT_TRUE(panel.isVisible());
    timeline.advance(0.02);
    EXPECT_FALSE(panel.isVisible());
    EXPECT_EQ(content.views, 1);
}

TEST_F(MoneyCardPresenterTest, PinnedCardClosesByClickEscapeOrSlap)
{
    if (parent)
        return;
    anchor = monkey;
    auto presenter = make();

    EXPECT_TRUE(presenter->headClicked());
    MoneyCardPanel& panel = *presenter->panel();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&panel));
    EXPECT_TRUE(panel.isVisible());
    presenter->headHover(false);
    panel.onHover(false);
    timeline.advance(5);
    EXPECT_TRUE(panel.isVisible());
    // A second click closes it.
    EXPECT_TRUE(presenter->headClicked());
    EXPECT_FALSE(panel.isVisible());

    // Escape while pinned.
    EXPECT_TRUE(presenter->headClicked());
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QTest::keyClick(&panel, Qt::Key_Escape);
    EXPECT_FALSE(panel.isVisible());
    EXPECT_FALSE(presenter->logic().shown);

    // A slap closes it at once; clicks during the slap are not the card's.
    EXPECT_TRUE(presenter->headClicked());
    presenter->slapStarted();
    EXPECT_FALSE(panel.isVisible());
    EXPECT_FALSE(presenter->headClicked());
    presenter->slapEnded();
    // The view's close button.
    EXPECT_TRUE(presenter->headClicked());
    content.close();
    EXPECT_FALSE(panel.isVisible());

    // Nothing to show: the click falls through to the monkey.
    content.content = false;
    EXPECT_FALSE(presenter->headClicked());
    EXPECT_EQ(content.views, 1);
}

TEST_F(MoneyCardPresenterTest, TrayIconOpensBelowItEvenWithTheMonkeyHidden)
{
    if (parent)
        return;
    auto presenter = make(true);
    const QRectF visible = *ScreenSpace::mainVisibleFrame();
    // An icon at the right end of a top bar.
    const QRectF icon(visible.right() - 20, visible.bottom(), 20, 24);

    presenter->headHover(true);
    timeline.advance(1);
    EXPECT_EQ(presenter->panel(), nullptr);

    presenter->menuHover(true, icon);
    timeline.advance(0.3);
    ASSERT_NE(presenter->panel(), nullptr);
    // Shifted left to the visible frame's right edge, 4 points below the icon.
    EXPECT_EQ(presenter->panel()->frame(), QRectF(visible.right() - 300, visible.bottom() - 4 - 180, 300, 180));

    // The status menu opening closes it at once.
    presenter->menuHover(false, std::nullopt);
    presenter->dismiss();
    EXPECT_FALSE(presenter->panel()->isVisible());
}

TEST_F(MoneyCardPresenterTest, NoAnchorOpensNothing)
{
    if (parent)
        return;
    auto presenter = make();
    EXPECT_TRUE(presenter->headClicked());
    EXPECT_FALSE(presenter->logic().shown);
    EXPECT_FALSE(presenter->logic().pinned);
    EXPECT_EQ(presenter->panel(), nullptr);
}

TEST_F(MoneyCardPresenterTest, GrowingContentIsPlacedAgainWithItsTopKept)
{
    if (parent)
        return;
    anchor = monkey;
    auto presenter = make();
    EXPECT_TRUE(presenter->headClicked());
    MoneyCardPanel& panel = *presenter->panel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    content.label->setFixedSize(320, 240);
    const QRectF grown(monkey.left() - 12 - 320, monkey.bottom() - 240, 320, 240);
    testing_support::spinUntil([&] { return panel.frame() == grown; }); // what is wrong, the check below says
    EXPECT_EQ(panel.frame(), grown);
}

TEST_F(MoneyCardPresenterTest, TimersOfAGonePresenterDoNothing)
{
    if (parent)
        return;
    anchor = monkey;
    auto presenter = make();
    presenter->headHover(true);
    presenter.reset();
    timeline.advance(1);
    EXPECT_EQ(timeline.pending(), 0);
}

} // namespace
