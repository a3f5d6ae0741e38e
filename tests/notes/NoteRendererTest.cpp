/*
 * Checks how NoteRenderer turns a MonkeyEvent into a note: the style chosen per kind, the measured
 * geometry, line limits, the label and time text, the drawn pixels, brand logos and text wrapping.
 * Events are built with a small helper and measured or drawn with fixed clocks, so time text and
 * images are deterministic. The long-field tests read real inbox files through Inbox before
 * wrapping them. Throughout, `measure` gives the numbers that `image` draws from, so several tests
 * check a drawn pixel against a measured size.
 */
#include <gtest/gtest.h>

#include <QPainter>
#include <QTextLayout>

#include "events/Inbox.h"
#include "notes/NoteRenderer.h"
#include "support/LongTexts.h"
#include "support/TestSupport.h"

namespace {

using NoteRenderer::Layout;

// Builds a sale-like event with a fixed UTC timestamp; `test` is only written when true, so a
// false argument leaves the event's default flag as it is.
MonkeyEvent event(const QString& kind, const QString& headline = QStringLiteral("$9.99 Pro plan"), bool test = false) {
    MonkeyEvent e;
    e.kind = kind;
    e.headline = headline;
    if (test) e.test = true;
    e.at = QStringLiteral("2026-03-01T17:05:09Z");
    return e;
}

// Long enough to wrap past one headline line and two detail lines at the note's text width, which
// the line-limit test relies on.
const QString kLong = QStringLiteral(
    "Somebody bought the yearly plan, then the lifetime plan, then a gift card for a friend, then the "
    "monthly plan again because they liked it so very much and wanted everyone to know about it");

// Paper colour and badge per kind: the test flag turns every kind's paper the same grey but keeps
// its badge. Kinds not listed, and kinds that differ only in case, take the sale style of yellow
// paper and a coin.
TEST(NoteRendererTest, StyleTableGivesPaperAndBadgePerKind) {
    struct Case {
        const char* kind;
        bool test;
        QColor paper;
        Sprite icon;
    } cases[] = {
        {"refund", true, QColor(200, 205, 211), Sprites::sad()},
        {"missed", true, QColor(200, 205, 211), Sprites::sad()},
        {"refund", false, QColor(176, 196, 206), Sprites::sad()},
        {"missed", false, QColor(176, 196, 206), Sprites::sad()},
        {"sale", true, QColor(200, 205, 211), Sprites::coin()},
        {"onboarding", true, QColor(200, 205, 211), Sprites::star()},
        {"onboarding", false, QColor(155, 229, 155), Sprites::star()},
        {"renewal", false, QColor(156, 214, 247), Sprites::coin()},
        {"mobile_renewal", false, QColor(156, 214, 247), Sprites::coin()},
        {"summary", false, QColor(244, 235, 217), Sprites::star()},
        {"sale", false, QColor(255, 228, 92), Sprites::coin()},
        {"wall", false, QColor(255, 228, 92), Sprites::coin()},
        {"Refund", false, QColor(255, 228, 92), Sprites::coin()}, // whole strings, case-sensitive
        {"trial", false, QColor(255, 228, 92), Sprites::coin()},
    };
    for (const Case& c : cases) {
        const auto s = NoteRenderer::style(event(QString::fromLatin1(c.kind), QStringLiteral("x"), c.test));
        EXPECT_EQ(s.paper.rgba(), c.paper.rgba()) << c.kind << " test=" << c.test;
        EXPECT_EQ(s.icon, c.icon) << c.kind << " test=" << c.test;
    }
}

// Worked numbers for a standard note: the text column starts at badge size + 28 (32 → 60, 36 → 64)
// and ends at 260 (60 + 200, 64 + 196). The paper is max(content, 58) + 28 tall, where content is
// the headline plus 8 plus one small-font line, and the image is 280 wide and paperH + 12 tall.
TEST(NoteRendererTest, HeadlineOnlyNoteFollowsTheLayoutFormula) {
    const auto& f = NoteRenderer::fonts();
    // A fixed clock makes the time line the same on every run.
    const FixedClock clock(Instant::fromUnix(1.7e9));
    const auto m = NoteRenderer::measure(event(QStringLiteral("sale"), QStringLiteral("$5")), std::nullopt,
                                         std::nullopt, Layout::standard, clock);
    EXPECT_EQ(m.iconSize, QSizeF(32, 32));
    EXPECT_EQ(m.textX, 60);
    EXPECT_EQ(m.textW, 200);
    EXPECT_EQ(m.headH, NoteRenderer::lineHeight(f.headline));
    // With no label, who or detail, those blocks take no height at all.
    EXPECT_EQ(m.labelH + m.whoH + m.detailH, 0);
    const double content = m.headH + 8 + NoteRenderer::lineHeight(f.small);
    // A one-line "$5" headline stays under the 58-point floor, so the paper height here comes from
    // the floor.
    EXPECT_EQ(m.paperH, std::max(content, 58.0) + 28);
    EXPECT_EQ(m.imageSize, QSizeF(280, m.paperH + 12));

    // A star badge is 36 points: the text column starts further right.
    const auto star = NoteRenderer::measure(event(QStringLiteral("onboarding")), std::nullopt, std::nullopt);
    EXPECT_EQ(star.iconSize, QSizeF(36, 36));
    EXPECT_EQ(star.textX, 64);
    EXPECT_EQ(star.textW, 196);

    // The font is the fixed-pitch one, at the sizes the note asks for.
    EXPECT_TRUE(QFontInfo(f.headline).fixedPitch());
    EXPECT_EQ(f.headline.pixelSize(), 15);
    EXPECT_EQ(f.small.pixelSize(), 11);
    EXPECT_GT(f.headline.weight(), f.detail.weight());
}

// Each block stops at its layout's line limit, not at the length of its text.
TEST(NoteRendererTest, BlocksStopAtTheirLineLimits) {
    const auto& f = NoteRenderer::fonts();
    const double headLine = NoteRenderer::lineHeight(f.headline);
    const double detailLine = NoteRenderer::lineHeight(f.detail);

    MonkeyEvent sale = event(QStringLiteral("sale"), kLong);
    sale.detail = kLong + QStringLiteral("\n") + kLong;
    sale.who = QStringLiteral("ada@example.com");
    // Standard and club differ only in the headline limit (one line versus two), so the paper
    // grows by exactly one headline line.
    const auto standard = NoteRenderer::measure(sale, std::nullopt, std::nullopt, Layout::standard);
    const auto club = NoteRenderer::measure(sale, std::nullopt, std::nullopt, Layout::club);
    EXPECT_EQ(standard.headH, headLine);
    EXPECT_EQ(club.headH, 2 * headLine);
    // Two long paragraphs still give only two detail lines in the standard layout.
    EXPECT_EQ(standard.detailH, 2 * detailLine);
    EXPECT_EQ(standard.whoH, NoteRenderer::lineHeight(f.who));
    EXPECT_EQ(club.paperH - standard.paperH, headLine);

    MonkeyEvent wall = sale;
    wall.kind = QStringLiteral("wall");
    // The wall kind allows eight detail lines when the layout gives no count of its own.
    EXPECT_EQ(NoteRenderer::measure(wall, std::nullopt, std::nullopt).detailH, 8 * detailLine);
    // Explicit line counts win over the kind.
    Layout three = Layout::standard;
    three.detailLines = 3;
    EXPECT_EQ(NoteRenderer::measure(wall, std::nullopt, std::nullopt, three).detailH, 3 * detailLine);

    // A text that needs fewer lines than allowed takes only those lines.
    MonkeyEvent shortWall = wall;
    shortWall.detail = QStringLiteral("Mon $5\nTue $7\nWed $0");
    // The expected height is the ceiling of three natural line heights summed, not three times
    // lineHeight, so a block's height is rounded once over all its lines.
    EXPECT_EQ(NoteRenderer::measure(shortWall, std::nullopt, std::nullopt).detailH,
              std::ceil(3 * (QFontMetricsF(f.detail).ascent() + QFontMetricsF(f.detail).descent() +
                             QFontMetricsF(f.detail).leading())));
}

// An explicit business name wins over the brand name. A present but empty business name yields an
// empty label of no height, and a brand with neither name nor logo gives no label.
TEST(NoteRendererTest, LabelIsTheBusinessNameElseTheBrandName) {
    const auto small = NoteRenderer::lineHeight(NoteRenderer::fonts().small);
    const MonkeyEvent sale = event(QStringLiteral("sale"));
    const WinCardBrand brand{QStringLiteral("Brand"), std::nullopt};
    struct Case {
        std::optional<WinCardBrand> brand;
        std::optional<QString> business;
        std::optional<QString> label;
        double labelH;
    } cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, 0},
        {brand, std::nullopt, QStringLiteral("Brand"), small},
        {brand, QStringLiteral("Acme"), QStringLiteral("Acme"), small},
        {brand, QString(), QString(), 0}, // an empty business name is no label
        {WinCardBrand{}, std::nullopt, std::nullopt, 0},
    };
    // A present label adds its line plus 6 to the content before the 58-point floor is applied.
    const double content = NoteRenderer::lineHeight(NoteRenderer::fonts().headline) + 8 + small;
    for (const Case& c : cases) {
        const auto m = NoteRenderer::measure(sale, c.brand, c.business);
        EXPECT_EQ(m.label, c.label);
        EXPECT_EQ(m.labelH, c.labelH);
        EXPECT_EQ(m.paperH, std::max(content + (c.labelH > 0 ? c.labelH + 6 : 0), 58.0) + 28);
    }
}

