/*
 * Renders a monkey event as a pixel-style paper note image. `measure` lays out the label,
 * headline, who, detail and time lines and works out the paper and image size; `draw` paints the
 * shadow, outline, bevel, tape, icon or brand logo, text and an optional TEST stamp from that
 * measure; `image` ties the two together on a transparent image at a device pixel ratio. `wrap`
 * and `blockHeight` share one line-breaking pass, so the heights that `measure` reserves match the
 * lines that `drawBlock` paints.
 */
#include "notes/NoteRenderer.h"

#include <algorithm>
#include <cmath>

#include <QDateTime>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include "base/BidiControls.h"

namespace NoteRenderer {

const Layout Layout::standard{width, 1, 2, std::nullopt};
const Layout Layout::club{width, 2, 2, std::nullopt};

QColor ink() { return QColor(42, 23, 8); }
QColor outline() { return QColor(58, 32, 14); }

// The checks run in order, so a test event overrides each kind's colour with grey: a test refund
// gets the grey paper with the sad icon. Any kind not matched falls through to yellow paper with a
// coin.
Style style(const MonkeyEvent& e) {
    const bool sad = e.kind == QLatin1String("refund") || e.kind == QLatin1String("missed");
    if (sad && e.isTest()) return {QColor(200, 205, 211), Sprites::sad()};
    if (sad) return {QColor(176, 196, 206), Sprites::sad()};
    if (e.isTest()) return {QColor(200, 205, 211), e.isMoney() ? Sprites::coin() : Sprites::star()};
    if (e.kind == QLatin1String("onboarding")) return {QColor(155, 229, 155), Sprites::star()};
    if (e.kind == QLatin1String("renewal") || e.kind == QLatin1String("mobile_renewal"))
        return {QColor(156, 214, 247), Sprites::coin()};
    if (e.kind == QLatin1String("summary")) return {QColor(244, 235, 217), Sprites::star()};
    return {QColor(255, 228, 92), Sprites::coin()};
}

namespace {

// Built from the system's fixed-pitch font, so glyph widths and wrapping depend on the platform's
// choice.
QFont fixedFont(int pixels, QFont::Weight weight) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Points of the note are logical pixels, so the size is given in pixels.
    f.setPixelSize(pixels);
    f.setWeight(weight);
    f.setStyleHint(QFont::Monospace);
    return f;
}

// Left unrounded: `drawBlock` steps lines by this value, while `lineHeight` and `blockHeight`
// round up.
double rawLineHeight(const QFont& font) {
    const QFontMetricsF m(font);
    return m.ascent() + m.descent() + m.leading();
}

// The text with its own line breaks as the separators the layout engine
// honours, and bidirectional controls as spaces: outside text must not
// reorder what the note shows.
QString forLayout(const QString& text) {
    QString t = text;
    // "\r\n" is replaced before the lone characters so that it becomes one separator, not two.
    t.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
    t.replace(QLatin1Char('\n'), QChar::LineSeparator);
    t.replace(QLatin1Char('\r'), QChar::LineSeparator);
    for (QChar& c : t)
        if (isBidiControl(c.unicode())) c = QLatin1Char(' ');
    return t;
}

// `range` is (start, length). Trailing spaces and separators are dropped so they are not drawn.
QString lineText(const QString& text, std::pair<int, int> range) {
    QString s = text.mid(range.first, range.second);
    while (!s.isEmpty() && (s.back().isSpace() || s.back() == QChar::LineSeparator)) s.chop(1);
    return s;
}

// Draws a text block in a box `maxLines` lines high; when the text needs more
// lines, the last one shown ends in an ellipsis.
void drawBlock(QPainter& painter, const QString& text, const QFont& font, const QColor& color, QPointF topLeft,
               double textWidth, int maxLines) {
    const Wrapped w = wrap(text, font, textWidth, maxLines);
    const QFontMetricsF m(font);
    const double step = rawLineHeight(font);
    const int shown = int(w.lines.size());
    painter.setFont(font);
    painter.setPen(color);
    for (int i = 0; i < shown; ++i) {
        QString s = lineText(w.text, w.lines[i]);
        if (i == shown - 1 && w.more) {
            // The rest is cut where the layout's text ends: still far wider
            // than the line, so the elided line is the same.
            QString rest = w.text.mid(w.lines[i].first);
            // `simplified` also collapses runs of whitespace, so the elided line reads as one run
            // of words.
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            s = m.elidedText(rest.simplified(), Qt::ElideRight, textWidth);
        }
        // Baselines sit `ascent` below each line's top, stepped by the raw line height.
        painter.drawText(QPointF(topLeft.x(), topLeft.y() + i * step + m.ascent()), s);
    }
}

// Linear mix per channel: f 0 keeps `c`, f 1 gives `towards`. The result is always opaque.
QColor blend(const QColor& c, const QColor& towards, double f) {
    return QColor::fromRgbF(float(c.redF() + (towards.redF() - c.redF()) * f),
                            float(c.greenF() + (towards.greenF() - c.greenF()) * f),
                            float(c.blueF() + (towards.blueF() - c.blueF()) * f));
}

// A rectangle with its four corner squares of 4 x 4 points cut away.
QPainterPath notched(const QRectF& r) {
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    // The two rectangles, one inset 4 on the sides and one inset 4 at top and bottom, overlap;
    // their union under winding fill leaves only the corner squares out.
    path.addRect(r.adjusted(4, 0, -4, 0));
    path.addRect(r.adjusted(0, 4, 0, -4));
    return path.simplified();
}

QColor withAlpha(QColor c, double a) {
    c.setAlphaF(float(a));
    return c;
}

} // namespace

