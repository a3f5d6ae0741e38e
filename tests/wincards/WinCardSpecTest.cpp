/*
 * Unit tests pin down the exact output of the win-card helpers. They cover WinCardSpec's JSON
 * writing and strict reading, WinCardText's name cleanup and character-aware prefixing,
 * WinCardCopy's date text and share link, and WinCardBrand's emptiness check. Each test calls the
 * code with literal input and compares the result with exact expected values, so key order,
 * spacing and edge cases are all fixed here. The last test changes the process TZ variable and
 * sets it back at the end, so any code that reads the system zone during that test sees the
 * changed value.
 */
#include <gtest/gtest.h>

#include <ctime>

#include <QUrlQuery>

#include "WinCardPrinters.h"
#include "wincards/WinCardCopy.h"
#include "wincards/WinCardSpec.h"
#include "wincards/WinCardText.h"

TEST(WinCardSpec, JsonLeavesOutAbsentFieldsButNeverLines) {
    WinCardSpec bare{QStringLiteral("First sale"),
                     QStringLiteral("Mar 5, 2026"),
                     std::nullopt,
                     {},
                     std::nullopt,
                     std::nullopt};
    // The two expected strings fix the key order as title, dateText, amountText, lines, subtitle,
    // extra. Absent optional fields are left out entirely, but lines is always written, even when
    // it is empty.
    EXPECT_EQ(bare.toJsonText(), QByteArray(R"({"title":"First sale","dateText":"Mar 5, 2026","lines":[]})"));
    const auto back = WinCardSpec::fromJsonText(bare.toJsonText());
    ASSERT_TRUE(back);
    // An equal result after the round trip shows that missing optional keys read back as nullopt.
    EXPECT_EQ(*back, bare);

    WinCardSpec full{QStringLiteral("Best day"),       QStringLiteral("Mar 5, 2026"),
                     QStringLiteral("\u20AC1.234,50"), {QStringLiteral("12 sales"), QString()},
                     QStringLiteral("$10K club"),      QStringLiteral("+12%")};
    EXPECT_EQ(full.toJsonText(),
              QByteArray(R"({"title":"Best day","dateText":"Mar 5, 2026","amountText":"€1.234,50",)"
                         R"("lines":["12 sales",""],"subtitle":"$10K club","extra":"+12%"})"));
    EXPECT_EQ(WinCardSpec::fromJsonText(full.toJsonText()), full);
}

TEST(WinCardSpec, JsonReadingIsStrictAboutRequiredKeysOnly) {
    struct Case {
        const char* json;
        bool ok;
    };
    // Unknown keys and null optional fields are accepted. Rejected inputs are a missing lines
    // array, a wrong type for a required or optional key, a non-object top level and truncated
    // JSON.
    const Case cases[] = {
        {R"({"title":"T","dateText":"D","lines":[],"amountText":null,"subtitle":null,"future":1})", true},
        {R"({"dateText":"D","title":"T","lines":["a"],"extra":"x"})", true},
        {R"({"title":"T","dateText":"D"})", false},          // no lines
        {R"({"title":7,"dateText":"D","lines":[]})", false}, // title a number
        {R"({"title":"T","dateText":"D","lines":"a"})", false},
        {R"({"title":"T","dateText":"D","lines":[1]})", false},
        {R"({"title":"T","dateText":"D","lines":[],"amountText":5})", false},
        {R"(["title"])", false},
        {R"({"title":"T",)", false},
    };
    for (const auto& c : cases) {
        QString error;
        const auto spec = WinCardSpec::fromJsonText(QByteArray(c.json), &error);
        EXPECT_EQ(spec.has_value(), c.ok) << c.json;
        // The error text is set exactly when parsing fails, so an empty error means the parse
        // succeeded.
        EXPECT_EQ(error.isEmpty(), c.ok) << c.json;
    }
    // An explicit null for an optional key reads as absent, the same as leaving the key out.
    const auto spec = WinCardSpec::fromJsonText(R"({"title":"T","dateText":"D","lines":[],"subtitle":null})");
    ASSERT_TRUE(spec);
    EXPECT_FALSE(spec->subtitle);
}