// Time text is the event's own timestamp in local time with seconds dropped; a missing or
// unparsable timestamp falls back to the clock's now.
TEST(NoteRendererTest, TimeComesFromTheEventElseNow) {
    const FixedClock clock(Instant::fromUnix(1772400000)); // 2026-03-01T21:20:00Z
    // Tests run in UTC with the en_US locale.
    EXPECT_EQ(NoteRenderer::measure(event(QStringLiteral("sale")), std::nullopt, std::nullopt, Layout::standard,
                                    clock)
                  .timeText,
              QStringLiteral("5:05 PM"));
    MonkeyEvent noTime = event(QStringLiteral("sale"));
    noTime.at.reset();
    EXPECT_EQ(NoteRenderer::measure(noTime, std::nullopt, std::nullopt, Layout::standard, clock).timeText,
              QStringLiteral("9:20 PM"));
    noTime.at = QStringLiteral("yesterday");
    EXPECT_EQ(NoteRenderer::measure(noTime, std::nullopt, std::nullopt, Layout::standard, clock).timeText,
              QStringLiteral("9:20 PM"));
}

// Counts pixels equal to `c` in full ARGB, so only opaque pixels of exactly that colour are
// counted.
int count(const QImage& img, QColor c) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) == c.rgba()) ++n;
    return n;
}

