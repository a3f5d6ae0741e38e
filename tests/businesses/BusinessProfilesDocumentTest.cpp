/*
 * Tests for the profiles document: decoding JSON text into BusinessProfilesDocument, re-encoding
 * it, validate(), and presentationOwner(). Most tests build document text from the two helpers
 * below, or start from a fixture. They then check the outcome in one of three ways: errorOf for
 * the BusinessProfileError case thrown, decodingFails for a failure with no such case, or a plain
 * comparison of fields and encoded bytes.
 */
#include <limits>

#include <gtest/gtest.h>

#include "base/JsonText.h"
#include "businesses/BusinessTestSupport.h"

using namespace business_test;
using E = BusinessProfileError;

namespace {

// Builds a whole document with revision 5, the migration flag false and no retired IDs; version
// defaults to 2. The first arg fills %1, then businesses and extra fill %2 and %3, so extra lands
// after the businesses array and must begin with a comma.
QByteArray documentJSON(const QString& businesses, const QString& extra = QString(), int version = 2) {
    return QStringLiteral(R"({"version":%1,"revision":5,"didMigrateSourceInventory":false,"retiredBusinessIDs":[],"businesses":[%2]%3})")
        .arg(version)
        .arg(businesses, extra)
        .toUtf8();
}

// The name goes in raw, so callers pass it already quoted and JSON-escaped (for example
// "\"Shop\""). The id is always uuid(1). Any extra members need a leading comma.
QString profileJSON(const QString& name, const QString& more = QString()) {
    return QStringLiteral(R"({"id":"%1","name":%2,"brand":{"usesLegacyBrand":false}%3})")
        .arg(BusinessText::uuidText(uuid(1)), name, more);
}

} // namespace

