#include <gtest/gtest.h>

#include "WinCardPrinters.h"
#include "wincards/CardCopyOpen.h"
#include "wincards/ShareLink.h"

namespace {

using Case = CardShareKind::Case;

// Every row is built from this host, so the table follows whatever host the build configures.
const QString site = QStringLiteral(BONKBELL_SITE_HOST);

// In StrictMode a malformed row becomes an invalid URL instead of being quietly repaired, so a
// typo in the table cannot pass as a tagged link.
QUrl at(const QString& text) { return QUrl(text, QUrl::StrictMode); }

// Only the title and a fixed date are set and the other four fields are empty, so the title alone
// can decide a token unless a kind is given.
WinCardSpec titled(const char* title) { return WinCardSpec{title, QStringLiteral("Mar 5, 2026"), {}, {}, {}, {}}; }

} // namespace

TEST(ShareLink, TheSiteRootAndHostAgree) {
    EXPECT_EQ(ShareLink::siteRoot().scheme(), QStringLiteral("https"));
    EXPECT_EQ(ShareLink::siteRoot().host(), ShareLink::siteHost());
    EXPECT_EQ(ShareLink::systemShareURL().toString(QUrl::FullyEncoded),
              "https://" + site + "/?ref=card-system");
}

TEST(ShareLink, TagsOnlyLinksToTheMakersSite) {
    struct Row {
        QString url;
        const char* network;
        QString expected; // empty: unchanged
    };
    // Row three shows the removal rule: `REF=a` and `Ref=c` both go, `b=%2F%20x` keeps its
    // encoding, the valueless `c` stays, and the new `ref` comes last.
    const Row rows[] = {
        {"https://" + site + "/", "x", "https://" + site + "/?ref=card-x"},
        {"https://" + site + "/c/1?ref=old&a=1", "x", "https://" + site + "/c/1?a=1&ref=card-x"},
        {"https://" + site + "/c?REF=a&b=%2F%20x&Ref=c&c", "threads", "https://" + site + "/c?b=%2F%20x&c&ref=card-threads"},
        {"https://" + site + "/c?", "reddit", "https://" + site + "/c?ref=card-reddit"},
        {"https://" + site.toUpper() + "/p", "bluesky", "https://" + site + "/p?ref=card-bluesky"},
        {"https://" + site + "./p", "linkedin", "https://" + site + "./p?ref=card-linkedin"},
        {"http://www." + site + "/p#top", "system", "http://www." + site + "/p?ref=card-system#top"},
        {"https://shop." + site + "/p", "x", {}},
        {"ftp://" + site + "/p", "x", {}},
        {"https://" + site + "/p", "facebook", {}},
        {"https://" + site + "/p", "X", {}},
        {"https://dashboard.stripe.com/p?ref=abc", "x", {}},
        {"https://" + site + ".evil.example/p", "x", {}},
    };
    for (const Row& r : rows) {
        const QUrl url = at(r.url);
        // An empty expectation means the output must equal the input's own fully encoded form,
        // byte for byte.
        const QString expected = r.expected.isEmpty() ? url.toString(QUrl::FullyEncoded) : r.expected;
        EXPECT_EQ(ShareLink::tagged(url, r.network).toString(QUrl::FullyEncoded), expected) << r.url.toStdString();
    }
}

TEST(SharePing, CardTokens) {
    struct Row {
        const char* title;
        std::optional<CardShareKind> kind;
        std::optional<QString> token;
    };
    // A given kind outranks the title: "This Week" with a monthly revenue kind gives "month", and
    // "Sale" with an ARR kind gives "arr". A money graph's label decides too: "Revenue" gives no
    // token, while "all-time sales" gives "alltime".
    const Row rows[] = {
        {"This Week", std::nullopt, QStringLiteral("week")},
        {"This Week", CardShareKind::revenue(RevenueShareMetric::month), QStringLiteral("month")},
        {"All time", std::nullopt, QStringLiteral("alltime")},
        {"All Time", std::nullopt, QStringLiteral("alltime")},
        {"Daily sales", std::nullopt, QStringLiteral("daily")},
        {"ARR", std::nullopt, QStringLiteral("arr")},
        {"MRR", CardShareKind::moneyGraph(QStringLiteral("Revenue")), std::nullopt},
        {"MRR", CardShareKind::moneyGraph(QStringLiteral("all-time sales")), QStringLiteral("alltime")},
        {"New best day!", std::nullopt, QStringLiteral("milestone")},
        {"Sale", std::nullopt, QStringLiteral("sale")},
        {"First sale!", std::nullopt, QStringLiteral("milestone")},
        {"$1K MRR club", std::nullopt, QStringLiteral("milestone")},
        {"Sales wall", std::nullopt, QStringLiteral("saleswall")},
        {"Sale", CardShareKind::revenue(RevenueShareMetric::arr), QStringLiteral("arr")},
    };
    for (const Row& r : rows) {
        const auto token = SharePing::card(titled(r.title), r.kind);
        EXPECT_EQ(token, r.token) << r.title;
        // Only a produced token can be checked against the list; rows expecting none stop at the
        // equality check.
        if (token) {
            EXPECT_TRUE(SharePing::cards.contains(*token));
        }
    }
}

TEST(SharePing, NetworkTokens) {
    // With no service chosen, the network token is "x".
    EXPECT_EQ(SharePing::network(std::nullopt), QStringLiteral("x"));
    const std::pair<CardCopyOpenService, const char*> rows[] = {
        {CardCopyOpenService::threads, "threads"},
        {CardCopyOpenService::bluesky, "bluesky"},
        {CardCopyOpenService::linkedIn, "linkedin"},
        {CardCopyOpenService::reddit, "reddit"},
    };
    for (const auto& [service, token] : rows) {
        EXPECT_EQ(SharePing::network(service), QString(token));
        EXPECT_TRUE(SharePing::networks.contains(token));
    }
}