// A test refund is drawn and probed at points derived from the paper rectangle; it is also
// measured so the image size can be checked against `imageSize`.
TEST(NoteRendererTest, DrawsPaperOutlineBevelAndStamp) {
    const QImage refund =
        NoteRenderer::image(event(QStringLiteral("refund"), QStringLiteral("Refund $9.99"), true), std::nullopt,
                            std::nullopt);
    const auto m = NoteRenderer::measure(event(QStringLiteral("refund"), QStringLiteral("Refund $9.99"), true),
                                         std::nullopt, std::nullopt);
    ASSERT_EQ(refund.size(), m.imageSize.toSize());
    // Images are saved as artefacts so a failing pixel check can be inspected by eye.
    refund.save(testing_support::artefactDir() + QStringLiteral("/note-test-refund.png"));
    // Paper rectangle (0, 8, 276, paperH); the face starts 4 points in, the bevel 4 more.
    EXPECT_EQ(refund.pixel(10, 20), QColor(200, 205, 211).rgba());      // face
    // x = 6 lies between the outline (x = 1) and the face (from x = 8 on), inside the 4-point
    // bevel band.
    EXPECT_EQ(refund.pixel(6, 20), QColor(228, 230, 233).rgba());       // light bevel (50 % to white)
    EXPECT_EQ(refund.pixel(1, 20), NoteRenderer::outline().rgba());      // outline
    // Both the paper's corner and the shadow's far corner are transparent, giving the notched
    // outline.
    EXPECT_EQ(qAlpha(refund.pixel(1, 9)), 0);                           // notched corner
    EXPECT_EQ(qAlpha(refund.pixel(279, 8 + int(m.paperH) + 2)), 0);     // the shadow's corner is notched too
    EXPECT_GT(qAlpha(refund.pixel(200, 8 + int(m.paperH) + 2)), 0);     // shadow below
    // The stamp appears only on test events; the plain sale below has none of its red.
    EXPECT_GT(count(refund, QColor(196, 40, 40)), 20);                  // the red TEST stamp
    EXPECT_GT(count(refund, QColor(236, 190, 140)), 100) << "the sad face";

    const QImage sale = NoteRenderer::image(event(QStringLiteral("sale")), std::nullopt, std::nullopt);
    EXPECT_EQ(sale.pixel(10, 20), QColor(255, 228, 92).rgba());
    EXPECT_EQ(count(sale, QColor(196, 40, 40)), 0);

    // Twice the pixels at a device pixel ratio of 2, same size in points.
    const QImage dense = NoteRenderer::image(event(QStringLiteral("sale")), std::nullopt, std::nullopt,
                                             Layout::standard, 2.0);
    // At a device pixel ratio of 2 the pixel count doubles in each direction while the size in
    // points stays the same.
    EXPECT_EQ(dense.size(), sale.size() * 2);
    EXPECT_EQ(dense.deviceIndependentSize(), QSizeF(sale.size()));
}

