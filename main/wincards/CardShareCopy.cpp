/*
 * Builds the words that go with a shared card and manages the temporary PNG files a share hands to
 * other programs. A card's kind is either given by the caller or read from its title and subtitle
 * by kind(). captionBody and redditTitle then pick a sentence per kind, using the product name
 * from names() and an amount only when usableAmount allows one. Any text still holding a brace
 * placeholder is withheld by written(), so a club card with no written copy gets no caption or
 * title. On the file side, PNGs get unique names in one folder, and only files matching that
 * naming directly inside it are removed.
 */
#include "wincards/CardShareCopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include "base/Paths.h"
#include "platform/Files.h"
#include "wincards/WinCardText.h"

namespace CardShareCopy {
namespace {

using Case = CardShareKind::Case;

// The product name inside a sentence and at its start.
struct Names {
    QString inside;
    QString opening;
};

// An empty cleaned name, or no name at all, falls back to "my app" inside a sentence and "My app"
// at its start; a real name is used as it is in both places.
Names names(const Name& productName) {
    const QString p = WinCardText::productName(productName.value_or(QString()));
    if (p.isEmpty()) return {QStringLiteral("my app"), QStringLiteral("My app")};
    return {p, p};
}

// The amount a caption may name: only when amounts may be shown and the
// card's amount text is not blank.
std::optional<QString> usableAmount(const WinCardSpec& card, bool showAmount) {
    // An amount of only spaces counts as none, so the caption falls back to its sentence without
    // an amount.
    if (!showAmount || !card.amountText) return std::nullopt;
    const QString a = card.amountText->trimmed();
    if (a.isEmpty()) return std::nullopt;
    return a;
}

CardShareKind resolved(const WinCardSpec& card, const Kind& k) { return k ? *k : CardShareCopy::kind(card); }

QString captionBody(const WinCardSpec& card, const CardShareKind& k, const Name& productName, bool showAmount) {
    const Names p = names(productName);
    const auto a = usableAmount(card, showAmount);
    switch (k.kind) {
    case Case::win:
        // With amount "$9.99" and no product name: "Another $9.99 sale for my app! Still gets me
        // every time."
        if (a) return "Another " + *a + " sale for " + p.inside + "! Still gets me every time.";
        return "Another sale for " + p.inside + "! Still gets me every time.";
    case Case::firstSale:
        return "Someone actually paid for " + p.inside + "! First sale ever, and I can't stop smiling.";
    case Case::salesWall:
        if (a) return p.opening + " brought in " + *a + " this week! I'm going to sit here and enjoy that for a minute.";
        return "Good week for " + p.inside + "! Here's how the sales stacked up.";
    case Case::clubAllTime:
        return p.opening + " just made the " + k.mark + " club. That's " + k.amount +
               " in all-time sales, and I'm a little giddy about it.";
    case Case::revenue: return revenueCaption(*k.metric);
    case Case::moneyGraph: return moneyGraphCaption(k.line);
    case Case::clubNeedsCopy: break;
    }
    // clubNeedsCopy ends on the placeholder caption, which written() later turns into nothing.
    return captionClubMRR;
}

QString captionOf(const WinCardSpec& card, const Kind& kind, const Name& productName, bool showAmount) {
    const CardShareKind k = resolved(card, kind);
    // The placeholder is returned bare, without the link line, so text() hands it on exactly as it
    // is.
    if (k.kind == Case::clubNeedsCopy) return captionClubMRR;
    return captionBody(card, k, productName, showAmount) + QStringLiteral("\n\n") + linkLine;
}

std::optional<QString> written(QString text) {
    // A leftover field means the copy is unfinished, so callers get nothing rather than a text
    // with braces in it.
    if (hasPlaceholder(text)) return std::nullopt;
    return text;
}

} // namespace

CardShareText text(const WinCardSpec& card, const Kind& kind, const Name& productName, bool showAmount) {
    return {captionOf(card, kind, productName, showAmount), mailSubject(productName)};
}

std::optional<QString> caption(const WinCardSpec& card, const Kind& kind, const Name& productName, bool showAmount) {
    return written(captionOf(card, kind, productName, showAmount));
}

std::optional<QString> captionWithoutLinkLine(const WinCardSpec& card, const Kind& kind, const Name& productName,
                                              bool showAmount) {
    auto c = caption(card, kind, productName, showAmount);
    const QString tail = QStringLiteral("\n\n") + linkLine;
    // A caption holding the placeholder never gets here, because caption() has already dropped it;
    // other captions lose the blank line and link line only when they end with them.
    if (c && c->endsWith(tail)) c->chop(tail.size());
    return c;
}

QString redditTitle(const WinCardSpec& card, const Kind& kind, const Name& productName, bool showAmount) {
    const CardShareKind k = resolved(card, kind);
    const Names p = names(productName);
    // Reddit titles drop the captions' exclamations and link line; a win's title never names the
    // amount, and a sales-wall title does only when usableAmount gives one.
    switch (k.kind) {
    case Case::win: return "Another sale for " + p.inside + ". Still gets me every time";
    case Case::firstSale: return "Someone actually paid for " + p.inside + ". My first sale!";
    case Case::salesWall:
        if (const auto a = usableAmount(card, showAmount)) return p.opening + " brought in " + *a + " this week";
        return "A good sales week for " + p.inside;
    case Case::clubAllTime: return p.opening + " just passed " + k.amount + " in all-time sales";
    case Case::revenue: return revenueCaption(*k.metric);
    case Case::moneyGraph: return moneyGraphCaption(k.line);
    case Case::clubNeedsCopy: break;
    }
    return captionClubMRR;
}

std::optional<QString> writtenRedditTitle(const WinCardSpec& card, const Kind& kind, const Name& productName,
                                          bool showAmount) {
    return written(redditTitle(card, kind, productName, showAmount));
}

QString mailSubject(const Name& productName) {
    return QStringLiteral("A little win for ") + names(productName).inside;
}

CardShareKind kind(const WinCardSpec& card) {
    // Only an exact title picks firstSale or salesWall, and any title not ending in " club" is a
    // plain win.
    if (card.title == firstSaleTitle) return CardShareKind::of(Case::firstSale);
    if (card.title == salesWallTitle) return CardShareKind::of(Case::salesWall);
    if (!card.title.endsWith(clubTitleSuffix)) return CardShareKind::of(Case::win);

    // A club card becomes clubAllTime only with no "MRR" in title or subtitle and a non-empty mark
    // and amount. For example, title "$10k club" with subtitle "$10,234 in all-time sales" gives
    // mark "$10k" and amount "$10,234". A missing subtitle, another ending, or a title of just "
    // club" gives clubNeedsCopy.
    const auto needsCopy = CardShareKind::of(Case::clubNeedsCopy);
    const QString joined = card.subtitle ? card.title + ' ' + *card.subtitle : card.title;
    if (joined.contains(QStringLiteral("MRR"))) return needsCopy;
    const QString mark = card.title.chopped(clubTitleSuffix.size());
    if (mark.isEmpty()) return needsCopy;
    if (!card.subtitle || !card.subtitle->endsWith(allTimeSuffix)) return needsCopy;
    const QString amount = card.subtitle->chopped(allTimeSuffix.size());
    if (amount.isEmpty()) return needsCopy;
    return CardShareKind::clubAllTime(mark, amount);
}

QString revenueCaption(RevenueShareMetric metric) {
    switch (metric) {
    case RevenueShareMetric::today: return QStringLiteral("My sales today!");
    case RevenueShareMetric::week: return QStringLiteral("My sales this week!");
    case RevenueShareMetric::month: return QStringLiteral("My sales this month!");
    case RevenueShareMetric::allTime: return QStringLiteral("My all-time sales!");
    case RevenueShareMetric::mrr: return QStringLiteral("My MRR for the month!");
    case RevenueShareMetric::arr: break;
    }
    return QStringLiteral("My ARR for the year!");
}

// For line "Revenue" this gives "My Revenue over the last 6 months!", with the line used as given,
// capitals and all.
QString moneyGraphCaption(const QString& line) { return "My " + line + " over the last 6 months!"; }

bool hasPlaceholder(const QString& text) {
    // Static, so the pattern is compiled once. "{}" and "{ x }" do not match, while
    // "{CAPTION_CLUB_MRR}" does.
    static const QRegularExpression placeholder(QStringLiteral("\\{[^{}\\s]+\\}"));
    return placeholder.match(text).hasMatch();
}

QString postTo(const QString& network) { return QStringLiteral("Post to ") + network; }

} // namespace CardShareCopy