// Lays out at most `maxLines` lines. `more` is set when the text goes on past them or was cut
// before layout.
Wrapped wrap(const QString& text, const QFont& font, double textWidth, int maxLines) {
    Wrapped w;
    const int wanted = std::max(0, maxLines);
    // A code unit pair is never split.
    qsizetype cut = std::min(text.size(), qsizetype(wanted + 2) * layoutCharsPerLine);
    if (cut < text.size() && cut > 0 && text[cut - 1].isHighSurrogate()) --cut;
    w.text = forLayout(text.left(cut));
    QTextLayout layout(w.text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(std::max(1.0, textWidth));
        // A line beyond `wanted` was created, so text remains: mark it and stop without recording
        // that line.
        if (w.lines.size() == wanted) {
            w.more = true;
            break;
        }
        w.lines.append({line.textStart(), line.textLength()});
    }
    layout.endLayout();
    // Only a text whose lines hold far more than a line can show stops at the
    // cut before it runs out of lines; what was cut away still counts.
    if (cut < text.size()) w.more = true;
    return w;
}

// The four fonts are built once, on the first call, and shared by every note.
const Fonts& fonts() {
    static const Fonts f{fixedFont(15, QFont::ExtraBold), fixedFont(13, QFont::DemiBold),
                         fixedFont(12, QFont::Normal), fixedFont(11, QFont::Bold)};
    return f;
}

double lineHeight(const QFont& font) { return std::ceil(rawLineHeight(font)); }

// Height of a block of at most `maxLines` lines, zero for no text or empty text. Example: raw
// height 14.2 and 2 lines give most 30; counted rises to 3, since ceil(2 × 14.2) = 29 < 30. Text
// of exactly two lines gives min(30, 29) = 29; longer text counts a third line, giving min(30, 43)
// = 30.
double blockHeight(const std::optional<QString>& text, const QFont& font, double textWidth, int maxLines) {
    if (!text || text->isEmpty()) return 0;
    const double raw = rawLineHeight(font);
    const double most = std::max(0, maxLines) * lineHeight(font);
    // Lines past the most shown still count while they could round the
    // height below that: lay out as many as that takes, no more.
    int counted = std::max(0, maxLines);
    while (raw > 0 && std::ceil(counted * raw) < most) ++counted;
    const Wrapped w = wrap(*text, font, textWidth, counted);
    const double full = std::ceil((w.lines.size() + (w.more ? 1 : 0)) * raw);
    return std::min(most, full);
}

QString timeText(Instant at) {
    // Seconds become whole milliseconds, rounded down, then local time, e.g. 13:05 shows as "1:05
    // PM".
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(qint64(std::floor(at.unix() * 1000))).toLocalTime();
    return QLocale().toString(local.time(), QStringLiteral("h:mm AP"));
}