// Outside text cannot reorder what a note shows: a bidirectional control is
// drawn as the space it is replaced by.
TEST(NoteRendererTest, BidirectionalControlsDrawAsSpaces) {
    // A fixed clock keeps the time line equal between renders, so whole images can be compared.
    const FixedClock clock(Instant::fromUnix(1.7e9));
    // Renders a note with the same gap string inside the headline, who and detail fields.
    const auto note = [&clock](const QString& gap) {
        MonkeyEvent e = event(QStringLiteral("sale"), QStringLiteral("$9.99") + gap + QStringLiteral("Pro plan"));
        e.who = QStringLiteral("Bob") + gap + QStringLiteral("gnp.exe");
        e.detail = QStringLiteral("via") + gap + QStringLiteral("Stripe") + gap + QStringLiteral("today");
        return NoteRenderer::image(e, std::nullopt, std::nullopt, Layout::standard, 1.0, clock);
    };
    const QImage spaced = note(QStringLiteral(" "));
    // Each bidirectional embedding, override and isolate control, in each field, must give an
    // image identical to one with a plain space there.
    for (const char16_t control : {u'\u202A', u'\u202B', u'\u202C', u'\u202D', u'\u202E', u'\u2066', u'\u2067',
                                   u'\u2068', u'\u2069'})
        EXPECT_EQ(note(QString(QChar(control))), spaced) << std::hex << int(control);
}

