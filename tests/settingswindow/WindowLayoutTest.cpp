// The whole Settings window's layout under long outside text: connection
// labels and business names that would push controls past the window's fixed
// width or be cut through. Screenshots go to /tmp for a person to look at.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "appstore/AppStoreSalesWatcher.h"
#include "base/Clock.h"
#include "businessdirectory/BusinessDirectory.h"
#include "businesses/BusinessTestSupport.h"
#include "settings/Settings.h"
#include "settingswindow/AppStoreSection.h"
#include "settingswindow/BusinessProfileEditor.h"
#include "settingswindow/BusinessSettingsSection.h"
#include "settingswindow/CelebrationsSection.h"
#include "settingswindow/LabelledStepper.h"
#include "settingswindow/PaddleSection.h"
#include "settingswindow/RelaySection.h"
#include "settingswindow/ShopSection.h"
#include "platform/ElidedLabel.h"
#include "settingswindow/ElidingCheckBox.h"
#include "settingswindow/SettingsView.h"
#include "settingswindow/StripeAccountRow.h"
#include "settingswindow/StripeSection.h"
#include "settingswindow/WinCardBrandBlock.h"
#include "base/ShownText.h"
#include "support/LongTexts.h"
#include "support/OwnDisplay.h"
#include "support/TestSupport.h"

#include "settingswindow/ProviderFixtures.h"
#include "settingswindow/SettingsFixtures.h"

using business_test::stripe;
using business_test::uuid;
using testing_support::spinUntil;
using testing_support::TempDefaults;
using testing_support::TempDir;

