// The Settings window's win-card section over a real brand storage in a
// temporary folder and temporary user defaults: the product name rule, the
// logo chosen through Qt's own file dialog, the delayed preview, what a
// settings write redraws, and closing the window with work pending.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimeZone>
#include <QVBoxLayout>

#include "base/FormatMoney.h"
#include "settings/Settings.h"
#include "settingswindow/WinCardSection.h"
#include "support/ManualSleeper.h"
#include "support/TestSupport.h"
#include "wincards/WinCardBrandStorage.h"
#include "wincards/WinCardCopy.h"

using testing_support::ManualSleeper;
using testing_support::spinUntil;
using testing_support::TempDefaults;
using testing_support::TempDir;

namespace {

const QString kUnreadable = QStringLiteral("Couldn't read that image. Try a PNG, JPG or SVG.");

using Drawn = std::pair<WinCardSpec, std::optional<WinCardBrand>>;

// A PNG logo of the given size in `dir`: an orange disc on transparency.
QString writeLogo(const TempDir& dir, const QString& name, QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0xe8, 0x5d, 0x20));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRect(QPoint(0, 0), size).adjusted(4, 4, -4, -4));
    painter.end();
    const QString path = dir.file(name);
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

// Runs what is queued now: the section's handler of a settings write is.
void flush() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