// A version 1 fixture decodes as version 2, and its three businesses show how the old source
// members are read.
TEST(BusinessProfilesDocument, VersionOneFixtureReencodesAsCompactSortedVersionTwo) {
    const BusinessProfilesDocument d = BusinessProfilesDocument::decode(fixture("profiles-v1-old.json"));
    EXPECT_EQ(d.version, 2);
    ASSERT_EQ(d.businesses.size(), 3);
    EXPECT_EQ(d.businesses[0].sources, (QList<BusinessSource>{
                                           BusinessSource::stripe(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"))}));
    // "sources" wins over "source"; a null "source" gives no sources.
    EXPECT_EQ(d.businesses[1].sources.size(), 2);
    EXPECT_TRUE(d.businesses[2].sources.isEmpty());
    // The encode comparison is byte for byte, so any change to member order or spacing in encode
    // breaks it. The decode of encode must also give back an equal document.
    EXPECT_EQ(d.encode(), fixture("profiles-v2-expected.json"));
    EXPECT_EQ(BusinessProfilesDocument::decode(d.encode()), d);
}

// 18446744073709551615 is the largest uint64_t, far past the 2^53 a double holds exactly, so the
// revision must be read as an exact integer and written back digit for digit.
TEST(BusinessProfilesDocument, RevisionsAreExactUnsigned64BitIntegers) {
    const QByteArray max = QByteArray(R"({"version":2,"revision":18446744073709551615,"didMigrateSourceInventory":true,"retiredBusinessIDs":[],"businesses":[]})");
    const auto d = BusinessProfilesDocument::decode(max);
    EXPECT_EQ(d.revision, std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE(d.encode().contains("\"revision\":18446744073709551615"));
    // Each bad literal replaces only the revision in an otherwise valid document: one past the
    // maximum, a negative number, a fraction and a string must all fail to decode.
    for (const char* bad : {"18446744073709551616", "-1", "5.5", "\"5\""}) {
        QByteArray bytes = max;
        bytes.replace("18446744073709551615", bad);
        EXPECT_TRUE(decodingFails(bytes)) << bad;
    }
}

// Each case expects one of three outcomes: it decodes, it fails with a given BusinessProfileError
// case, or it fails as a plain decoding error.
TEST(BusinessProfilesDocument, ReadingRules) {
    struct Case {
        const char* what;
        QByteArray bytes;
        std::optional<E::Case> error; // none with decodingFails: a decoding error
        bool decodes;
    };
    const QString ok = profileJSON(QStringLiteral("\"Shop\""));
    // "version 3 before a broken member" shows the version is checked before the other members, so
    // unsupportedVersion wins over a string revision. Version 1 text still needs
    // retiredBusinessIDs and the migration flag. In the depth cases the document's own object adds
    // one level, so kMaxDepth - 1 arrays reach kMaxDepth levels in all and kMaxDepth arrays reach
    // one more.
    const Case cases[] = {
        {"version 0", documentJSON(ok, {}, 0), E::unsupportedVersion, false},
        {"version 3", documentJSON(ok, {}, 3), E::unsupportedVersion, false},
        {"version 3 before a broken member", QByteArray(R"({"version":3,"revision":"x"})"), E::unsupportedVersion, false},
        {"no retired ids", QByteArray(R"({"version":1,"revision":1,"didMigrateSourceInventory":true,"businesses":[]})"), {}, false},
        {"no migration flag", QByteArray(R"({"version":1,"revision":1,"retiredBusinessIDs":[],"businesses":[]})"), {}, false},
        {"sources null", documentJSON(profileJSON(QStringLiteral("\"Shop\""), QStringLiteral(",\"sources\":null"))), {}, false},
        {"no brand", documentJSON(QStringLiteral(R"({"id":"%1","name":"Shop"})").arg(BusinessText::uuidText(uuid(1)))), {}, false},
        {"brand without the legacy flag", documentJSON(QStringLiteral(R"({"id":"%1","name":"Shop","brand":{}})").arg(BusinessText::uuidText(uuid(1)))), {}, false},
        {"malformed UUID", documentJSON(QStringLiteral(R"({"id":"not-a-uuid","name":"Shop","brand":{"usesLegacyBrand":false}})")), {}, false},
        {"no source revision reads as 0", documentJSON(ok), {}, true},
        {"leading space", documentJSON(profileJSON(QStringLiteral("\" Shop\""))), E::invalidName, false},
        {"trailing line break", documentJSON(profileJSON(QStringLiteral("\"Shop\\n\""))), E::invalidName, false},
        {"tab inside", documentJSON(profileJSON(QStringLiteral("\"Sh\\top\""))), E::invalidName, false},
        {"format character inside", documentJSON(profileJSON(QStringLiteral("\"Sh\\u200bop\""))), E::invalidName, false},
        {"empty name", documentJSON(profileJSON(QStringLiteral("\"\""))), E::invalidName, false},
        {"accents pass", documentJSON(profileJSON(QStringLiteral("\"Crème brûlée\""))), {}, true},
        {"500 characters pass", documentJSON(profileJSON(QLatin1Char('"') + QString(500, QLatin1Char('x')) + QLatin1Char('"'))), {}, true},
        {"lower-case currency", documentJSON(profileJSON(QStringLiteral("\"Shop\""), QStringLiteral(",\"zeroRevenueCurrency\":\"eur\""))), E::invalidSource, false},
        {"four-letter currency", documentJSON(profileJSON(QStringLiteral("\"Shop\""), QStringLiteral(",\"zeroRevenueCurrency\":\"EURO\""))), E::invalidSource, false},
        {"selection of nobody", documentJSON(ok, QStringLiteral(",\"selectedBusinessID\":\"%1\"").arg(BusinessText::uuidText(uuid(9)))), E::unknownBusiness, false},
        // An unknown member is ignored, but only after the bounded reader took the whole text.
        {"a member nested to the bound", documentJSON(ok, QStringLiteral(",\"x\":") + QString(JsonText::kMaxDepth - 1, QLatin1Char('[')) + QString(JsonText::kMaxDepth - 1, QLatin1Char(']'))), {}, true},
        {"a member nested past the bound", documentJSON(ok, QStringLiteral(",\"x\":") + QString(JsonText::kMaxDepth, QLatin1Char('[')) + QString(JsonText::kMaxDepth, QLatin1Char(']'))), {}, false},
    };
    // The decodes flag is checked first, because an empty error alone cannot tell "decodes" from
    // "fails as a decoding error".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.decodes) {
            EXPECT_EQ(errorOf([&] { BusinessProfilesDocument::decode(c.bytes); }), std::nullopt);
        } else if (c.error) {
            EXPECT_EQ(errorOf([&] { BusinessProfilesDocument::decode(c.bytes); }), c.error);
        } else {
            EXPECT_TRUE(decodingFails(c.bytes));
        }
    }
}

// Each case starts from a valid document: revision 3, business A (uuid 1) owning stripe 1 and
// business B (uuid 2) with no sources. It makes one change, then checks the case validate()
// throws, or that it throws none.
TEST(BusinessProfilesDocument, ValidationRules) {
    const BusinessSource s = stripe(1);
    struct Case {
        const char* what;
        std::function<void(BusinessProfilesDocument&)> change;
        std::optional<E::Case> error;
    };
    // Connection IDs are compared by exact text, so a lower-cased copy of stripe 1's ID counts as
    // a different source and is no conflict. A retired ID clashes with a live ID and with another
    // retired one.
    const Case cases[] = {
        {"one source on two businesses", [&](auto& d) { d.businesses[1].sources = {s}; }, E::sourceAlreadyAssigned},
        {"one source twice on one", [&](auto& d) { d.businesses[0].sources = {s, s}; }, E::sourceAlreadyAssigned},
        {"letter case makes two sources",
         [&](auto& d) { d.businesses[1].sources = {BusinessSource::stripe(s.connectionID().toLower())}; }, {}},
        {"two businesses with one id", [&](auto& d) { d.businesses[1].id = d.businesses[0].id; }, E::duplicateID},
        {"a retired id in use", [&](auto& d) { d.retiredBusinessIDs = {d.businesses[1].id}; }, E::duplicateID},
        {"a retired id twice", [&](auto& d) { d.retiredBusinessIDs = {uuid(7), uuid(7)}; }, E::duplicateID},
        {"selected retired business",
         [&](auto& d) {
             // A retired ID is no business, so selecting it is unknownBusiness even though the ID
             // is known to the document.
             d.retiredBusinessIDs = {uuid(7)};
             d.selectedBusinessID = uuid(7);
         },
         E::unknownBusiness},
        {"same names, same logo, no sources pass",
         [&](auto& d) {
             // Names and logo assets may repeat, and a business may own no sources.
             d.businesses[1].name = d.businesses[0].name;
             d.businesses[0].brand.logoAssetID = d.businesses[1].brand.logoAssetID = uuid(5);
             d.businesses[1].sources.clear();
         },
         {}},
        {"receipt beyond the revision",
         [&](auto& d) {
             LegacyBusinessImportReceipt r;
             r.sourceFingerprint = r.sourceProfileSHA256 = QString(64, QLatin1Char('a'));
             // With the document at revision 3, this receipt claims a commit at revision 4, which
             // has not happened yet.
             r.committedRevision = d.revision + 1;
             d.legacyImportReceipt = r;
         },
         E::importConflict},
        {"repair record with a bad key",
         [&](auto& d) {
             SourceBusinessRepairRecord r;
             // The repair map is keyed by UUID text elsewhere (BusinessText::uuidText), so a key
             // that is not a UUID is refused.
             r.mergedBusinessIDs.insert(QStringLiteral("nope"), uuid(1));
             d.sourceBusinessRepair = r;
         },
         E::invalidSource},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh document for each case keeps one case's change from leaking into the next.
        BusinessProfilesDocument d;
        d.revision = 3;
        d.businesses = {business(1, QStringLiteral("A"), {s}), business(2, QStringLiteral("B"))};
        c.change(d);
        EXPECT_EQ(errorOf([&] { d.validate(); }), c.error);
    }
}

// presentationOwner picks a business from an optional source text, then falls back to the
// selection and then the default. It gives no answer where the choice is ambiguous.
TEST(BusinessProfilesDocument, PresentationOwner) {
    BusinessProfilesDocument one;
    one.businesses = {business(1, QStringLiteral("Only"), {stripe(1)})};
    EXPECT_EQ(one.presentationOwner(std::nullopt, std::nullopt), uuid(1));
    // The source text is "stripe:" followed by the connection ID. It maps to the business owning
    // that source, while "paddle", owned by nobody here, gives no owner.
    EXPECT_EQ(one.presentationOwner(QStringLiteral("stripe:") + stripe(1).connectionID(), std::nullopt), uuid(1));
    EXPECT_EQ(one.presentationOwner(QStringLiteral("paddle"), std::nullopt), std::nullopt);

    BusinessProfilesDocument two = one;
    two.businesses.append(business(2, QStringLiteral("Other")));
    // With two businesses and neither a default nor a selection, nothing is chosen. A default is
    // used when set, and a selection wins over the default.
    EXPECT_EQ(two.presentationOwner(std::nullopt, std::nullopt), std::nullopt);
    two.defaultBusinessID = uuid(2);
    EXPECT_EQ(two.presentationOwner(std::nullopt, std::nullopt), uuid(2));
    two.selectedBusinessID = uuid(1);
    EXPECT_EQ(two.presentationOwner(std::nullopt, std::nullopt), uuid(1));
    // A source text that names no valid connection never falls back to the selection.
    EXPECT_EQ(two.presentationOwner(QStringLiteral("stripe:not-a-uuid"), std::nullopt), std::nullopt);
}