namespace {

const QUuid kOwner = uuid(1);
const QUuid kEdited = uuid(2);
const BusinessSource kStripe = stripe(1);
const BusinessSource kGone = stripe(9);
const QString kLongOwner = QStringLiteral("Acme Software Tools International Limited (Europe)");
const QString kVeryLong = QStringLiteral(
    "Northern Hemisphere Subscription Services Consortium of Independent Developers and Designers Worldwide "
    "Holdings of Subscription Software, Services, Tools and Templates for Small Shops");

void flush() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// A directory whose default business, named at length, owns the Stripe
// account, and whose selected business keeps a Stripe account that is gone.
struct LongNames {
    TempDir dir;
    TempDefaults defaults;
    Settings settings{*defaults};
    FixedClock clock{Instant::fromUnix(1'797'433'200)};
    std::unique_ptr<BusinessDirectory> directory;
    std::unique_ptr<SettingsView> view;

    LongNames() {
        BusinessProfilesDocument d;
        d.revision = 3;
        d.didMigrateSourceInventory = true;
        d.businesses = {BusinessProfile{kOwner, kLongOwner, {kStripe}, {}, 1, std::nullopt},
                        BusinessProfile{kEdited, kVeryLong, {kGone}, {}, 1, std::nullopt}};
        d.defaultBusinessID = kOwner;
        d.selectedBusinessID = kEdited;
        const QString path = dir.file(QStringLiteral("Businesses/profiles-v1.json"));
        FileBusinessProfilesPersistence(path).writeAtomically(d.encode());
        directory = std::make_unique<BusinessDirectory>(std::make_unique<FileBusinessProfilesPersistence>(path),
                                                        dir.file(QStringLiteral("Businesses/Assets")), *defaults);
        directory->refreshInventory({{kStripe, QStringLiteral("Acme Ltd")}}, false);
        SettingsSources sources;
        sources.businesses = directory.get();
        sources.settings = &settings;
        view = std::make_unique<SettingsView>(sources, clock);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        spinUntil([&] { return section()->editor() && !section()->redrawPending(); }, 1000);
        flush();
    }
    BusinessSettingsSection* section() const { return view->businessSection(); }
    QWidget* viewport() const { return view->scrollArea()->viewport(); }
    // Scrolls `w` into view and says whether it lies wholly across the viewport's width.
    bool reachable(QWidget* w) const {
        view->scrollArea()->ensureWidgetVisible(w, 0, 0);
        flush();
        const QRect r(w->mapTo(viewport(), QPoint(0, 0)), w->size());
        return r.left() >= 0 && r.right() < viewport()->width();
    }
};

} // namespace

TEST(SettingsWindowLayout, LongConnectionLabelsKeepEveryControlInsideTheWindow) {
    LongNames w;
    w.view->grab().save(QStringLiteral("/tmp/settings-long-labels-top.png"));
    BusinessProfileEditor* editor = w.section()->editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_LE(w.view->scrollArea()->widget()->width(), w.viewport()->width());

    // Both labels are there in full, in the tooltip and to assistive tools;
    // on screen they end in "…" rather than widen the column.
    const QString owned = QStringLiteral("belongs to ") + kLongOwner;
    const QString gone = QStringLiteral("Saved ") + kGone.revenueSourceID() + QStringLiteral(" (unavailable)");
    int checked = 0;
    for (QCheckBox* box : editor->toggles()) {
        auto* eliding = qobject_cast<ElidingCheckBox*>(box);
        ASSERT_NE(eliding, nullptr);
        if (!eliding->label().contains(owned) && !eliding->label().contains(gone)) continue;
        ++checked;
        EXPECT_EQ(eliding->toolTip(), eliding->label());
        EXPECT_TRUE(eliding->shownLabel().endsWith(QChar(0x2026))) << eliding->shownLabel().toStdString();
        EXPECT_TRUE(w.reachable(box)) << eliding->label().toStdString();
    }
    EXPECT_EQ(checked, 2);

    // Every button of the window, from Connect to the privacy link, can be reached.
    for (QAbstractButton* button : w.view->scrollArea()->widget()->findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(w.view.get())) continue;
        EXPECT_TRUE(w.reachable(button)) << button->text().toStdString();
    }
    w.view->scrollArea()->ensureWidgetVisible(editor->applyButton());
    flush();
    w.view->grab().save(QStringLiteral("/tmp/settings-long-labels-editor.png"));
}

// A label's "&" is text, not a shortcut mark: the box paints what a check box
// given Qt's escaped form ("&&") paints, and not what one given the bare
// label paints (a shortcut on "P", no ampersand).
TEST(SettingsWindowLayout, AnAmpersandInABoxLabelIsPaintedAsText) {
    const QString label = QStringLiteral("Salt & Pepper");
    ElidingCheckBox box(label);
    QCheckBox shown(QStringLiteral("Salt && Pepper"));
    QCheckBox marked(label);
    const QSize size(shown.sizeHint().width() + 40, shown.sizeHint().height());
    for (QCheckBox* b : {static_cast<QCheckBox*>(&box), &shown, &marked}) b->resize(size);
    ASSERT_EQ(box.shownLabel(), label);
    const QImage painted = box.grab().toImage();
    EXPECT_TRUE(painted.save(testing_support::artefactDir() + QStringLiteral("/eliding-box-ampersand.png")));
    EXPECT_TRUE(painted == shown.grab().toImage()) << "not what a box given \"Salt && Pepper\" paints";
    EXPECT_FALSE(painted == marked.grab().toImage())
        << "what a box given \"Salt & Pepper\" paints: no \"&\", a shortcut on P";
}

// A name from outside may run to a megabyte: the labels that elide it hold only
// what a line or two can show, so measuring and painting stay cheap.
TEST(SettingsWindowLayout, AMegabyteLabelIsCutBeforeTheBoxOrLabelMeasuresIt) {
    const QString text = testing_support::wordsOfLength(900'000);
    ElidingCheckBox box(text);
    ElidedLabel label(text, 2);
    box.resize(300, 40);
    label.resize(300, 40);
    const QStringList held{box.text(), box.toolTip(), box.accessibleName(),
                           label.text(), label.toolTip(), label.accessibleName()};
    EXPECT_LE(testing_support::longest(held), ShownText::maxCharacters);
    EXPECT_TRUE(box.shownLabel().endsWith(QChar(0x2026)));
    EXPECT_TRUE(ShownText::cut(text).startsWith(box.shownLabel().chopped(1)));
}

TEST(SettingsWindowLayout, ALongBusinessNameShowsTwoWholeLinesEndingInAnEllipsis) {
    LongNames w;
    QWidget* row = w.section()->row(kEdited);
    ASSERT_NE(row, nullptr);
    auto* name = row->findChild<ElidedLabel*>(QStringLiteral("businessName"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->toolTip(), kVeryLong);
    const QStringList lines = name->text().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2) << name->text().toStdString();
    EXPECT_TRUE(kVeryLong.startsWith(lines[0]));
    EXPECT_TRUE(lines[1].endsWith(QChar(0x2026)));
    // Each line fits, and the label is as tall as its two lines: nothing is
    // cut at top or bottom.
    for (const QString& line : lines) EXPECT_LE(name->fontMetrics().horizontalAdvance(line), name->width());
    EXPECT_GE(name->height(), 2 * name->fontMetrics().lineSpacing());
    EXPECT_TRUE(row->rect().contains(QRect(name->mapTo(row, QPoint(0, 0)), name->size())));
    // A short name stays whole on one line.
    QLabel* shortName = w.section()->row(kOwner)->findChild<QLabel*>(QStringLiteral("businessName"));
    ASSERT_NE(shortName, nullptr);
    EXPECT_EQ(shortName->text(), kLongOwner);
    w.view->scrollArea()->ensureWidgetVisible(row);
    flush();
    w.view->grab().save(QStringLiteral("/tmp/settings-long-business-name.png"));
}

namespace {

const QString kFirstKey = QStringLiteral("rk_test_51FocusKeyFirst00001");
const QString kSecondKey = QStringLiteral("rk_test_51FocusKeySecond0002");
const QString kAccount = QStringLiteral("acct_1FocusShop0AAAA");

// The whole window over a fake Stripe with one account and the long-named
// businesses, made active so that the keyboard focus is real.
struct FocusWindow : LongNames {
    std::unique_ptr<settingswindow_test::StripeFixture> stripe;
    std::unique_ptr<SettingsView> full;

    std::unique_ptr<settingswindow_test::Providers> providers;
    std::unique_ptr<AppStoreSalesWatcher> appStore;

    explicit FocusWindow(bool withProviders = false) {
        view.reset();
        if (withProviders) providers = std::make_unique<settingswindow_test::Providers>();
        stripe = std::make_unique<settingswindow_test::StripeFixture>();
        stripe->section.reset();
        stripe->stripe.add(kFirstKey, kAccount, QStringLiteral("Focus Shop"));
        stripe->stripe.add(kSecondKey, kAccount, QStringLiteral("Focus Shop"));
        SettingsSources sources;
        sources.stripe = stripe->accounts.get();
        if (providers) {
            sources.paddle = providers->paddle.get();
            sources.revenueCat = providers->revenueCat.get();
            sources.relay = providers->relay.get();
            AppStoreSalesWatcher::Options o;
            o.autostart = false;
            o.defaults = &providers->defaults.get();
            o.base = providers->server.url(QStringLiteral("/"));
            appStore = std::make_unique<AppStoreSalesWatcher>([](const AppStoreConnect::Summary&) {},
                                                              [] { return std::nullopt; }, o);
            sources.appStore = appStore.get();
            for (std::size_t i = 0; i < providers->shops.size(); ++i) sources.shops[i] = providers->shops[i].get();
        }
        sources.businesses = directory.get();
        sources.settings = &settings;
        full = std::make_unique<SettingsView>(sources, clock);
        full->show();
        full->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(full.get()));
        settingswindow_test::StripeFixture::typeAndReturn(full->stripeSection()->addForm(), kFirstKey);
        EXPECT_TRUE(spinUntil([&] {
            return !full->stripeSection()->redrawPending() && !stripe->accounts->isConnecting() &&
                   full->stripeSection()->cards().size() == 1;
        }));
        spinUntil([&] { return full->businessSection()->editor() && !full->businessSection()->redrawPending(); });
        flush();
    }
    ~FocusWindow() {
        full.reset();
        appStore.reset();
    }
    QWidget* focused() const { return full->focusWidget(); }
    // Presses the button from the keyboard, as someone tabbing through does.
    void press(QPushButton* button) {
        full->scrollArea()->ensureWidgetVisible(button);
        button->setFocus(Qt::TabFocusReason);
        flush();
        ASSERT_EQ(focused(), button) << button->text().toStdString();
        QTest::keyClick(button, Qt::Key_Space);
    }
    // Lets queued redraws run; true when `heir` holds the focus and is on screen.
    bool focusStaysOn(QWidget* heir) {
        spinUntil([&] { return focused() == heir; }, 1000);
        flush();
        if (focused() != heir) return false;
        const QWidget* viewport = full->scrollArea()->viewport();
        const QRect r(heir->mapTo(viewport, QPoint(0, 0)), heir->size());
        return viewport->rect().intersects(r);
    }
};

} // namespace

TEST(SettingsWindowFocus, AControlThatGoesHandsTheFocusToItsNeighbourInTheSameSection) {
    FocusWindow w;
    StripeAccountRow* card = w.full->stripeSection()->cards().first();

    // "Cancel", then "Save key", on the card's replace form: back to "Replace key".
    w.press(card->replaceButton());
    ASSERT_TRUE(card->replacing());
    w.press(card->cancelButton());
    EXPECT_TRUE(w.focusStaysOn(card->replaceButton())) << "Cancel: " << w.focused()->objectName().toStdString();
    w.press(card->replaceButton());
    QTest::keyClicks(card->replaceForm()->field(), kSecondKey);
    w.press(card->replaceForm()->button());
    ASSERT_TRUE(spinUntil([&] { return !card->replacing() && !w.stripe->accounts->isConnecting(); }));
    EXPECT_TRUE(w.focusStaysOn(card->replaceButton())) << "Save key: " << w.focused()->objectName().toStdString();

    // "Dismiss" under the businesses' error: back to the add row above it.
    BusinessSettingsSection* businesses = w.full->businessSection();
    EXPECT_FALSE(w.directory->create(QStringLiteral("   "), std::nullopt).has_value());
    ASSERT_TRUE(spinUntil([&] { return businesses->dismissButton()->isVisible(); }));
    w.press(businesses->dismissButton());
    EXPECT_TRUE(w.focusStaysOn(businesses->newNameField())) << "Dismiss: " << w.focused()->objectName().toStdString();

    // "Remove logo": back to the logo chooser beside it.
    QImage logo(QSize(320, 320), QImage::Format_ARGB32_Premultiplied);
    logo.fill(QColor(0x20, 0x70, 0xe8));
    const QString path = w.dir.file(QStringLiteral("logo.png"));
    ASSERT_TRUE(logo.save(path, "PNG"));
    ASSERT_TRUE(w.directory->importLogo(path, kEdited));
    WinCardBrandBlock* block = businesses->editor()->brandBlock();
    block->refresh();
    ASSERT_TRUE(spinUntil([&] { return block->removeButton()->isVisible(); }));
    w.press(block->removeButton());
    EXPECT_TRUE(w.focusStaysOn(block->chooseButton())) << "Remove: " << w.focused()->objectName().toStdString();
    EXPECT_FALSE(block->removeButton()->isVisible());
    w.full->grab().save(QStringLiteral("/tmp/settings-focus-after-remove.png"));
}

namespace {

QRect onContent(const SettingsView& view, const QWidget* w) {
    return {w->mapTo(view.scrollArea()->widget(), QPoint(0, 0)), w->size()};
}

// Reading order on screen: a control wholly above another comes first; of two
// side by side (their heights overlap), the one on the left.
bool readsBefore(const QRect& a, const QRect& b) {
    if (a.bottom() < b.top()) return true;
    if (b.bottom() < a.top()) return false;
    return a.left() < b.left();
}

QString describe(const QWidget* w) {
    QString text = w->objectName();
    if (const auto* b = qobject_cast<const QAbstractButton*>(w)) text += QLatin1Char(' ') + b->text();
    return QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + text;
}

// Every control that Tab alone may reach: shown, enabled, taking the focus by Tab.
QList<QWidget*> tabStops(const QWidget* root) {
    QList<QWidget*> out;
    for (QWidget* w : root->findChildren<QWidget*>())
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) out << w;
    return out;
}

// Tab from the first control of the window round to it again.
QList<QWidget*> walkTabs(SettingsView& view, QWidget* first) {
    QList<QWidget*> walked;
    first->setFocus(Qt::TabFocusReason);
    flush();
    QWidget* content = view.scrollArea()->widget();
    for (int i = 0; i < 400; ++i) {
        // The window's own focus: the walk holds also while another window is active.
        QWidget* focused = view.focusWidget();
        if (!focused || walked.contains(focused)) break;
        if (content->isAncestorOf(focused)) walked << focused;
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    return walked;
}

// The pairs of the walk that go against the reading order.
QStringList againstReading(const SettingsView& view, const QList<QWidget*>& walk) {
    QStringList out;
    for (qsizetype i = 0; i < walk.size(); ++i)
        for (qsizetype j = i + 1; j < walk.size(); ++j)
            if (readsBefore(onContent(view, walk[j]), onContent(view, walk[i])))
                out << describe(walk[i]) + QStringLiteral(" before ") + describe(walk[j]);
    return out;
}

} // namespace

TEST(SettingsWindowFocus, TabFollowsTheScreenThroughEverySectionAndTheWholeWindow) {
    FocusWindow w(true);
    w.settings.setWallSchedule(WallSchedule{true, 3, 9, 30});
    // A second card, added now, and an open replace form on the first.
    w.stripe->stripe.add(QStringLiteral("rk_live_51FocusKeyLive00003"), QStringLiteral("acct_1FocusLive0BBBB"),
                         QStringLiteral("Live Shop"));
    StripeSection* stripe = w.full->stripeSection();
    QTest::mouseClick(stripe->addAccountButton(), Qt::LeftButton);
    settingswindow_test::StripeFixture::typeAndReturn(stripe->addForm(), QStringLiteral("rk_live_51FocusKeyLive00003"));
    ASSERT_TRUE(spinUntil([&] {
        return !stripe->redrawPending() && !w.stripe->accounts->isConnecting() && stripe->cards().size() == 2;
    }));
    QTest::mouseClick(stripe->cards().first()->replaceButton(), Qt::LeftButton);
    flush();

    QWidget* content = w.full->scrollArea()->widget();
    const QList<QWidget*> walk = walkTabs(*w.full, tabStops(content).first());
    w.full->grab().save(QStringLiteral("/tmp/settings-tab-walk.png"));

    // Section by section, then the whole window.
    const std::pair<const char*, QWidget*> sections[] = {
        {"Stripe", stripe},
        {"Paddle", w.full->paddleSection()},
        {"RevenueCat", w.full->revenueCatSection()},
        {"Relay", w.full->relaySection()},
        {"App Store", w.full->appStoreSection()},
        {"Polar", w.full->shopSections().at(0)},
        {"Whop", w.full->shopSections().at(3)},
        {"Businesses", w.full->businessSection()},
        {"Celebrations", w.full->celebrationsSection()},
        {"Whole window", content},
    };
    for (const auto& [name, section] : sections) {
        SCOPED_TRACE(name);
        ASSERT_NE(section, nullptr);
        QList<QWidget*> inSection;
        for (QWidget* f : walk)
            if (section == content || section->isAncestorOf(f)) inSection << f;
        const QList<QWidget*> expected = tabStops(section);
        for (QWidget* stop : expected)
            EXPECT_TRUE(inSection.contains(stop)) << "Tab never reaches " << describe(stop).toStdString();
        EXPECT_EQ(inSection.size(), expected.size());
        const QStringList wrong = againstReading(*w.full, inSection);
        EXPECT_TRUE(wrong.isEmpty()) << wrong.join(QLatin1Char('\n')).toStdString();
    }
    ASSERT_TRUE(walk.contains(stripe->cards().at(1)->replaceButton()));
    ASSERT_TRUE(walk.contains(stripe->cards().at(1)->removeButton()));
}

// Each stop of the walk, as Tab reaches it: in view, and drawn otherwise than
// when the focus has moved on (the focus is marked, whatever the control).
TEST(SettingsWindowFocus, TheFocusedControlIsInViewAndMarked) {
    // Focus is drawn only in the active window: no other test's window may take that.
    if (!testing_support::runOnOwnDisplay()) return;
    FocusWindow w(true);
    w.settings.setWallSchedule(WallSchedule{true, 3, 9, 30}); // its time steppers too
    flush();
    QWidget* content = w.full->scrollArea()->widget();
    const QWidget* viewport = w.full->scrollArea()->viewport();
    // On the first stop by the keyboard: a focus set by the program is drawn
    // only once the keyboard has moved it.
    QWidget* first = tabStops(content).first();
    first->setFocus(Qt::TabFocusReason);
    QTest::keyClick(first, Qt::Key_Tab);
    QTest::keyClick(w.full->focusWidget(), Qt::Key_Backtab);
    flush();
    ASSERT_EQ(w.full->focusWidget(), first);
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.full.get()));
    QStringList unseen, unmarked;
    QList<QWidget*> walked;
    for (int i = 0; i < 400; ++i) {
        QWidget* focused = w.full->focusWidget();
        if (!focused || walked.contains(focused) || !content->isAncestorOf(focused)) break;
        walked << focused;
        const QRect r(focused->mapTo(viewport, QPoint(0, 0)), focused->size());
        if (!viewport->rect().contains(r)) unseen << describe(focused);
        const QImage marked = focused->grab().toImage();
        if (qobject_cast<QCheckBox*>(focused) && !QFile::exists(QStringLiteral("/tmp/settings-focus-check.png")))
            w.full->grab().save(QStringLiteral("/tmp/settings-focus-check.png"));
        if (qobject_cast<LabelledStepper*>(focused)) marked.save(QStringLiteral("/tmp/settings-focus-stepper.png"));
        QTest::keyClick(focused, Qt::Key_Tab);
        flush();
        if (focused->grab().toImage() == marked) unmarked << describe(focused);
    }
    EXPECT_GT(walked.size(), 20);
    EXPECT_TRUE(unseen.isEmpty()) << "focused out of view: " << unseen.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(unmarked.isEmpty()) << "focus not drawn: " << unmarked.join(QStringLiteral(", ")).toStdString();
}

TEST(SettingsWindowFocus, TheTimeSteppersAnswerTheArrowKeys) {
    FocusWindow w;
    w.settings.setWallSchedule(WallSchedule{true, 3, 9, 30});
    flush();
    CelebrationsSection* celebrations = w.full->celebrationsSection();
    const struct {
        const char* name;
        LabelledStepper* stepper;
        Qt::Key key;
        WallSchedule after;
    } cases[] = {
        {"hour up", celebrations->hourStepper(), Qt::Key_Up, WallSchedule{true, 3, 10, 30}},
        {"hour down", celebrations->hourStepper(), Qt::Key_Down, WallSchedule{true, 3, 9, 30}},
        {"minute down", celebrations->minuteStepper(), Qt::Key_Down, WallSchedule{true, 3, 9, 29}},
        {"minute up", celebrations->minuteStepper(), Qt::Key_Up, WallSchedule{true, 3, 9, 30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.stepper->setFocus(Qt::TabFocusReason);
        flush();
        ASSERT_EQ(w.full->focusWidget(), c.stepper);
        QTest::keyClick(c.stepper, c.key);
        flush();
        EXPECT_EQ(w.settings.wallSchedule(), c.after);
    }
}