struct Harness {
    TempDefaults defaults;
    Settings settings{*defaults};
    TempDir brandFolder;
    TempDir files;
    WinCardBrandStorage storage{*defaults, brandFolder.path(), [](const QString&) {}};
    ManualSleeper sleeper;
    FixedClock clock{Instant::fromUnix(1'773'057'600)};
    // Every card the section had drawn, in order.
    QList<Drawn> drawn;
    QWidget window;
    WinCardSection* section = nullptr;

    Harness() {
        WinCardBrandSource source;
        source.brand = [this] { return storage.current(); };
        source.previewImage = [this](const WinCardSpec& card, const std::optional<WinCardBrand>& brand) {
            drawn.append({card, brand});
            return WinCardBrandStorage::previewImage(card, brand);
        };
        source.logoImage = [this] { return storage.logoImage(); };
        source.sourceIsSmall = [this] { return storage.sourceIsSmall(); };
        source.importLogo = [this](const QString& path) { return storage.importLogo(path); };
        source.removeLogo = [this] { storage.removeLogo(); };
        section = new WinCardSection(settings, std::move(source), {&sleeper, &clock});
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(22, 22, 22, 22);
        layout->addWidget(section);
        layout->addStretch(1);
        window.resize(560, 900);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    WinCardBrandBlock& block() const { return *section->brandBlock(); }

    // Ends every pause asked for so far, then runs what they started.
    void wakeAll() {
        while (sleeper.wake()) {
        }
        flush();
    }

    // "Choose logo…", then the file typed into Qt's dialog and Return.
    QFileDialog* openChooser() {
        QTest::mouseClick(block().chooseButton(), Qt::LeftButton);
        QFileDialog* panel = block().logoPanel();
        EXPECT_NE(panel, nullptr);
        return panel;
    }
    void pick(QFileDialog* panel, const QString& path) {
        const QFileInfo file(path);
        panel->setDirectory(file.absolutePath());
        auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        // Set, not typed: typing would open the completer's list, which takes the Return.
        name->setText(file.fileName());
        QTest::keyClick(name, Qt::Key_Return);
    }
    void choose(const QString& path) {
        QFileDialog* panel = openChooser();
        ASSERT_NE(panel, nullptr);
        pick(panel, path);
        ASSERT_TRUE(spinUntil([&] { return block().logoPanel() == nullptr; }));
        flush();
    }
};

TEST(WinCardSection, TheNameKeepsItsFirstFortyCharacters) {
    const QString forty = QStringLiteral("Acme Tools Pro Edition for Tiny Studios!");
    ASSERT_EQ(forty.size(), 40);
    const QString accent = QStringLiteral("e\u0301"); // e and a combining acute: one character
    struct Case {
        const char* name;
        QString typed;
        bool pasted;
        QString kept;
    };
    const Case cases[] = {
        {"forty", forty, false, forty},
        {"a 41st typed", forty + QStringLiteral("X"), false, forty},
        {"sixty pasted", forty + QStringLiteral("12345678901234567890"), true, forty},
        {"accents count once", accent.repeated(41), true, accent.repeated(40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        QLineEdit* field = h.section->nameField();
        if (c.pasted)
            field->insert(c.typed);
        else
            QTest::keyClicks(field, c.typed);
        EXPECT_EQ(field->text(), c.kept);
        EXPECT_EQ(h.settings.winCardProductName(), c.kept);
        EXPECT_EQ(h.section->counter()->text(), QStringLiteral("40/40"));
    }
}

TEST(WinCardSection, ThePixelLettersHintShowsWhenTheCardWouldLetterTheNameOtherwise) {
    struct Case {
        QString name;
        bool hint;
        QString counter;
    };
    const Case cases[] = {
        {QString(), false, "0/40"},
        {QStringLiteral("Acme Tools 2"), false, "12/40"},
        {QStringLiteral("  Acme Tools  "), false, "14/40"},
        {QStringLiteral("Caf\u00e9 Ol\u00e9"), true, "8/40"},
        {QStringLiteral("Acme  Tools"), true, "11/40"},
        {QStringLiteral("Acme \U0001F680"), true, "6/40"},
    };
    Harness h;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        h.section->nameField()->setText(c.name);
        EXPECT_EQ(h.section->pixelLettersHint()->isVisibleTo(h.section), c.hint);
        EXPECT_EQ(h.section->counter()->text(), c.counter);
    }
}

// A burst of keys draws the card once, after the pause that follows the last
// key, with the typed name as the card will letter it.
TEST(WinCardSection, ThePreviewIsDrawnAgainAfterThePauseThatFollowsTheLastKey) {
    Harness h;
    ASSERT_EQ(h.drawn.size(), 1) << "drawn once on coming on screen";
    EXPECT_EQ(h.drawn[0].first, h.section->sampleCard());
    EXPECT_EQ(h.drawn[0].second, std::nullopt) << "no name and no logo: no brand";
    EXPECT_TRUE(h.block().previewView()->isVisible());
    EXPECT_EQ(h.block().previewView()->image().size(), QSize(1200, 675));

    QTest::keyClicks(h.section->nameField(), QStringLiteral("Acme"));
    flush();
    EXPECT_EQ(h.sleeper.pauses(), (QList<double>{0.15, 0.15, 0.15, 0.15}));
    EXPECT_EQ(h.drawn.size(), 1) << "nothing drawn while typing";
    EXPECT_TRUE(h.block().refreshPending());

    h.wakeAll();
    ASSERT_EQ(h.drawn.size(), 2);
    ASSERT_TRUE(h.drawn[1].second);
    EXPECT_EQ(h.drawn[1].second->name, QStringLiteral("Acme"));
    EXPECT_FALSE(h.block().refreshPending());
}

TEST(WinCardSection, TheSampleCardIsTheThousandDollarClubWithTheAmountWhenAsked) {
    Harness h;
    const QString date = WinCardCopy::dateText(h.clock.now(), QTimeZone::systemTimeZone());
    const WinCardSpec without{QStringLiteral("$1k club"),
                              date,
                              std::nullopt,
                              {},
                              QStringLiteral("$1,000 in all-time sales"),
                              std::nullopt};
    EXPECT_EQ(h.section->sampleCard(), without);

    // The switch draws the card again at once, with the amount, and back.
    h.section->amountSwitch()->click();
    EXPECT_TRUE(h.settings.showWinAmounts());
    ASSERT_EQ(h.drawn.size(), 2);
    EXPECT_EQ(h.drawn[1].first.amountText, formatMoney(1240, QStringLiteral("USD")));
    h.section->amountSwitch()->click();
    ASSERT_EQ(h.drawn.size(), 3);
    EXPECT_EQ(h.drawn[2].first, without);
    EXPECT_TRUE(h.sleeper.pauses().isEmpty()) << "the switch does not wait";
}

// A write of any other setting draws nothing; a write of the logo stamp or of
// the switch by someone else draws at once; a card equal to the one shown is
// never drawn again.
TEST(WinCardSection, OnlyAWriteOfWhatTheCardShowsDrawsItAgain) {
    struct Case {
        const char* name;
        std::function<void(Harness&)> write;
        int draws;
    };
    const Case cases[] = {
        {"another key", [](Harness& h) { h.defaults->setInteger(QStringLiteral("salesWallHour"), 9); }, 0},
        {"the menu figure", [](Harness& h) { h.defaults->setString(QStringLiteral("menuBarMetric"), "mrr"); },
         0},
        {"the same switch value", [](Harness& h) { h.settings.setShowWinAmounts(false); }, 0},
        {"a window becoming active", [](Harness& h) { h.window.activateWindow(); }, 0},
        {"the switch by another writer", [](Harness& h) { h.settings.setShowWinAmounts(true); }, 1},
        {"a new logo stamp, same picture", [](Harness& h) { h.settings.setWinCardLogoStamp("x"); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        const qsizetype before = h.drawn.size();
        c.write(h);
        flush();
        EXPECT_EQ(h.drawn.size() - before, c.draws);
        EXPECT_EQ(h.section->amountSwitch()->isChecked(), h.settings.showWinAmounts());
    }
}

TEST(WinCardSection, AnotherWriterOfTheNameIsFollowedAfterThePause) {
    Harness h;
    h.settings.setWinCardProductName(QStringLiteral("Acme"));
    flush();
    EXPECT_EQ(h.section->nameField()->text(), QStringLiteral("Acme"));
    EXPECT_EQ(h.section->counter()->text(), QStringLiteral("4/40"));
    EXPECT_EQ(h.drawn.size(), 1);
    h.wakeAll();
    ASSERT_EQ(h.drawn.size(), 2);
    EXPECT_EQ(h.drawn[1].second->name, QStringLiteral("Acme"));
}

// Good logo, then an unreadable file, then "Remove": the stamp, the
// thumbnail, the buttons, the error line and the preview at every step.
TEST(WinCardSection, ALogoChosenThroughTheDialogThenAFailedImportThenRemove) {
    Harness h;
    WinCardBrandBlock& b = h.block();
    EXPECT_TRUE(b.noLogoLabel()->isVisible());
    EXPECT_FALSE(b.removeButton()->isVisible());
    EXPECT_EQ(b.chooseButton()->text(), QStringLiteral("Choose logo…"));

    QFileDialog* panel = h.openChooser();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    EXPECT_EQ(panel->parentWidget(), &h.window);
    EXPECT_TRUE(panel->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_FALSE(b.chooseButton()->isEnabled()) << "disabled while the chooser is open";
    h.pick(panel, writeLogo(h.files, QStringLiteral("logo.png"), QSize(600, 300)));
    ASSERT_TRUE(spinUntil([&] { return b.logoPanel() == nullptr; }));
    flush();
    EXPECT_TRUE(b.chooseButton()->isEnabled());
    EXPECT_FALSE(h.settings.winCardLogoStamp().isEmpty());
    ASSERT_TRUE(b.thumbnail());
    EXPECT_TRUE(b.thumbnailView()->isVisible());
    EXPECT_EQ(b.thumbnailView()->accessibleName(), QStringLiteral("Product logo"));
    EXPECT_FALSE(b.noLogoLabel()->isVisible());
    EXPECT_TRUE(b.removeButton()->isVisible());
    EXPECT_EQ(b.removeButton()->text(), QStringLiteral("Remove"));
    EXPECT_FALSE(b.smallSourceNote()->isVisible());
    EXPECT_FALSE(b.errorLine()->isVisible());
    ASSERT_TRUE(h.drawn.last().second && h.drawn.last().second->logo) << "the card is drawn with the logo";
    const qsizetype drawnWithLogo = h.drawn.size();

    QFile junk(h.files.file(QStringLiteral("broken.png")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a picture");
    junk.close();
    h.choose(junk.fileName());
    EXPECT_EQ(b.error(), kUnreadable);
    EXPECT_TRUE(b.errorLine()->isVisible());
    EXPECT_EQ(b.errorLine()->text(), kUnreadable);
    EXPECT_TRUE(b.removeButton()->isVisible()) << "the stored logo stays";
    EXPECT_EQ(h.drawn.size(), drawnWithLogo) << "nothing changed on the card";

    QTest::mouseClick(b.removeButton(), Qt::LeftButton);
    flush();
    EXPECT_TRUE(h.settings.winCardLogoStamp().isEmpty());
    EXPECT_EQ(b.error(), std::nullopt);
    EXPECT_FALSE(b.errorLine()->isVisible());
    EXPECT_TRUE(b.noLogoLabel()->isVisible());
    EXPECT_FALSE(b.removeButton()->isVisible());
    EXPECT_EQ(h.drawn.last().second, std::nullopt);

    // A small source shows its note.
    h.choose(writeLogo(h.files, QStringLiteral("small.png"), QSize(120, 60)));
    EXPECT_TRUE(b.smallSource());
    EXPECT_TRUE(b.smallSourceNote()->isVisible());
    EXPECT_EQ(b.smallSourceNote()->text(),
              QStringLiteral("Use a logo at least 300 px wide for a sharp card"));
}

TEST(WinCardSection, EveryTextIsShownAsPlainText) {
    Harness h;
    QFile junk(h.files.file(QStringLiteral("<img src=x>.png")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.close();
    h.section->nameField()->setText(QStringLiteral("<b>Acme</b>"));
    h.choose(junk.fileName());
    ASSERT_EQ(h.block().error(), kUnreadable);
    for (const QLabel* label : h.section->findChildren<QLabel*>()) {
        SCOPED_TRACE(label->text().toStdString());
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
}

// Closing the Settings window drops the refresh still waiting and closes the
// chooser; a choice confirmed just before the close imports nothing either.
TEST(WinCardSection, ClosingTheWindowDropsTheWaitingRefreshAndTheChooser) {
    Harness h;
    QTest::keyClicks(h.section->nameField(), QStringLiteral("Acme"));
    h.section->settingsWindowWillClose();
    h.wakeAll();
    EXPECT_EQ(h.drawn.size(), 1);

    const QString logo = writeLogo(h.files, QStringLiteral("logo.png"), QSize(600, 300));
    QPointer<QFileDialog> open = h.openChooser();
    ASSERT_TRUE(open);
    h.section->settingsWindowWillClose();
    ASSERT_TRUE(spinUntil([&] { return open.isNull(); })) << "the chooser is closed (and deleted)";
    EXPECT_TRUE(h.block().chooseButton()->isEnabled());

    QPointer<QFileDialog> confirmed = h.openChooser();
    ASSERT_TRUE(confirmed);
    confirmed->selectFile(logo);
    static_cast<QDialog*>(confirmed.data())->done(QDialog::Accepted);
    h.section->settingsWindowWillClose();
    ASSERT_TRUE(spinUntil([&] { return confirmed.isNull(); }));
    flush();
    EXPECT_TRUE(h.settings.winCardLogoStamp().isEmpty()) << "nothing imported";
    EXPECT_EQ(h.block().logoPanel(), nullptr);
    EXPECT_TRUE(h.block().chooseButton()->isEnabled());

    // Shown again, the section draws afresh, with the name typed before.
    h.window.hide();
    h.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&h.window));
    ASSERT_EQ(h.drawn.size(), 2);
    EXPECT_EQ(h.drawn[1].second->name, QStringLiteral("Acme"));
}

// A hidden section keeps no pictures: the card and the logo go with the
// window and come back when it shows, in the same room; nothing is drawn
// while no one sees it.
TEST(WinCardSection, AHiddenSectionHoldsNoPicturesAndShowsThemAgain) {
    Harness h;
    h.choose(writeLogo(h.files, QStringLiteral("logo.png"), QSize(600, 300)));
    WinCardBrandBlock& b = h.block();
    ASSERT_TRUE(b.preview());
    ASSERT_TRUE(b.thumbnail());
    const QSize shown = b.previewView()->size();
    const qsizetype draws = h.drawn.size();

    h.window.hide();
    EXPECT_FALSE(b.preview());
    EXPECT_FALSE(b.thumbnail());
    EXPECT_TRUE(b.previewView()->image().isNull());
    EXPECT_TRUE(b.thumbnailView()->pixmap().isNull());
    EXPECT_EQ(b.previewView()->heightForWidth(shown.width()), shown.height()) << "its room is kept";
    h.settings.setShowWinAmounts(true);
    flush();
    EXPECT_EQ(h.drawn.size(), draws) << "nothing drawn while hidden";
    EXPECT_FALSE(b.preview());

    h.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&h.window));
    ASSERT_TRUE(b.preview());
    EXPECT_EQ(b.previewView()->image().size(), QSize(1200, 675));
    EXPECT_EQ(b.previewView()->size(), shown);
    EXPECT_TRUE(b.thumbnail());
    EXPECT_FALSE(b.thumbnailView()->pixmap().isNull());
    ASSERT_EQ(h.drawn.size(), draws + 1);
    EXPECT_TRUE(h.drawn.back().first.amountText.has_value()) << "drawn as the settings are now";
}

// For a person to look at: the section with a name, a logo and amounts on.
TEST(WinCardSection, Screenshot) {
    Harness h;
    h.section->nameField()->setText(QStringLiteral("Acme Tools"));
    h.choose(writeLogo(h.files, QStringLiteral("logo.png"), QSize(600, 300)));
    h.section->amountSwitch()->click();
    h.wakeAll();
    QCoreApplication::processEvents();
    EXPECT_TRUE(h.window.grab().save(testing_support::artefactDir() +
                                     QStringLiteral("/settings-win-card-section.png")));
}

} // namespace