// A brand logo is scaled into the badge box keeping its aspect ratio and centred: 64 × 32 fits a
// 32 × 32 box as 32 × 16, covering y 32 to 47 inside the box at (16, 24).
TEST(NoteRendererTest, BrandLogoReplacesTheBadgeKeepingItsShape) {
    WinCardLogo logo;
    logo.width = 64;
    logo.height = 32;
    logo.rgba.resize(64 * 32 * 4);
    for (std::size_t i = 0; i < logo.rgba.size(); i += 4) {
        // Bytes are stored in R, G, B, A order, which gives the opaque QColor(10, 120, 200)
        // checked below.
        logo.rgba[i] = 10;
        logo.rgba[i + 1] = 120;
        logo.rgba[i + 2] = 200;
        logo.rgba[i + 3] = 255;
    }
    const WinCardBrand brand{std::nullopt, logo};
    const QImage img = NoteRenderer::image(event(QStringLiteral("sale")), brand, std::nullopt);
    img.save(testing_support::artefactDir() + QStringLiteral("/note-logo.png"));
    // Badge box: (inner.minX + 12, inner.minY + 12) = (16, 24), 32 x 32; the logo is 32 x 16, centred.
    const QRgb blue = QColor(10, 120, 200).rgba();
    EXPECT_EQ(img.pixel(17, 33), blue);
    EXPECT_EQ(img.pixel(46, 46), blue);
    EXPECT_NE(img.pixel(30, 26), blue); // above the logo: paper
    EXPECT_NE(img.pixel(30, 52), blue); // below it
    // Exactly 32 × 16 pixels carry the logo colour, so scaling leaves no partial copies of that
    // colour at the edges.
    EXPECT_EQ(count(img, QColor(blue)), 32 * 16);

    // A logo whose pixels do not match its size falls back to the coin.
    WinCardLogo broken = logo;
    // 10 bytes cannot fill 64 × 32 × 4, so `logoImage` refuses the logo and the note is drawn
    // exactly as with no brand.
    broken.rgba.resize(10);
    EXPECT_FALSE(NoteRenderer::logoImage(broken));
    const QImage fallback = NoteRenderer::image(event(QStringLiteral("sale")), WinCardBrand{std::nullopt, broken},
                                                std::nullopt);
    EXPECT_EQ(count(fallback, QColor(blue)), 0);
    EXPECT_EQ(fallback, NoteRenderer::image(event(QStringLiteral("sale")), std::nullopt, std::nullopt));
}