TEST(WinCardText, ProductNameKeepsOnlyWhatTheFontDraws) {
    struct Case {
        QString in, out;
    };
    // sixty is 60 characters long, so the case below checks the cut to 40.
    const QString sixty = QStringLiteral("abcdefghij").repeated(6);
    // The cases show that accents are stripped whether precomposed or combining, whitespace runs
    // collapse to one space and are trimmed, full-width forms fold to plain letters, and case and
    // punctuation are kept.
    const Case cases[] = {
        {QStringLiteral("  Caf\u00E9   Cr\u00E8me  "), QStringLiteral("Cafe Creme")},
        {QStringLiteral("Cafe\u0301"), QStringLiteral("Cafe")}, // decomposed accent
        {sixty, sixty.left(40)},
        {QStringLiteral("\u65E5\u672C"), QString()}, // characters the font lacks
        {QStringLiteral("a\tb"), QStringLiteral("a b")},
        {QStringLiteral("a\r\nb\n"), QStringLiteral("a b")},
        {QStringLiteral("Shop (beta)!"), QStringLiteral("Shop (beta)!")},
        {QStringLiteral("\uFF21\uFF43\uFF4D\uFF45\u3000\uFF11\uFF12\uFF01"),
         QStringLiteral("Acme 12!")}, // full width
        {QStringLiteral("\uFFE5100 \uFFE1"), QStringLiteral("\u00A5100 \u00A3")},
        {QStringLiteral("\u00C5ngstr\u00F6m \u00D8l \u00DF"),
         QStringLiteral("Angstrom l")}, // ø and ß have no fold
        {QStringLiteral("Na\u00EFve\U0001F680Rocket"), QStringLiteral("Naive Rocket")},
        {QStringLiteral("CASE kept"), QStringLiteral("CASE kept")},
        {QStringLiteral("\u20AC5 \"quoted\" & co."), QStringLiteral("\u20AC5 \"quoted\" & co.")},
        // The 40th character is a space: it is cut off, leaving 39.
        {QStringLiteral("x").repeated(39) + QStringLiteral(" tail"), QStringLiteral("x").repeated(39)},
        // Only the first 1,000 characters are read.
        {QStringLiteral("\U0001F680").repeated(999) + QStringLiteral("Acme"), QStringLiteral("A")},
        {QString(1000, QLatin1Char(' ')) + QStringLiteral("Acme"), QString()},
    };
    // The second-to-last case shows the 1,000 limit counts characters, not UTF-16 units. 999 emoji
    // take 1,998 units, yet one letter still fits as the 1,000th character.
    for (const auto& c : cases)
        EXPECT_EQ(WinCardText::productName(c.in), c.out) << c.in.toStdString();
}

// prefix and longerThan read a text's start only; they agree with the whole
// text's characters, wherever the start they read ends.
TEST(WinCardText, PrefixAndLengthAgreeWithTheWholeText) {
    // Each text stresses a grapheme boundary: CRLF, combining accents, a base letter with 100
    // marks, a skin-tone modifier, regional indicators in odd runs of three, and joiner-linked
    // emoji sequences.
    const QString texts[] = {
        QStringLiteral("Acme Tools"),
        QStringLiteral("a\r\nb\r\n\r\nc"),
        QStringLiteral("e\u0301").repeated(30),
        QStringLiteral("x") + QString(100, QChar(0x0301)) + QStringLiteral("y"), // one long character
        QStringLiteral("\U0001F44D\U0001F3FB a").repeated(20),                   // a modifier joins its emoji
        QStringLiteral("\U0001F1EB\U0001F1F7\U0001F1E9").repeated(15),            // flags pair up from the start
        QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467!").repeated(10),
    };
    for (const QString& text : texts) {
        const QList<QStringView> all = WinCardText::characters(text);
        // n runs from -1 to one past the end, so negative and past-the-end counts are both
        // checked. longerThan with -1 must be true for every text.
        for (int n = -1; n <= all.size() + 1; ++n) {
            QString start;
            // The expected prefix joins the first n clusters from characters(), so prefix must
            // never split a cluster. A negative n is clamped to zero, which expects an empty
            // string.
            for (const QStringView ch : all.mid(0, std::max(0, n))) start += ch;
            EXPECT_EQ(WinCardText::prefix(text, n), start) << text.toStdString() << " " << n;
            EXPECT_EQ(WinCardText::longerThan(text, n), all.size() > n) << text.toStdString() << " " << n;
        }
    }
}

