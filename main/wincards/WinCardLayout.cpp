/*
 * Computes every rectangle and fitted text of a card from its spec and optional brand, without
 * drawing anything. frames picks a layout kind from the validated logo and the product name and
 * sets the text column's left edge. It then stacks the title, subtitle, amount, extra and detail
 * lines downwards with a running y, shrinking each text through its scale ladder with fit. A
 * non-fallback card without detail lines then gets placeNote, which moves a larger monkey and its
 * note below those texts. The renderer calls frames and validLogo and draws the result.
 */
#include "wincards/WinCardLayout.h"

#include <algorithm>

#include "wincards/WinCardRenderer.h"
#include "wincards/WinCardText.h"

namespace WinCardRenderer {
namespace {

using Kind = WinCardFrames::Kind;
namespace L = WinCardLayout;

WinCardTextRun place(const QString& text, int maxWidth, std::span<const int> scales, int x, int y) {
    auto [shown, scale] = fit(text, maxWidth, scales);
    const int w = textWidth(shown, scale);
    return WinCardTextRun{shown, scale, WinCardRect{x, y, w, 7 * scale}};
}

// The rectangle the monkey and its note keep clear of, and the note that goes
// with it, for a card without detail lines.
void placeNote(WinCardFrames& f, int cursorY) {
    // At scale 9 the 22 x 28 sprite is 198 x 252, so its left edge is 1140 - 198 = 942.
    constexpr int monkeyW = 22 * L::rightMonkeyScale;
    constexpr int monkeyH = 28 * L::rightMonkeyScale;
    constexpr int monkeyX = L::columnRight - monkeyW;
    const QString congrats = QStringLiteral("Congrats!");
    const int textW = textWidth(congrats, L::noteTextScale);
    const int textH = 7 * L::noteTextScale;
    const int noteW = textW + 2 * L::notePadX;
    const int noteH = textH + 2 * L::notePadY;

    const int bottom = cursorY - 16; // the bottom of the last column text
    int n = bottom + L::noteGapBelowText;
    // The note's middle meets the top of sprite row 13, where the hand is.
    int m = n + noteH / 2 - 13 * L::rightMonkeyScale;
    // Each of these frames that the monkey overlaps pushes monkey and note down together until the
    // monkey's top is 12 below that frame. The frames are checked in this order, so a later frame
    // sees the already moved monkey; the extra text is not among them.
    for (const auto& frame : {f.name, f.title, f.subtitle, f.amount}) {
        if (!frame || !frame->intersects(WinCardRect{monkeyX, m, monkeyW, monkeyH})) continue;
        const int d = frame->y + frame->h + 12 - m;
        m += d;
        n += d;
    }
    if (m + monkeyH > L::dateY) {
        const int up = m + monkeyH - L::dateY;
        m -= up;
        n -= up;
    }
    // The note's right edge reaches 12 pixels over the monkey's left edge.
    const int noteX = monkeyX + 12 - noteW;
    f.note = WinCardRect{noteX, n, noteW, noteH};
    f.noteText = WinCardTextRun{congrats, L::noteTextScale,
                                WinCardRect{noteX + L::notePadX, n + L::notePadY, textW, textH}};
    f.monkey = WinCardRect{monkeyX, m, monkeyW, monkeyH};
    f.monkeyScale = L::rightMonkeyScale;
}

} // namespace

// Cut example: maxWidth 1080 at scale 4 gives c = 270 and k = 45, so 42 characters plus "..." fill
// (270 - 1) x 4 = 1076 pixels. Below c = 17 there is no room for the dots, and the text is only
// cut to k characters.
std::pair<QString, int> fit(const QString& text, int maxWidth, std::span<const int> scales) {
    if (scales.empty() || scales.back() <= 0) qFatal("fit needs a ladder of positive scales");
    for (const int s : scales)
        if (fits(text, maxWidth, s)) return {text, s};
    const int s = scales.back();
    const int c = maxWidth / s;
    const int k = std::max(0, (c + 1) / 6); // characters that fit
    if (c >= 17) return {WinCardText::prefix(text, k - 3) + QStringLiteral("..."), s};
    return {WinCardText::prefix(text, k), s};
}

const WinCardLogo* validLogo(const WinCardLogo* logo) {
    if (!logo) return nullptr;
    const WinCardRect box = logo->box == WinCardLogoBox::square ? L::squareLogo : L::wideLogo;
    // The logo must lie inside its box and touch it along one side: in the 440 x 200 wide box, 440
    // x 120 passes and 400 x 120 does not. The pixel data must hold exactly four bytes per pixel.
    const bool fits = logo->width > 0 && logo->height > 0 && logo->width <= box.w && logo->height <= box.h &&
                      (logo->width == box.w || logo->height == box.h) &&
                      logo->rgba.size() == std::size_t(logo->width) * std::size_t(logo->height) * 4;
    return fits ? logo : nullptr;
}

WinCardFrames frames(const WinCardSpec& spec, const std::optional<WinCardBrand>& brand) {
    WinCardFrames f;
    const QString name = WinCardText::productName(brand && brand->name ? *brand->name : QString());
    const WinCardLogo* logo = validLogo(brand && brand->logo ? &*brand->logo : nullptr);

    if (logo)
        f.layout = logo->box == WinCardLogoBox::square ? Kind::square : Kind::wide;
    else
        f.layout = name.isEmpty() ? Kind::fallback : Kind::nameOnly;
    const Kind kind = f.layout;

    QStringList details;
    for (const QString& line : spec.lines)
        if (!line.isEmpty()) details.append(line);
    // A fallback card counts as having lines even when none are given, so only square, wide and
    // name-only cards can get the note.
    const bool hasLines = !details.isEmpty() || kind == Kind::fallback;

    int left = 0;
    switch (kind) {
    case Kind::square:
        left = 400;
        break;
    case Kind::wide:
        left = 540;
        break;
    case Kind::nameOnly:
        left = hasLines ? 220 : 60;
        break;
    case Kind::fallback:
        left = 420;
        break;
    }
    // The column ends at 1140. It is 740 wide beside a square logo and 600 beside a wide one, 920
    // or 1080 on a name-only card, and 720 on a fallback card.
    const int width = L::columnRight - left;

    // The logo is non-null here, because these kinds arise only from a valid logo. A square logo
    // is centred in the 300 x 300 box at (60, 60); a wide one sits at the box's top-left.
    if (kind == Kind::square)
        f.logo = WinCardRect{60 + (300 - logo->width) / 2, 60 + (300 - logo->height) / 2, logo->width,
                             logo->height};
    else if (kind == Kind::wide)
        f.logo = WinCardRect{60, 60, logo->width, logo->height};

    f.monkey = kind == Kind::fallback ? L::bigMonkey : L::smallMonkey;
    f.monkeyScale = 6;

    int dividerY = 0;
    if (!name.isEmpty()) {
        const bool big = kind == Kind::nameOnly;
        const int x = big ? 60 : left;
        auto [shown, scale] = big ? fit(name, 1080, L::bigNameScales) : fit(name, width, L::nameScales);
        const int h = 7 * scale;
        // With lines, the name is centred on y 102 or 92: at scale 10 it is 70 high and starts at
        // 92 - 35 = 57.
        const int y = !hasLines ? 60 : (big ? 102 : 92) - h / 2;
        f.nameText = WinCardTextRun{shown, scale, WinCardRect{x, y, textWidth(shown, scale), h}};
        f.name = f.nameText->rect;
        dividerY = !hasLines ? y + h + 16 : (big ? 168 : 144);
        f.divider = WinCardRect{x, dividerY, L::columnRight - x, 4};
    }

    int top = 0;
    if (!name.isEmpty() && !hasLines)
        top = dividerY + 4 + 24;
    else if (kind == Kind::fallback)
        top = 168;
    else if (kind == Kind::nameOnly)
        top = 196;
    else
        top = name.isEmpty() ? 72 : 172;

    int y = top;
    if (!spec.title.isEmpty()) {
        f.titleText = place(spec.title, width, L::titleScales, left, top);
        f.title = f.titleText->rect;
        y = top + f.titleText->rect.h + 18;
    } else {
        y = top + 7 * L::titleScales[0] + 18; // an empty title still takes its room
    }

    const auto column = [&](const std::optional<QString>& text, std::span<const int> scales,
                            std::optional<WinCardTextRun>& run, std::optional<WinCardRect>& frame) {
        if (!text || text->isEmpty()) return;
        run = place(*text, width, scales, left, y);
        frame = run->rect;
        y += run->rect.h + 16;
    };
    column(spec.subtitle, L::subtitleScales, f.subtitleText, f.subtitle);
    column(spec.amountText, L::amountScales, f.amountText, f.amount);
    column(spec.extra, L::lineScales, f.extraText, f.extra);

    if (const int n = int(details.size()); n > 0) {
        const int room = L::dateY - y + 12;
        const bool allFit = room / 40 >= n && std::all_of(details.begin(), details.end(),
                                                          [&](const QString& t) { return fits(t, width, 4); });
        const int scale = allFit ? 4 : 3;
        const int pitch = 7 * scale + 12;
        const int rows = room > 0 ? room / pitch : 0;
        const int shown = std::min(n, rows);
        // A one-scale ladder, so place never changes a line's scale and only cuts a line that is
        // too wide.
        const int ladder[] = {scale};
        int widest = 0;
        for (int k = 0; k < shown; ++k) {
            QString text = details[k];
            if (rows < n && k == shown - 1) text += QStringLiteral("...");
            f.lineTexts.push_back(place(text, width, ladder, left, y + k * pitch));
            widest = std::max(widest, f.lineTexts.back().rect.w);
        }
        if (shown > 0) {
            const WinCardRect& last = f.lineTexts.back().rect;
            f.lines = WinCardRect{left, y, widest, last.y + last.h - y};
        }
    }

    if (!spec.dateText.isEmpty()) {
        f.dateText = place(spec.dateText, L::keepOut.x - left, L::dateScales, left, L::dateY);
        f.date = f.dateText->rect;
    }

    f.badge = L::badge;

    if (!hasLines) placeNote(f, y);
    return f;
}

} // namespace WinCardRenderer