Measure measure(const MonkeyEvent& event, const std::optional<WinCardBrand>& brand,
                const std::optional<QString>& businessName, const Layout& layout, const Clock& clock) {
    const Fonts& f = fonts();
    Measure m;
    m.style = style(event);
    m.iconSize = Sprites::pointSize(m.style.icon, p);
    // Text starts after the 4-point border, a 12-point margin, the icon and a 12-point gap: 4 + 12
    // + width + 12.
    m.textX = m.iconSize.width() + 28;
    // The right side leaves the 4-point border and a 12-point margin.
    m.textW = layout.paperWidth - m.textX - 16;
    // The business name takes precedence over the brand's name.
    if (businessName) m.label = businessName;
    else if (brand && brand->name) m.label = brand->name;
    m.labelH = blockHeight(m.label, f.small, m.textW, 2);
    m.headH = blockHeight(event.headline, f.headline, m.textW, layout.headlineLines);
    m.whoH = blockHeight(event.who, f.who, m.textW, layout.whoLines);
    // Without a layout value, wall notes get 8 detail lines and other kinds 2.
    m.detailLines = layout.detailLines.value_or(event.kind == QLatin1String("wall") ? 8 : 2);
    m.detailH = blockHeight(event.detail, f.detail, m.textW, m.detailLines);
    m.timeText = timeText(event.date().value_or(clock.now()));
    m.timeH = lineHeight(f.small);
    // Gaps follow only the blocks that have height; this sum must match the steps `draw` takes, or
    // the text and paper will disagree.
    const double content = (m.labelH > 0 ? m.labelH + 6 : 0) + m.headH + (m.whoH > 0 ? m.whoH + 6 : 0) +
                           (m.detailH > 0 ? m.detailH + 3 : 0) + 8 + m.timeH;
    // The paper is at least as tall as the icon plus margin. The 28 covers the border and 12-point
    // top margin, and the 8-point margin and border under the time.
    m.paperH = std::max(content, m.iconSize.height() + 26) + 28;
    // Four extra points on each side hold the offset shadow; the height adds 8 for the tape above
    // the paper and 4 for the shadow.
    m.imageSize = QSizeF(layout.paperWidth + 4, m.paperH + 12);
    return m;
}

std::optional<QImage> logoImage(const WinCardLogo& logo) {
    if (logo.width <= 0 || logo.height <= 0) return std::nullopt;
    // The pixel buffer must be exactly width × height × 4 bytes, e.g. 24 for a 2 × 3 logo;
    // anything else gives no logo.
    if (logo.rgba.size() != std::size_t(logo.width) * std::size_t(logo.height) * 4) return std::nullopt;
    QImage img(logo.rgba.data(), logo.width, logo.height, logo.width * 4, QImage::Format_RGBA8888_Premultiplied);
    return img.copy(); // owns its pixels
}