TEST(WinCardSpec, ClubAccessibilityLabel) {
    WinCardSpec club{
        QStringLiteral("Hit"), QStringLiteral("Mar 5, 2026"), std::nullopt, {}, QStringLiteral("$10K club"),
        std::nullopt};
    // The label is the cleaned product name, then the title, then "card:", the subtitle and a
    // fixed suffix.
    EXPECT_EQ(club.clubAccessibilityLabel(QStringLiteral("Acme")),
              QStringLiteral("Acme Hit card: $10K club, made with Bonk Bell"));
    EXPECT_EQ(club.clubAccessibilityLabel(std::nullopt),
              QStringLiteral("Hit card: $10K club, made with Bonk Bell"));
    // A name that productName cleans down to nothing is left out just like a missing name, so the
    // label starts at the title.
    EXPECT_EQ(club.clubAccessibilityLabel(QStringLiteral("\u65E5\u672C")),
              QStringLiteral("Hit card: $10K club, made with Bonk Bell"));
    WinCardSpec plain = club;
    plain.subtitle.reset();
    // A label needs a non-empty subtitle. Both a reset subtitle and an empty string give nullopt.
    EXPECT_EQ(plain.clubAccessibilityLabel(QStringLiteral("Acme")), std::nullopt);
    plain.subtitle = QString();
    EXPECT_EQ(plain.clubAccessibilityLabel(QStringLiteral("Acme")), std::nullopt);
}

TEST(WinCardCopy, DateTextIsEnglishInTheGivenTimeZone) {
    // At 23:30 UTC, zones ahead of UTC (Berlin, and the fixed +3600 s offset) move to the next
    // day, while zones behind UTC keep the same day.
    const Instant lateUtc = *Rfc3339::parse(QStringLiteral("2026-03-05T23:30:00Z"));
    EXPECT_EQ(WinCardCopy::dateText(lateUtc, QTimeZone::utc()), QStringLiteral("Mar 5, 2026"));
    EXPECT_EQ(WinCardCopy::dateText(lateUtc, QTimeZone("Europe/Berlin")), QStringLiteral("Mar 6, 2026"));
    EXPECT_EQ(WinCardCopy::dateText(lateUtc, QTimeZone("America/Los_Angeles")),
              QStringLiteral("Mar 5, 2026"));
    EXPECT_EQ(WinCardCopy::dateText(lateUtc, QTimeZone(3600)), QStringLiteral("Mar 6, 2026"));
    const Instant newYear = *Rfc3339::parse(QStringLiteral("2027-01-01T02:00:00Z"));
    // 02:00 UTC on New Year's Day is still the previous evening in New York, so the year must roll
    // back as well.
    EXPECT_EQ(WinCardCopy::dateText(newYear, QTimeZone("America/New_York")), QStringLiteral("Dec 31, 2026"));
}