namespace CardShareFile {
namespace {

// The path with every symbolic link resolved; for a path that does not exist,
// its resolved parent and its name. Empty when it cannot be resolved (a
// dangling link, a parent that does not exist).
QString resolvedPath(const QString& path) {
    // The path is made absolute against the current directory and cleaned of "." and ".." before
    // anything is looked up.
    const QFileInfo info(QDir::cleanPath(QDir(path).absolutePath()));
    // canonicalFilePath follows every link and is empty for a path that does not exist, so
    // existing paths are handled first.
    if (info.exists()) return info.canonicalFilePath();
    if (info.isSymLink()) return QString(); // dangling: never follow it
    const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (parent.isEmpty()) return QString();
    // A name straight under the root would otherwise come out as "//name".
    return parent == QLatin1String("/") ? parent + info.fileName() : parent + '/' + info.fileName();
}

} // namespace

QString defaultDirectory() {
    const QString runtime = Paths::nonEmptyEnv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) return runtime + QStringLiteral("/Bonk Bell/share");
    QString cache = Paths::nonEmptyEnv("XDG_CACHE_HOME");
    if (cache.isEmpty()) cache = Paths::home() + QStringLiteral("/.cache");
    return cache + QStringLiteral("/Bonk Bell/share");
}

std::optional<QString> write(const QByteArray& png, const QString& directory, QString* error) {
    const QString dir = QDir::cleanPath(QDir(directory).absolutePath());
    // When the folder cannot be made, the write ends here, with error handed to makeFolder for the
    // reason.
    if (!Files::makeFolder(dir, error)) return std::nullopt;
    // An existing folder may have been made by someone else with wider rights.
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // A fresh upper-case UUID keeps names from repeating across shares, and the fixed prefix is
    // what remove() later checks for.
    const QString name = filenamePrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                         QStringLiteral(".png");
    const QString path = dir + '/' + name;
    if (!Files::writeAtomically(path, png, error)) return std::nullopt;
    return path;
}