void draw(QPainter& painter, const MonkeyEvent& event, const std::optional<WinCardBrand>& brand, const Measure& m,
          const Layout& layout) {
    const Fonts& f = fonts();
    painter.save();
    // Fills stay unsmoothed so the note keeps hard pixel edges; only a brand logo is drawn
    // smoothed.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);

    const QRectF paper(0, 8, layout.paperWidth, m.paperH);
    // The shadow is the paper's notched shape offset by 4 points down and to the right.
    painter.fillPath(notched(paper.translated(4, 4)), QColor(0, 0, 0, 71)); // alpha 0.28
    painter.fillPath(notched(paper), outline());
    const QRectF inner = paper.adjusted(4, 4, -4, -4);
    const QColor face = m.style.paper;
    painter.fillRect(inner, face);

    const QColor light = blend(face, Qt::white, 0.5);
    const QColor dark = blend(face, Qt::black, 0.2);
    // Light strips on the top and left, dark on the bottom and right, each 4 points wide. Each is
    // shortened by 4 at one end so they meet at the corners.
    painter.fillRect(QRectF(inner.left(), inner.top(), inner.width() - 4, 4), light);
    painter.fillRect(QRectF(inner.left(), inner.top(), 4, inner.height() - 4), light);
    painter.fillRect(QRectF(inner.left() + 4, inner.bottom() - 4, inner.width() - 4, 4), dark);
    painter.fillRect(QRectF(inner.right() - 4, inner.top() + 4, 4, inner.height() - 4), dark);

    const double midX = paper.center().x();
    // A translucent tape strip 72 points wide, centred, straddling the paper's top edge, with
    // dimmer 4-point ends.
    painter.fillRect(QRectF(midX - 36, paper.top() - 8, 72, 16), withAlpha(Qt::white, 0.55));
    painter.fillRect(QRectF(midX - 36, paper.top() - 8, 4, 16), withAlpha(Qt::white, 0.35));
    painter.fillRect(QRectF(midX + 32, paper.top() - 8, 4, 16), withAlpha(Qt::white, 0.35));

    const QRectF box(inner.left() + 12, inner.top() + 12, m.iconSize.width(), m.iconSize.height());
    std::optional<QImage> logo;
    if (brand && brand->logo) logo = logoImage(*brand->logo);
    if (logo) {
        // The logo is scaled by the tighter of the two ratios, so it fits the icon box without
        // distortion and is centred in it.
        const double scale = std::min(box.height() / logo->height(), box.width() / logo->width());
        const QSizeF size(logo->width() * scale, logo->height() * scale);
        const QRectF target(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2, size.width(),
                            size.height());
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(target, *logo);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    } else {
        Sprites::drawImage(painter, box, Sprites::image(m.style.icon));
    }

    // Text steps mirror `measure`: label plus 6, headline, then 6 before who and 3 before detail.
    double y = inner.top() + 12;
    if (m.label && m.labelH > 0) {
        drawBlock(painter, *m.label, f.small, ink(), QPointF(m.textX, y), m.textW, 2);
        y += m.labelH + 6;
    }
    drawBlock(painter, event.headline, f.headline, ink(), QPointF(m.textX, y), m.textW, layout.headlineLines);
    y += m.headH;
    if (event.who && m.whoH > 0) {
        y += 6;
        drawBlock(painter, *event.who, f.who, ink(), QPointF(m.textX, y), m.textW, layout.whoLines);
        y += m.whoH;
    }
    if (event.detail && m.detailH > 0) {
        y += 3;
        drawBlock(painter, *event.detail, f.detail, withAlpha(ink(), 0.8), QPointF(m.textX, y), m.textW,
                  m.detailLines);
    }

    const QFontMetricsF small(f.small);
    const double timeW = small.horizontalAdvance(m.timeText);
    painter.setFont(f.small);
    painter.setPen(withAlpha(ink(), 0.5));
    // The time is right-aligned 12 points in from the inner edge, and its bottom sits 8 points
    // above it.
    painter.drawText(QPointF(inner.right() - 12 - timeW, inner.bottom() - 8 - m.timeH + small.ascent()), m.timeText);

    if (event.isTest()) {
        const QColor stamp(196, 40, 40);
        const QString text = QStringLiteral("TEST");
        const double tw = small.horizontalAdvance(text);
        const double th = lineHeight(f.small);
        // The stamp sits in the lower left, sized to the text with 5 points of padding on each
        // side and 2 above and below.
        const QRectF stampBox(inner.left() + 12, inner.bottom() - 12 - th, tw + 10, th + 4);
        painter.setPen(QPen(stamp, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(stampBox);
        painter.drawText(QPointF(stampBox.left() + 5, stampBox.top() + 2 + small.ascent()), text);
    }
    painter.restore();
}

QImage image(const MonkeyEvent& event, const std::optional<WinCardBrand>& brand,
             const std::optional<QString>& businessName, const Layout& layout, double devicePixelRatio,
             const Clock& clock) {
    const Measure m = measure(event, brand, businessName, layout, clock);
    // A ratio that is zero, negative or not finite falls back to 1.
    const double dpr = devicePixelRatio > 0 && std::isfinite(devicePixelRatio) ? devicePixelRatio : 1.0;
    // Pixel size rounds up, e.g. a 304 × 120 point note at ratio 1.5 gives 456 × 180 pixels.
    QImage img(int(std::ceil(m.imageSize.width() * dpr)), int(std::ceil(m.imageSize.height() * dpr)),
               QImage::Format_ARGB32_Premultiplied);
    // Everything outside the paper, shadow and tape stays transparent.
    img.fill(Qt::transparent);
    // With the ratio set, the painter works in points, as `measure` does.
    img.setDevicePixelRatio(dpr);
    QPainter painter(&img);
    draw(painter, event, brand, m, layout);
    painter.end();
    return img;
}

} // namespace NoteRenderer