TEST(WinCardCopy, IntentUrlCarriesTheWholeLinkAsItsOneItem) {
    // The query, the ref and v parameters and the fragment must all survive inside the single url
    // item.
    const QUrl link(QStringLiteral("https://bonkbell.app/c/ab12?ref=card-x&v=2#top"));
    const auto url = WinCardCopy::intentURL(link);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), QStringLiteral("https"));
    EXPECT_EQ(url->host(), WinCardCopy::xHost);
    EXPECT_EQ(url->path(), QStringLiteral("/intent/post"));
    const QUrlQuery query(*url);
    ASSERT_EQ(query.queryItems().size(), 1);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded), link.toString());
    // In the encoded form, the inner colon, slashes and ? stay literal, while =, & and # are
    // percent-encoded. That keeps the outer query at exactly one item.
    EXPECT_EQ(url->toString(QUrl::FullyEncoded),
              QStringLiteral(
                  "https://x.com/intent/post?url=https://bonkbell.app/c/ab12?ref%3Dcard-x%26v%3D2%23top"));

    const auto spaced = WinCardCopy::intentURL(QUrl(QStringLiteral("https://bonkbell.app/a b+c")));
    ASSERT_TRUE(spaced);
    // QUrl percent-encodes the space in the path before the link is embedded, while + stays
    // literal.
    EXPECT_EQ(QUrlQuery(*spaced).queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded),
              QStringLiteral("https://bonkbell.app/a%20b+c"));
    // Relative and empty URLs yield no intent link.
    EXPECT_FALSE(WinCardCopy::intentURL(QUrl(QStringLiteral("/relative/only"))));
    EXPECT_FALSE(WinCardCopy::intentURL(QUrl()));
}

TEST(WinCardBrand, EmptyOnlyWithoutNameAndLogo) {
    // Only a missing name together with no logo is empty. An empty-string name counts as no name.
    EXPECT_TRUE(WinCardBrand{}.isEmpty());
    EXPECT_TRUE((WinCardBrand{QString(), std::nullopt}.isEmpty()));
    EXPECT_FALSE((WinCardBrand{QStringLiteral("Acme"), std::nullopt}.isEmpty()));
    // Any logo makes the brand non-empty, even when there is no name.
    EXPECT_FALSE(
        (WinCardBrand{std::nullopt, WinCardLogo{1, 1, WinCardLogoBox::square, {0, 0, 0, 0}}}.isEmpty()));
}

// Zones ICU cannot name (a POSIX rule, a path) still give the user's own day:
// the offset comes from the zone at that instant.
TEST(WinCardCopy, DateTextFollowsZonesOnlyTheSystemCanName) {
    const Instant lateUtc = *Rfc3339::parse(QStringLiteral("2026-03-05T23:30:00Z"));
    // TZ is saved here so it can be restored at the end; otherwise later tests would run in the
    // last case's zone.
    const QByteArray previous = qgetenv("TZ");
    struct Case {
        const char* tz;
        QString day;
    } cases[] = {
        {"JST-9", QStringLiteral("Mar 6, 2026")},
        {"/usr/share/zoneinfo/Asia/Tokyo", QStringLiteral("Mar 6, 2026")},
        {":/usr/share/zoneinfo/Asia/Tokyo", QStringLiteral("Mar 6, 2026")},
        {"<+0530>-5:30", QStringLiteral("Mar 6, 2026")},
        {"UTC", QStringLiteral("Mar 5, 2026")},
    };
    // The cases are a POSIX rule, an absolute zone path with and without a leading colon, a
    // half-hour offset rule, and UTC.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        // tzset follows each change so the C runtime reads the new TZ before Qt is asked for the
        // system zone.
        qputenv("TZ", c.tz);
        ::tzset();
        const QTimeZone zone = QTimeZone::systemTimeZone();
        EXPECT_EQ(WinCardCopy::dateText(lateUtc, zone), c.day) << zone.id().toStdString();
    }
    // TZ is put back and tzset runs again so the rest of the process sees its original zone.
    qputenv("TZ", previous);
    ::tzset();
}