// An inbox file's field may hold a megabyte; a note draws a few lines of it.
// The layout engine is handed only what those lines can hold, and the note
// looks as it would from the whole text.
TEST(NoteRendererTest, LongFieldsAreLaidOutOnlyAsFarAsTheyAreDrawn) {
    // Writes two inbox files and lets Inbox scan them; parsed events arrive in batches through the
    // callback.
    testing_support::TempDir dir;
    for (int which : {1, 2}) {
        QFile f(dir.file(QStringLiteral("%1.json").arg(which)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(testing_support::saleFile(which));
    }
    QList<MonkeyEvent> events;
    Inbox inbox(dir.path(), [&](const QList<MonkeyEvent>& batch) { events += batch; });
    inbox.scan();
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0].headline.size(), 900'000);
    EXPECT_EQ(events[1].who->size(), 450'000);
    EXPECT_EQ(events[1].detail->size(), 450'000);

    const auto& f = NoteRenderer::fonts();
    const double textW = NoteRenderer::measure(events[0], std::nullopt, std::nullopt).textW;
    // Each entry pairs a field with a font and one of the line limits a note can ask for.
    struct Field {
        QString text;
        const QFont* font;
        int lines; // as a note's layouts allow: headline 1 or 2, who 2, detail 2 or 8, label 2
    } fields[] = {{events[0].headline, &f.headline, 1}, {events[0].headline, &f.headline, 2},
                  {events[0].headline, &f.small, 2},    {*events[1].who, &f.who, 2},
                  {*events[1].detail, &f.detail, 2},    {*events[1].detail, &f.detail, 8}};
    for (const Field& field : fields) {
        const NoteRenderer::Wrapped w = NoteRenderer::wrap(field.text, *field.font, textW, field.lines);
        // The text handed to the layout engine is capped at two lines' worth of characters beyond
        // the limit, yet the result still has exactly `lines` lines and reports more text.
        ASSERT_LE(w.text.size(), (field.lines + 2) * NoteRenderer::layoutCharsPerLine) << field.lines;
        EXPECT_EQ(w.lines.size(), field.lines);
        EXPECT_TRUE(w.more);
    }

    // The note is the one the same fields cut to a few thousand characters
    // give: lines and ellipses as before.
    const FixedClock clock(Instant::fromUnix(1.7e9));
    // A full-width layout with several lines per block; the headline is also passed as the
    // business name so the label is long too.
    const NoteRenderer::Layout wall{NoteRenderer::width, 2, 2, 8};
    const auto note = [&](const MonkeyEvent& e) {
        return NoteRenderer::image(e, std::nullopt, e.headline, wall, 1.0, clock);
    };
    for (int i = 0; i < 2; ++i) {
        const QImage whole = note(events[i]);
        whole.save(testing_support::artefactDir() + QStringLiteral("/note-long-field-%1.png").arg(i + 1));
        MonkeyEvent cut = events[i];
        // Cutting each field to 5000 characters must leave the image unchanged, so drawing depends
        // only on the start of each field.
        cut.headline.truncate(5000);
        cut.who->truncate(5000);
        cut.detail->truncate(5000);
        EXPECT_EQ(whole, note(cut)) << i;
    }
}

// The lines of a block are those of the whole text wrapped by the layout
// engine, however long the text runs on after them.
TEST(NoteRendererTest, WrappedLinesAreThoseOfTheWholeText) {
    const auto& f = NoteRenderer::fonts();
    const double textW = 200;
    // A 20 000-character tail keeps every text running far past any line a note draws.
    const QString tail = QStringLiteral(" ") + testing_support::wordsOfLength(20'000);
    // Covers prose, an unbroken run, a long URL, line separators including an empty line,
    // combining marks, mixed right-to-left text, CJK without spaces, emoji sequences and runs of
    // spaces.
    const QString texts[] = {
        QStringLiteral("Somebody bought the yearly plan, then the lifetime plan, then a gift card"),
        QString(300, QLatin1Char('W')),
        QStringLiteral("https://example.com/") + QString(400, QLatin1Char('a')) + QStringLiteral(" and more"),
        QStringLiteral("Mon $5") + QChar(QChar::LineSeparator) + QStringLiteral("Tue $7") +
            QChar(QChar::LineSeparator) + QChar(QChar::LineSeparator) + QStringLiteral("Wed $0"),
        QStringLiteral("Vie\u0323\u0302t Nam ca\u0309m o\u031bn ").repeated(12),
        QStringLiteral("\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd Pro plan \u05ea\u05d5\u05d3\u05d4 $9.99 ")
            .repeated(6),
        QStringLiteral("\u65b0\u3057\u3044\u6ce8\u6587\u304c\u5165\u308a\u307e\u3057\u305f").repeated(20),
        QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467 \U0001F1EB\U0001F1F7 ").repeated(20),
        QStringLiteral("a          b ").repeated(40),
    };
    for (const QString& start : texts) {
        const QString text = start + tail;
        for (const int maxLines : {1, 2, 8}) {
            // The reference wraps the whole text with QTextLayout in the same wrap mode and keeps
            // up to maxLines + 1 lines, the extra one showing whether more text follows.
            QList<std::pair<int, int>> whole;
            QTextLayout layout(text, f.detail);
            QTextOption option;
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(option);
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid() && whole.size() <= maxLines;
                 line = layout.createLine()) {
                line.setLineWidth(textW);
                whole.append({line.textStart(), line.textLength()});
            }
            layout.endLayout();

            const NoteRenderer::Wrapped w = NoteRenderer::wrap(text, f.detail, textW, maxLines);
            // Lines are compared as (start, length) pairs in the original text, so `wrap` must
            // break exactly where a layout of the whole text breaks.
            EXPECT_EQ(w.lines, whole.mid(0, maxLines)) << start.left(20).toStdString() << " " << maxLines;
            EXPECT_EQ(w.more, whole.size() > maxLines);
            // The text `wrap` kept is a prefix of the input, so line offsets keep their meaning.
            EXPECT_TRUE(text.startsWith(w.text));
        }
    }
}

} // namespace