bool remove(const QString& file, const QString& directory) {
    // Both paths are resolved through every link first, so the checks below compare real
    // locations; if either cannot be resolved, the removal is refused.
    const QString path = resolvedPath(file);
    QString dir = resolvedPath(directory);
    if (path.isEmpty() || dir.isEmpty()) return false;
    const QFileInfo info(path);
    if (!info.fileName().startsWith(filenamePrefix) || info.suffix() != QLatin1String("png")) return false;
    // The trailing slash stops a sibling such as ".../share2" from passing the prefix test for
    // ".../share".
    if (!dir.endsWith('/')) dir += '/';
    if (!path.startsWith(dir)) return false;
    // Only files directly in the folder, never in a subfolder of it.
    if (QFileInfo(info.absolutePath()).canonicalFilePath() + '/' != dir) return false;
    // A file already gone counts as removed, so removing it twice still answers true.
    if (!info.exists() && !info.isSymLink()) return true;
    // A folder that happens to carry the card name and suffix is refused, not deleted.
    if (info.isDir()) return false;
    return QFile::remove(path);
}

QString proposedName(const QString& title) {
    QString name = title;
    // For the title "Sales/week" the proposed name ends in "Sales-week.png".
    name.replace('/', '-').replace(QChar(0), '-');
    return QStringLiteral("Bonk Bell ") + name + QStringLiteral(".png");
}

} // namespace CardShareFile
