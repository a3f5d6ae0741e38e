#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QUrl>

#include "wincards/CardShareCopy.h"

// The networks whose web composer a card can be posted through.
enum class CardCopyOpenService : unsigned char { threads, bluesky, linkedIn, reddit };

namespace CardCopyOpenServices {
inline const QList<CardCopyOpenService> allCases = {CardCopyOpenService::threads, CardCopyOpenService::bluesky,
                                                    CardCopyOpenService::linkedIn, CardCopyOpenService::reddit};
// "threads", "bluesky", "linkedIn", "reddit": the identity of share-menu items.
QString rawValue(CardCopyOpenService service);
// Exactly one of the four raw values, case-sensitive.
std::optional<CardCopyOpenService> fromRaw(const QString& raw);
// The display name ("LinkedIn").
QString name(CardCopyOpenService service);
// The most user-perceived characters the composer takes, when it has a limit.
std::optional<int> textLimit(CardCopyOpenService service);
} // namespace CardCopyOpenServices

namespace CardCopyOpen {

// The composer page pre-filled with the card's text and its page link,
// tagged for the network. A text over the network's limit is dropped whole.
QUrl composerURL(CardCopyOpenService service, const WinCardSpec& spec, const std::optional<CardShareKind>& kind,
                 const std::optional<QString>& productName, bool showAmount, const QUrl& cardPage);
// "threads", "bluesky", "linkedin", "reddit".
QString shareNetwork(CardCopyOpenService service);
// UTF-8 bytes percent-encoded: only RFC 3986 unreserved characters stay,
// every other byte is "%" and two upper-case hex digits (a space is %20).
QString encode(const QString& text);
// User-perceived characters (grapheme clusters): an emoji counts once.
int characterCount(const QString& text);

} // namespace CardCopyOpen
