/*
 * Describes the four composer networks and builds each one's web composer address, pre-filled for
 * a card. composerURL takes the caption without its link line from CardShareCopy and the card page
 * tagged by ShareLink. It lays out query items the way each network takes them, and url() joins
 * them, with every name and value passed through encode(). Text limits are counted in grapheme
 * clusters by characterCount.
 */
#include "wincards/CardCopyOpen.h"

#include <climits>
#include <utility>

#include <QTextBoundaryFinder>

#include "wincards/ShareLink.h"

namespace CardCopyOpenServices {

// Reddit is reached after the switch, so any value, even one outside the four, still gets a raw
// value.
QString rawValue(CardCopyOpenService service) {
    switch (service) {
    case CardCopyOpenService::threads: return QStringLiteral("threads");
    case CardCopyOpenService::bluesky: return QStringLiteral("bluesky");
    case CardCopyOpenService::linkedIn: return QStringLiteral("linkedIn");
    case CardCopyOpenService::reddit: break;
    }
    return QStringLiteral("reddit");
}

std::optional<CardCopyOpenService> fromRaw(const QString& raw) {
    for (CardCopyOpenService s : allCases)
        if (rawValue(s) == raw) return s;
    return std::nullopt;
}

QString name(CardCopyOpenService service) {
    switch (service) {
    case CardCopyOpenService::threads: return CardShareCopy::copyOpenThreads;
    case CardCopyOpenService::bluesky: return CardShareCopy::copyOpenBluesky;
    case CardCopyOpenService::linkedIn: return CardShareCopy::copyOpenLinkedIn;
    case CardCopyOpenService::reddit: break;
    }
    return CardShareCopy::copyOpenReddit;
}

// LinkedIn and Reddit have no limit, which fits() reads as INT_MAX, so any text fits them.
std::optional<int> textLimit(CardCopyOpenService service) {
    switch (service) {
    case CardCopyOpenService::threads: return 500;
    case CardCopyOpenService::bluesky: return 300;
    case CardCopyOpenService::linkedIn:
    case CardCopyOpenService::reddit: break;
    }
    return std::nullopt;
}

} // namespace CardCopyOpenServices

namespace CardCopyOpen {
namespace {

using Items = QList<std::pair<QString, QString>>;

QString page(CardCopyOpenService service) {
    switch (service) {
    case CardCopyOpenService::threads: return QStringLiteral("https://" BONKBELL_THREADS_HOST "/intent/post");
    case CardCopyOpenService::bluesky: return QStringLiteral("https://" BONKBELL_BLUESKY_HOST "/intent/compose");
    case CardCopyOpenService::linkedIn:
        return QStringLiteral("https://" BONKBELL_LINKEDIN_HOST "/sharing/share-offsite/");
    case CardCopyOpenService::reddit: break;
    }
    return QStringLiteral("https://" BONKBELL_REDDIT_HOST "/submit");
}

// Every item is already escaped, so the address keeps these exact bytes.
QUrl url(const QString& base, const Items& items) {
    QStringList pieces;
    for (const auto& [name, value] : items) pieces << encode(name) + '=' + encode(value);
    // The link is escaped a second time here: for the Reddit page with items url and title, the
    // link's ':' and '/' become %3A and %2F, giving "?url=https%3A%2F%2F...&title=...".
    const QString text = base + (base.contains('?') ? '&' : '?') + pieces.join('&');
    return QUrl::fromEncoded(text.toUtf8(), QUrl::StrictMode);
}

bool fits(const QString& text, CardCopyOpenService service) {
    return characterCount(text) <= CardCopyOpenServices::textLimit(service).value_or(INT_MAX);
}

} // namespace

QUrl composerURL(CardCopyOpenService service, const WinCardSpec& spec, const std::optional<CardShareKind>& kind,
                 const std::optional<QString>& productName, bool showAmount, const QUrl& cardPage) {
    const auto text = CardShareCopy::captionWithoutLinkLine(spec, kind, productName, showAmount);
    const QString link = ShareLink::tagged(cardPage, shareNetwork(service)).toString(QUrl::FullyEncoded);
    const QString url_ = QStringLiteral("url");
    Items items;
    // Threads gets the caption only when it fits 500 characters, and the link always. Bluesky has
    // one text field, so caption, blank line and link must fit 300 together, else the link goes
    // alone. LinkedIn takes only the link, and Reddit the link plus a title when one is written.
    switch (service) {
    case CardCopyOpenService::threads:
        if (text && fits(*text, service)) items.append({QStringLiteral("text"), *text});
        items.append({url_, link});
        break;
    case CardCopyOpenService::bluesky: {
        // For example, a 280-character caption, two newlines and a 30-character link count 312,
        // which is over 300, so Bluesky gets only the link.
        const QString both = text ? *text + QStringLiteral("\n\n") + link : QString();
        items.append({QStringLiteral("text"), text && fits(both, service) ? both : link});
        break;
    }
    case CardCopyOpenService::linkedIn: items.append({url_, link}); break;
    case CardCopyOpenService::reddit:
        items.append({url_, link});
        if (const auto title = CardShareCopy::writtenRedditTitle(spec, kind, productName, showAmount))
            items.append({QStringLiteral("title"), *title});
        break;
    }
    return url(page(service), items);
}

QString shareNetwork(CardCopyOpenService service) { return CardCopyOpenServices::rawValue(service).toLower(); }

// Turning the bytes back as Latin-1 holds because the percent-encoded result is all ASCII.
QString encode(const QString& text) {
    // Qt leaves exactly the unreserved characters and writes upper-case hex.
    return QString::fromLatin1(text.toUtf8().toPercentEncoding());
}

// Each step to the next cluster end adds one, until -1 past the last, so an empty text counts 0
// and an "e" with a combining accent counts 1.
int characterCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

} // namespace CardCopyOpen
