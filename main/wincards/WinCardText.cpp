#include "wincards/WinCardText.h"

#include <algorithm>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <QTextBoundaryFinder>

#include "wincards/WinCardFont.h"

namespace WinCardText {
namespace {

// Every unit below U+0300 (other than CR, which pairs with LF) is a
// character on its own: no combining marks or joiners live down there.
bool simple(QStringView text) {
    for (const QChar ch : text)
        if (ch.unicode() >= 0x300 || ch == QLatin1Char('\r')) return false;
    return true;
}

// Where the first `count` characters of `text` end (its size when it has no
// more). The boundary finder reads all the text it is given, so it is given a
// window of the text's start, widened until it holds those characters: a
// boundary before the window's end (which never splits a pair of units) is one
// of the whole text too.
qsizetype endOfFirst(const QString& text, int count) {
    if (count <= 0) return 0;
    // The unit after the last one counted must not join it.
    if (simple(QStringView(text).left(qsizetype(count) + 1))) return std::min<qsizetype>(count, text.size());
    for (qsizetype window = 4 * qsizetype(count) + 16;; window *= 2) {
        const bool whole = window >= text.size();
        const QString part = whole ? text : text.left(text[window - 1].isHighSurrogate() ? window - 1 : window);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, part);
        qsizetype end = 0;
        int n = 0;
        for (qsizetype next = finder.toNextBoundary(); next > 0 && n < count; next = finder.toNextBoundary()) {
            if (!whole && next == part.size()) break;
            end = next;
            ++n;
        }
        if (n == count || whole) return end;
    }
}

// Diacritic- and width-insensitive folding: full-width and half-width forms
// become their ordinary forms, then every character is decomposed and its
// non-spacing marks dropped. Case is kept.
QString fold(const QString& text) {
    UErrorCode err = U_ZERO_ERROR;
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(err);
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(err);
    if (U_FAILURE(err)) return text;

    const icu::UnicodeString source(reinterpret_cast<const char16_t*>(text.utf16()), int32_t(text.size()));
    icu::UnicodeString widthFolded;
    for (int32_t i = 0; i < source.length();) {
        const UChar32 c = source.char32At(i);
        i += U16_LENGTH(c);
        const auto type = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
        icu::UnicodeString mapped;
        if ((type == U_DT_WIDE || type == U_DT_NARROW) && nfkd->getDecomposition(c, mapped))
            widthFolded += mapped;
        else
            widthFolded += c;
    }
    const icu::UnicodeString decomposed = nfd->normalize(widthFolded, err);
    if (U_FAILURE(err)) return text;

    QString out;
    out.reserve(decomposed.length());
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        i += U16_LENGTH(c);
        if (u_charType(c) == U_NON_SPACING_MARK) continue;
        if (U_IS_BMP(c)) {
            out.append(QChar(char16_t(c)));
        } else {
            out.append(QChar(U16_LEAD(c)));
            out.append(QChar(U16_TRAIL(c)));
        }
    }
    return out;
}

} // namespace

QList<QStringView> characters(const QString& text) {
    QList<QStringView> out;
    out.reserve(text.size());
    if (simple(text)) {
        for (qsizetype i = 0; i < text.size(); ++i)
            out.append(QStringView(text).mid(i, 1));
        return out;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary()) {
        out.append(QStringView(text).mid(start, next - start));
        start = next;
    }
    return out;
}

int characterCount(const QString& text) {
    return simple(text) ? int(text.size()) : int(characters(text).size());
}

bool longerThan(const QString& text, int count) { return endOfFirst(text, std::max(0, count)) < text.size(); }

QString prefix(const QString& text, int count) { return text.left(endOfFirst(text, count)); }

QString productName(const QString& text) {
    const QString folded = fold(prefix(text, readNameLength));
    QString kept;
    kept.reserve(folded.size());
    for (const QStringView ch : characters(folded)) {
        if (WinCardFont::exact(ch))
            kept.append(ch);
        else
            kept.append(QLatin1Char(' '));
    }
    // Only the space is whitespace now, and every kept character is one unit.
    return kept.simplified().left(maxNameLength).trimmed();
}

} // namespace WinCardText
