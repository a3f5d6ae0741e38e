/*
 * Tests how share cards are classified and captioned, and how shared card images are written to
 * disk and removed. CardShareCopy::kind sorts a WinCardSpec by its exact title and, for club
 * cards, by its subtitle. The caption, link-line and title functions then build text from the
 * card, an optional kind that overrides the title, an optional product name and whether to show
 * the amount. CardShareFile writes PNG bytes to an owner-only folder under a random name. Its
 * remove deletes only such files lying directly in that folder, and its default folder comes from
 * the XDG runtime or cache variables.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "WinCardPrinters.h"
#include "wincards/CardShareCopy.h"

namespace {

using Case = CardShareKind::Case;
using Kind = std::optional<CardShareKind>;

// Builds a card with a fixed date and no other optional parts, so only title, subtitle and amount
// vary across the tests.
WinCardSpec card(const QString& title, std::optional<QString> subtitle = std::nullopt,
                 std::optional<QString> amount = std::nullopt) {
    return WinCardSpec{title, QStringLiteral("Mar 5, 2026"), amount, {}, subtitle, std::nullopt};
}

// Every written caption ends with this link line; rows store the caption without it.
const QString tail = QStringLiteral("\n\ncard by " BONKBELL_SITE_MARK);

} // namespace

// Titles match exactly and by case: "first sale!" and "$1K Club" fall back to win. Only "$10K
// club" with the plain subtitle "$10,000 in all-time sales" becomes clubAllTime, carrying both
// amounts. Other lowercase club titles give clubNeedsCopy: an MRR in either part, an empty amount,
// a missing space or no subtitle.
TEST(CardShareCopy, ClassifiesCardsByTitleAndSubtitle) {
    struct Row {
        const char* title;
        std::optional<QString> subtitle;
        CardShareKind expected;
    };
    const Row rows[] = {
        {"First sale!", std::nullopt, CardShareKind::of(Case::firstSale)},
        {"first sale!", std::nullopt, CardShareKind::of(Case::win)},
        {"Sales wall", std::nullopt, CardShareKind::of(Case::salesWall)},
        {"$10K club", QStringLiteral("$10,000 in all-time sales"),
         CardShareKind::clubAllTime(QStringLiteral("$10K"), QStringLiteral("$10,000"))},
        {"$1K MRR club", QStringLiteral("$1,000 in all-time sales"), CardShareKind::of(Case::clubNeedsCopy)},
        {"$1K club", QStringLiteral("$1,000 MRR in all-time sales"), CardShareKind::of(Case::clubNeedsCopy)},
        {" club", QStringLiteral("$1 in all-time sales"), CardShareKind::of(Case::clubNeedsCopy)},
        {"$1K club", QStringLiteral("$1,000in all-time sales"), CardShareKind::of(Case::clubNeedsCopy)},
        {"$1K club", QStringLiteral(" in all-time sales"), CardShareKind::of(Case::clubNeedsCopy)},
        {"$1K club", std::nullopt, CardShareKind::of(Case::clubNeedsCopy)},
        {"$1K Club", QStringLiteral("$1,000 in all-time sales"), CardShareKind::of(Case::win)},
        {"New best day!", std::nullopt, CardShareKind::of(Case::win)},
    };
    for (const Row& r : rows)
        EXPECT_EQ(CardShareCopy::kind(card(QString::fromUtf8(r.title), r.subtitle)), r.expected) << r.title;
}

// Each row checks that five functions agree. text().caption and caption give the body plus the
// link line, captionWithoutLinkLine gives the body alone, and both title functions give the same
// title. A product name replaces "my app", and a blank amount or showAmount false switches to the
// wording without an amount.
TEST(CardShareCopy, CaptionsAndRedditTitles) {
    // The spaces and newline around the amount show it is trimmed before being placed, giving
    // "$1,234".
    const auto padded = QStringLiteral("  $1,234 \n");
    struct Row {
        WinCardSpec card;
        Kind kind;
        std::optional<QString> product;
        bool showAmount;
        QString captionBody; // before the link line
        QString reddit;
    };
    const Row rows[] = {
        {card("First sale!"), std::nullopt, std::nullopt, true,
         "Someone actually paid for my app! First sale ever, and I can't stop smiling.",
         "Someone actually paid for my app. My first sale!"},
        {card("First sale!"), std::nullopt, QStringLiteral("Acme"), true,
         "Someone actually paid for Acme! First sale ever, and I can't stop smiling.",
         "Someone actually paid for Acme. My first sale!"},
        {card("$10K club", QStringLiteral("$10,000 in all-time sales")), std::nullopt, QStringLiteral("Acme"), true,
         "Acme just made the $10K club. That's $10,000 in all-time sales, and I'm a little giddy about it.",
         "Acme just passed $10,000 in all-time sales"},
        {card("$10K club", QStringLiteral("$10,000 in all-time sales")), std::nullopt, std::nullopt, true,
         "My app just made the $10K club. That's $10,000 in all-time sales, and I'm a little giddy about it.",
         "My app just passed $10,000 in all-time sales"},
        {card("Sales wall", std::nullopt, padded), std::nullopt, std::nullopt, true,
         "My app brought in $1,234 this week! I'm going to sit here and enjoy that for a minute.",
         "My app brought in $1,234 this week"},
        {card("Sales wall", std::nullopt, QStringLiteral(" \n ")), std::nullopt, QStringLiteral("Acme"), true,
         "Good week for Acme! Here's how the sales stacked up.", "A good sales week for Acme"},
        {card("Sales wall", std::nullopt, padded), std::nullopt, std::nullopt, false,
         "Good week for my app! Here's how the sales stacked up.", "A good sales week for my app"},
        {card("Sale", std::nullopt, QStringLiteral("$49")), std::nullopt, std::nullopt, true,
         "Another $49 sale for my app! Still gets me every time.",
         "Another sale for my app. Still gets me every time"},
        {card("Sale", std::nullopt, QStringLiteral("$49")), std::nullopt, std::nullopt, false,
         "Another sale for my app! Still gets me every time.", "Another sale for my app. Still gets me every time"},
        // A kind passed in wins over the title.
        {card("First sale!"), CardShareKind::revenue(RevenueShareMetric::week), std::nullopt, true,
         "My sales this week!", "My sales this week!"},
        {card("MRR"), CardShareKind::moneyGraph(QStringLiteral("daily sales")), std::nullopt, true,
         "My daily sales over the last 6 months!", "My daily sales over the last 6 months!"},
        // A name that cleans to nothing is no name.
        {card("Sale"), std::nullopt, QStringLiteral("   "), false,
         "Another sale for my app! Still gets me every time.", "Another sale for my app. Still gets me every time"},
    };
    // The expected caption is the row's body with the shared link line added.
    for (const Row& r : rows) {
        const QString expected = r.captionBody + tail;
        EXPECT_EQ(CardShareCopy::text(r.card, r.kind, r.product, r.showAmount).caption, expected) << r.captionBody;
        EXPECT_EQ(CardShareCopy::caption(r.card, r.kind, r.product, r.showAmount), expected);
        EXPECT_EQ(CardShareCopy::captionWithoutLinkLine(r.card, r.kind, r.product, r.showAmount), r.captionBody);
        EXPECT_EQ(CardShareCopy::redditTitle(r.card, r.kind, r.product, r.showAmount), r.reddit);
        EXPECT_EQ(CardShareCopy::writtenRedditTitle(r.card, r.kind, r.product, r.showAmount), r.reddit);
    }
}

// With no written copy, text and redditTitle return the placeholder itself, while the
// optional-returning functions give nullopt, so callers can tell missing copy from real copy.
TEST(CardShareCopy, ClubWithoutWrittenCopyHasOnlyThePlaceholder) {
    const auto mrrClub = card("$1K MRR club", QStringLiteral("$1,000 in all-time sales"));
    const auto p = QStringLiteral("Acme");
    EXPECT_EQ(CardShareCopy::text(mrrClub, std::nullopt, p, true).caption, QStringLiteral("{CAPTION_CLUB_MRR}"));
    EXPECT_EQ(CardShareCopy::redditTitle(mrrClub, std::nullopt, p, true), QStringLiteral("{CAPTION_CLUB_MRR}"));
    EXPECT_EQ(CardShareCopy::caption(mrrClub, std::nullopt, p, true), std::nullopt);
    EXPECT_EQ(CardShareCopy::captionWithoutLinkLine(mrrClub, std::nullopt, p, true), std::nullopt);
    EXPECT_EQ(CardShareCopy::writtenRedditTitle(mrrClub, std::nullopt, p, true), std::nullopt);
    // A card text that looks like a template field gives no caption either.
    const auto odd = card("{MARK} club", QStringLiteral("$1 in all-time sales"));
    EXPECT_EQ(CardShareCopy::caption(odd, std::nullopt, p, true), std::nullopt);
}

// Each revenue metric has one fixed caption. The mail subject, like the captions, treats a
// whitespace-only product name as no name.
TEST(CardShareCopy, RevenueCaptionsMailSubjectsAndPlaceholders) {
    const std::pair<RevenueShareMetric, const char*> revenue[] = {
        {RevenueShareMetric::today, "My sales today!"},   {RevenueShareMetric::week, "My sales this week!"},
        {RevenueShareMetric::month, "My sales this month!"}, {RevenueShareMetric::allTime, "My all-time sales!"},
        {RevenueShareMetric::mrr, "My MRR for the month!"},  {RevenueShareMetric::arr, "My ARR for the year!"},
    };
    for (const auto& [metric, text] : revenue) EXPECT_EQ(CardShareCopy::revenueCaption(metric), QString(text));

    EXPECT_EQ(CardShareCopy::mailSubject(std::nullopt), QStringLiteral("A little win for my app"));
    EXPECT_EQ(CardShareCopy::mailSubject(QStringLiteral(" \t")), QStringLiteral("A little win for my app"));
    EXPECT_EQ(CardShareCopy::mailSubject(QStringLiteral("Acme")), QStringLiteral("A little win for Acme"));

    // Per these rows, "{NAME}" and "{{x}}" count as placeholders. Braces holding a space or tab,
    // empty braces and a lone brace do not.
    const std::pair<const char*, bool> placeholders[] = {
        {"{A B}", false}, {"{}", false}, {"x {NAME} y", true}, {"{{x}}", true}, {"{a\tb}", false}, {"{", false},
    };
    for (const auto& [text, has] : placeholders) EXPECT_EQ(CardShareCopy::hasPlaceholder(text), has) << text;

    EXPECT_EQ(CardShareCopy::postTo(CardShareCopy::copyOpenReddit), QStringLiteral("Post to Reddit"));
    // The button text ends in the single ellipsis character, not three dots.
    EXPECT_EQ(CardShareCopy::shareButton, QStringLiteral("Share\u2026"));
}

// Each test gets a fresh temporary root, removed with the fixture. The share subfolder is not made
// here, so write must create it.
class CardShareFileTest : public ::testing::Test {
protected:
    QTemporaryDir root;
    QString dir() const { return root.path() + "/share"; }
    // ASSERT inside this void helper only returns from the helper, not from the calling test.
    static void touch(const QString& path) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("png");
    }
};

// write creates the folder with mode 0700 and the file with mode 0600. It names the file with an
// uppercase hex UUID, and remove then deletes it.
TEST_F(CardShareFileTest, WritesAnOwnerOnlyFileInAnOwnerOnlyFolder) {
    QString error;
    const auto path = CardShareFile::write(QByteArray("\x89PNG"), dir(), &error);
    ASSERT_TRUE(path) << error.toStdString();
    EXPECT_TRUE(QFileInfo(*path).fileName().contains(
        QRegularExpression("^BonkBell-card-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.png$")))
        << path->toStdString();
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(*path).constData(), &st), 0);
    // Masking with 0777 drops the file-type bits, so only the permission bits are compared.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(dir()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(CardShareFile::remove(*path, dir()));
    EXPECT_FALSE(QFileInfo::exists(*path));
}

// When the folder path names an existing regular file, write returns no path and fills error.
TEST_F(CardShareFileTest, AWriteIntoAFileInsteadOfAFolderFails) {
    touch(root.path() + "/plain");
    QString error;
    EXPECT_FALSE(CardShareFile::write(QByteArray("x"), root.path() + "/plain", &error));
    EXPECT_FALSE(error.isEmpty());
}

// remove deletes only a regular file named with the card prefix and a lowercase .png, directly in
// the folder. Everything else stays and returns false: an uppercase extension, a subfolder even
// reached through "..", another prefix, a link pointing out, a folder with a card name, and a file
// outside. A matching name that does not exist returns true.
TEST_F(CardShareFileTest, RemovesOnlyItsOwnFilesDirectlyInTheFolder) {
    ASSERT_TRUE(QDir().mkpath(dir() + "/sub"));
    ASSERT_TRUE(QDir().mkpath(dir() + "/BonkBell-card-dir.png"));
    const QString outside = root.path() + "/BonkBell-card-outside.png";
    touch(outside);
    touch(dir() + "/BonkBell-card-A.PNG");
    touch(dir() + "/sub/BonkBell-card-B.png");
    touch(dir() + "/other-C.png");
    // The link has a matching name but points outside the folder, so only the name test would
    // pass.
    ASSERT_TRUE(QFile::link(outside, dir() + "/BonkBell-card-link.png"));

    struct Row {
        QString file;
        bool removed;
    };
    const Row rows[] = {
        {dir() + "/BonkBell-card-A.PNG", false},
        {dir() + "/sub/BonkBell-card-B.png", false},
        {dir() + "/sub/../sub/BonkBell-card-B.png", false},
        {dir() + "/other-C.png", false},
        {dir() + "/BonkBell-card-link.png", false}, // points out of the folder
        {dir() + "/BonkBell-card-dir.png", false},
        {outside, false},
        {dir() + "/BonkBell-card-gone.png", true},
    };
    for (const Row& r : rows) EXPECT_EQ(CardShareFile::remove(r.file, dir()), r.removed) << r.file.toStdString();
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_TRUE(QFileInfo::exists(dir() + "/BonkBell-card-A.PNG"));
    EXPECT_TRUE(QFileInfo::exists(dir() + "/sub/BonkBell-card-B.png"));
    EXPECT_TRUE(QFileInfo(dir() + "/BonkBell-card-dir.png").isDir());
}

// defaultDirectory uses XDG_RUNTIME_DIR and falls back to XDG_CACHE_HOME when it is empty,
// appending the app folder and "share". proposedName turns the slash and the embedded NUL each
// into "-", adds the app name in front and ".png" at the end.
TEST(CardShareFile, DefaultFolderIsTheUsersOwnAndProposedNamesHoldNoSlash) {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray cache = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_RUNTIME_DIR", "/run/user/1000");
    EXPECT_EQ(CardShareFile::defaultDirectory(), QStringLiteral("/run/user/1000/Bonk Bell/share"));
    qputenv("XDG_RUNTIME_DIR", "");
    qputenv("XDG_CACHE_HOME", "/home/u/.cache");
    EXPECT_EQ(CardShareFile::defaultDirectory(), QStringLiteral("/home/u/.cache/Bonk Bell/share"));
    // Both variables are put back to their earlier values for the tests that follow.
    qputenv("XDG_RUNTIME_DIR", runtime);
    qputenv("XDG_CACHE_HOME", cache);
    // The explicit length 11 keeps the NUL and the "x" after it; fromUtf8 given no length would
    // stop at the NUL.
    EXPECT_EQ(CardShareFile::proposedName(QString::fromUtf8("MRR / ARR\0x", 11)),
              QStringLiteral("Bonk Bell MRR - ARR-x.png"));
}
