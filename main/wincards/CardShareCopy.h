#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include "revenue/RevenueSnapshot.h"
#include "wincards/ShareSite.h"
#include "wincards/WinCardSpec.h"

// What a shared card shows, for its texts and share counts.
struct CardShareKind {
    enum class Case : unsigned char { clubAllTime, revenue, moneyGraph, win, firstSale, salesWall, clubNeedsCopy };

    Case kind = Case::win;
    QString mark;                              // clubAllTime
    QString amount;                            // clubAllTime
    std::optional<RevenueShareMetric> metric;  // revenue
    QString line;                              // moneyGraph: the plotted series

    static CardShareKind clubAllTime(QString mark, QString amount) {
        return {Case::clubAllTime, std::move(mark), std::move(amount), std::nullopt, {}};
    }
    static CardShareKind revenue(RevenueShareMetric m) { return {Case::revenue, {}, {}, m, {}}; }
    static CardShareKind moneyGraph(QString line) { return {Case::moneyGraph, {}, {}, std::nullopt, std::move(line)}; }
    static CardShareKind of(Case c) { return {c, {}, {}, std::nullopt, {}}; }

    friend bool operator==(const CardShareKind& a, const CardShareKind& b) {
        return a.kind == b.kind && a.mark == b.mark && a.amount == b.amount && a.line == b.line &&
               a.metric.has_value() == b.metric.has_value() &&
               (!a.metric || RevenueShareMetric::Value(*a.metric) == RevenueShareMetric::Value(*b.metric));
    }
};

// The texts handed to a share.
struct CardShareText {
    QString caption;
    QString mailSubject;

    friend bool operator==(const CardShareText&, const CardShareText&) = default;
};

// Captions, titles and subjects of shared cards. Every function is pure; an
// absent kind means the card is classified by kind(of).
namespace CardShareCopy {

inline const QString shareButton = QStringLiteral("Share\u2026");
inline const QString linkLine = QStringLiteral("card by " BONKBELL_SITE_MARK);
// Never filled: a club card for which no words are written yet.
inline const QString captionClubMRR = QStringLiteral("{CAPTION_CLUB_MRR}");
inline const QString firstSaleTitle = QStringLiteral("First sale!");
inline const QString salesWallTitle = QStringLiteral("Sales wall");
inline const QString clubTitleSuffix = QStringLiteral(" club");
inline const QString allTimeSuffix = QStringLiteral(" in all-time sales");
inline const QString copyOpenThreads = QStringLiteral("Threads");
inline const QString copyOpenBluesky = QStringLiteral("Bluesky");
inline const QString copyOpenLinkedIn = QStringLiteral("LinkedIn");
inline const QString copyOpenReddit = QStringLiteral("Reddit");
inline const QStringList copyOpenServices = {copyOpenThreads, copyOpenBluesky, copyOpenLinkedIn, copyOpenReddit};

using Kind = std::optional<CardShareKind>;
using Name = std::optional<QString>;

// The caption with the link line (possibly the bare placeholder) and the subject.
CardShareText text(const WinCardSpec& card, const Kind& kind, const Name& productName, bool showAmount);
// The caption, or nothing when it still holds a placeholder.
std::optional<QString> caption(const WinCardSpec& card, const Kind& kind, const Name& productName, bool showAmount);
// The same without the closing blank line and link line (composer texts).
std::optional<QString> captionWithoutLinkLine(const WinCardSpec& card, const Kind& kind, const Name& productName,
                                              bool showAmount);
QString redditTitle(const WinCardSpec& card, const Kind& kind, const Name& productName, bool showAmount);
std::optional<QString> writtenRedditTitle(const WinCardSpec& card, const Kind& kind, const Name& productName,
                                          bool showAmount);
// "A little win for " and the cleaned name, or "my app".
QString mailSubject(const Name& productName);
// Never revenue or moneyGraph: only their callers know those.
CardShareKind kind(const WinCardSpec& card);
QString revenueCaption(RevenueShareMetric metric);
QString moneyGraphCaption(const QString& line);
// True for an unfilled template field: "{" + non-blank, non-brace characters + "}".
bool hasPlaceholder(const QString& text);
QString postTo(const QString& network);

} // namespace CardShareCopy

// The temporary PNG a share hands to other programs. Cards can show amounts,
// so the files live in a folder only the user can open, never the shared /tmp.
namespace CardShareFile {

inline const QString filenamePrefix = QStringLiteral("BonkBell-card-");

// "$XDG_RUNTIME_DIR/Bonk Bell/share", else "<cache>/Bonk Bell/share".
QString defaultDirectory();
// Writes "BonkBell-card-<UUID>.png" (0600) into the folder (made 0700);
// nothing, with the reason in `error`, when the folder or file cannot be written.
std::optional<QString> write(const QByteArray& png, const QString& directory = defaultDirectory(),
                             QString* error = nullptr);
// Deletes a file write() made, directly inside the folder; false when the
// path is anything else or the file could not be deleted.
bool remove(const QString& file, const QString& directory = defaultDirectory());
// "Bonk Bell " + the title + ".png", with "/" and NUL (which no file name may
// hold) turned into "-".
QString proposedName(const QString& title);

} // namespace CardShareFile
