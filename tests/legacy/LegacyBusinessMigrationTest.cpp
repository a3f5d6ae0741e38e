/*
 * Checks the older build's business folder as the migration reads it: decoding and validation
 * rules for "profile.json", logo validation, and reading a folder on disk into a Snapshot with its
 * fingerprint. Profiles are built as nlohmann JSON and dumped to bytes, and logos are made with
 * QImageWriter, optionally carrying a provenance record in a text chunk. Most checks run a table
 * of cases through `failureOf`, which yields no failure when the call does not throw and the
 * Failure it threw otherwise. Each folder case builds a fresh Folder in its own temporary
 * directory, so no case sees another's changes.
 */
#include <gtest/gtest.h>

#include <system_error>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>

#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "base/DecodingError.h"
#include "base/Sha256.h"
#include "legacy/LegacyBusinessMigration.h"
#include "support/LegacyFolder.h"
#include "support/PngFiles.h"
#include "support/TestSupport.h"

using namespace LegacyBusinessMigration;
using json = nlohmann::json;

namespace {

// Creates any missing parent folders first; an open failure stops only this helper, through ASSERT
// in a void function.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// nlohmann reads a braced list of one value as that value: lists of one are wrapped here.
json listOf(json value) {
    // E.g. `{"s1"}` arrives as the string "s1" and leaves as ["s1"]; an array already passes
    // through unchanged.
    return value.is_array() ? value : json::array({value});
}

// Every business gets the same name; the Folder below holds two of them and still reads, so a
// repeated name is not one of the refused cases.
json business(const std::string& id, const json& sources = json::array({"stripe"})) {
    return {{"id", id}, {"name", "Acme Co."}, {"sourceIDs", listOf(sources)}};
}

json profileWith(const json& businesses) {
    return {{"version", 1}, {"businesses", listOf(businesses)}};
}

// Dumped compactly; the folder tests pad this output with spaces to reach exact byte sizes.
QByteArray text(const json& value) {
    return QByteArray::fromStdString(value.dump());
}

using testing_support::failureOf;

// A PNG as the logo store writes it: the provenance record in its Description text.
QByteArray
png(int width, int height,
    const std::optional<QString>& description = QStringLiteral(R"({"version":1,"width":800,"height":600})"),
    const char* format = "png") {
    // `format` lets one helper also make a JPEG, and a null `description` leaves out the
    // provenance record.
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (description) writer.setText(QStringLiteral("Description"), *description);
    writer.write(image);
    return buffer.data();
}

// The PNG with an animation control chunk (two frames) right after its header.
QByteArray animated(const QByteArray& png) {
    // The chunk goes right after the header, the placement the comment above describes.
    return testing_support::withChunks(
        png, testing_support::pngChunk("acTL", QByteArray::fromHex("0000000200000000")));
}

TEST(LegacyProfile, ValidationRules) {
    // 21 businesses, each with its own source, so only their count decides; `end() - 1` gives the
    // 20 that pass.
    json many = json::array();
    for (int i = 0; i < 21; ++i)
        many.push_back(business("b" + std::to_string(i), {"s" + std::to_string(i)}));
    // 51 source ids, with the first 50 taken as the allowed maximum.
    json fifty = json::array();
    for (int i = 0; i < 51; ++i)
        fifty.push_back("s" + std::to_string(i));
    // Each of these helpers changes one field of an otherwise valid business, so a failure points
    // at that field alone.
    const auto withName = [](const std::string& name) {
        json b = business("b");
        b["name"] = name;
        return profileWith({b});
    };
    const auto withCurrency = [](const json& currency) {
        json b = business("b");
        b["zeroRevenueCurrency"] = currency;
        return profileWith({b});
    };
    struct Case {
        const char* what;
        json profile;
        bool valid;
    } cases[] = {
        {"one business", profileWith({business("b")}), true},
        {"20 businesses", profileWith(json(many.begin(), many.end() - 1)), true},
        {"21 businesses", profileWith(many), false},
        {"no businesses", profileWith(json::array()), false},
        {"version 2", {{"version", 2}, {"businesses", json::array({business("b")})}}, false},
        {"50 sources", profileWith({business("b", json(fifty.begin(), fifty.end() - 1))}), true},
        {"51 sources", profileWith({business("b", fifty)}), false},
        {"no sources", profileWith({business("b", json::array())}), false},
        {"an id of 64", profileWith({business(std::string(64, 'a'))}), true},
        {"an id of 65", profileWith({business(std::string(65, 'a'))}), false},
        {"an empty id", profileWith({business("")}), false},
        {"an id with a dot", profileWith({business("a.b")}), false},
        {"an id with an accent", profileWith({business("caf\u00e9")}), false},
        {"two businesses with one id", profileWith({business("b", {"s1"}), business("b", {"s2"})}), false},
        {"a source id of 200", profileWith({business("b", {std::string(200, 's')})}), true},
        {"a source id of 201", profileWith({business("b", {std::string(201, 's')})}), false},
        {"one source under two businesses", profileWith({business("a", {"s"}), business("b", {"s"})}), false},
        {"one source twice in a business", profileWith({business("a", {"s", "s"})}), false},
        {"revenuecat alone", profileWith({business("b", {"revenuecat"})}), false},
        {"revenuecat: without a project", profileWith({business("b", {"revenuecat:"})}), false},
        {"revenuecat: with a project", profileWith({business("b", {"revenuecat:proj_1"})}), true},
        {"revenuecat: with a project of one", profileWith({business("b", {"revenuecat:p"})}), true},
        {"a source with a slash", profileWith({business("b", {"stripe/x"})}), false},
        {"a source with a space", profileWith({business("b", {"stripe x"})}), false},
        {"an empty source", profileWith({business("b", {""})}), false},
        {"a name with a leading space", withName(" Acme"), false},
        {"two spaces in a row", withName("Acme  Co"), false},
        {"a diacritic", withName("Caf\u00e9"), false},
        {"41 characters", withName(std::string(41, 'A')), false},
        {"40 characters", withName(std::string(40, 'A')), true},
        {"an empty name", withName(""), false},
        {"EUR", withCurrency("EUR"), true},
        {"null currency", withCurrency(nullptr), true},
        {"usd", withCurrency("usd"), false},
        {"US", withCurrency("US"), false},
        {"a code no currency has", withCurrency("ABC"), false},
    };
    // A valid case must not throw at all; every invalid one must fail as `invalidProfile`, not
    // with some other Failure.
    for (const auto& c : cases) {
        const auto failure = failureOf([&] { LegacyProfile::decode(text(c.profile)); });
        EXPECT_EQ(failure, c.valid ? std::nullopt : std::optional(Failure::invalidProfile)) << c.what;
    }

    // Extra keys are ignored; what is read is kept as written.
    json extra = profileWith({business("b-1", {"stripe:9F1C2E4A-0B3D-4C5E-8F6A-7B8C9D0E1F2A", "paddle"})});
    // Unknown keys at both levels are read past, and the source ids, including letter case and
    // order, come back exactly as written.
    extra["other"] = true;
    extra["businesses"][0]["color"] = "red";
    extra["businesses"][0]["zeroRevenueCurrency"] = "JPY";
    const LegacyProfile read = LegacyProfile::decode(text(extra));
    ASSERT_EQ(read.businesses.size(), 1);
    EXPECT_EQ(read.businesses[0].id, QStringLiteral("b-1"));
    EXPECT_EQ(read.businesses[0].sourceIDs,
              (QStringList{"stripe:9F1C2E4A-0B3D-4C5E-8F6A-7B8C9D0E1F2A", "paddle"}));
    EXPECT_EQ(read.businesses[0].zeroRevenueCurrency, QStringLiteral("JPY"));

    // JSON of another shape is the reader's own error.
    json noSources = profileWith({business("b")});
    noSources["businesses"][0].erase("sourceIDs");
    // A missing field, a version given as a string, a top-level array and cut-off JSON throw
    // DecodingError instead of a Failure.
    for (const QByteArray& shape : {text(noSources), QByteArray(R"({"version":"1","businesses":[]})"),
                                    QByteArray("[]"), QByteArray("{")})
        EXPECT_THROW(LegacyProfile::decode(shape), DecodingError) << shape.toStdString();
    // 65,537 bytes fails as `invalidProfile` from `decode`, while the same size in a folder file
    // fails earlier as `unsafeFile`.
    EXPECT_EQ(failureOf([] { LegacyProfile::decode(QByteArray(65'537, ' ')); }), Failure::invalidProfile);
}

// The logo store's own output passes; the size cases put the largest allowed side between 512 and
// 513 pixels.
TEST(LegacyLogo, Validation) {
    struct Case {
        const char* what;
        QByteArray bytes;
        bool valid;
    } cases[] = {
        {"the logo store's PNG", png(512, 300), true},
        {"a JPEG", png(100, 100, std::nullopt, "jpg"), false},
        {"513 x 10", png(513, 10), false},
        {"no provenance", png(100, 100, std::nullopt), false},
        {"provenance of version 2",
         png(100, 100, QStringLiteral(R"({"version":2,"width":800,"height":600})")), false},
        {"a width of 0", png(100, 100, QStringLiteral(R"({"version":1,"width":0,"height":600})")), false},
        {"a height over 1e9", png(100, 100, QStringLiteral(R"({"version":1,"width":1,"height":2e9})")),
         false},
        {"no height", png(100, 100, QStringLiteral(R"({"version":1,"width":1})")), false},
        {"a description that is no JSON", png(100, 100, QStringLiteral("made by hand")), false},
        {"an animated PNG", animated(png(100, 100)), false},
        {"3 MiB of text chunks, more than the logo store writes",
         testing_support::withChunks(
             png(512, 512),
             testing_support::pngChunk("tEXt", QByteArray("Comment", 8) + QByteArray(3 << 20, 'x'))),
         false},
        {"cut short", png(100, 100).left(60), false},
        {"not an image", QByteArray("hello"), false},
    };
    for (const auto& c : cases) {
        const auto failure = failureOf([&] { validateLogo(c.bytes); });
        EXPECT_EQ(failure, c.valid ? std::nullopt : std::optional(Failure::invalidLogo)) << c.what;
    }
}

TEST(LegacyLogo, AChunkLongerThanTheFileIsRefusedBeforeAnyReaderSeesIt) {
    // The peak is sampled before and after, so the whole loop must stay far below the lengths the
    // chunks claim, showing no buffer is sized from them.
    const qint64 before = testing_support::peakMemory();
    for (const auto& lying : testing_support::lyingPngs()) {
        SCOPED_TRACE(lying.name);
        EXPECT_EQ(failureOf([&] { validateLogo(lying.bytes); }), Failure::invalidLogo);
    }
    EXPECT_LT(testing_support::peakMemory() - before, testing_support::farBelowTheClaims);
}

// A legacy folder: "profile.json" with businesses "a" and "b"; "a" has a logo.
struct Folder {
    // Declared first so it exists before `root` is built from it.
    testing_support::TempDir dir;
    // The extra "real" level lets a later test reach the folder through a link to its parent.
    QString root = dir.file(QStringLiteral("real/PersonalBusinesses"));
    // Kept so the snapshot's logo bytes can be compared with what was written.
    QByteArray logo = png(64, 64);

    Folder() {
        writeFile(root + QStringLiteral("/profile.json"),
                  text(profileWith({business("a", {"stripe"}), business("b", {"paddle"})})));
        writeFile(root + QStringLiteral("/a/logo.png"), logo);
        // "b" has a folder but no logo, so only "a" appears among the logos.
        QDir().mkpath(root + QStringLiteral("/b"));
    }
    QString path(const char* name) const { return root + QLatin1Char('/') + QLatin1String(name); }
};

TEST(LegacyBusinessFolder, ReadsAndFingerprintsTheFolder) {
    Folder f;
    const Snapshot first = readSource(f.root);
    EXPECT_EQ(first.directory, f.root);
    EXPECT_EQ(first.profile.businesses.size(), 2);
    EXPECT_EQ(first.logos.keys(), QStringList{"a"});
    EXPECT_EQ(first.logos.value(QStringLiteral("a")), f.logo);
    // The fingerprint's byte form is fixed for good: import receipts keep it.
    EXPECT_EQ(first.fingerprint,
              sha256Hex(R"({"logos":{"a":")" + sha256Hex(f.logo).toLatin1() + R"("},"profile":")" +
                        sha256Hex(first.profileData).toLatin1() + R"("})"));
    EXPECT_EQ(readSource(f.root).fingerprint, first.fingerprint);

    // An unrelated file anywhere changes nothing.
    writeFile(f.path("notes.txt"), "x");
    writeFile(f.path("b/other.png"), "x");
    EXPECT_EQ(readSource(f.root).fingerprint, first.fingerprint);

    // Reached through a link higher up, the folder reads the same, at its resolved path.
    QFile::link(f.dir.file(QStringLiteral("real")), f.dir.file(QStringLiteral("up")));
    const Snapshot viaLink = readSource(f.dir.file(QStringLiteral("up/PersonalBusinesses/")));
    EXPECT_EQ(viaLink.directory, f.root);
    EXPECT_EQ(viaLink.fingerprint, first.fingerprint);

    // One byte of the profile, a logo added or removed: another fingerprint.
    writeFile(f.path("b/logo.png"), png(64, 64));
    const QString withSecondLogo = readSource(f.root).fingerprint;
    EXPECT_NE(withSecondLogo, first.fingerprint);
    QFile::remove(f.path("b/logo.png"));
    QFile::remove(f.path("a/logo.png"));
    EXPECT_NE(readSource(f.root).fingerprint, first.fingerprint);
    writeFile(f.path("a/logo.png"), f.logo);
    writeFile(f.path("profile.json"),
              text(profileWith({business("a", {"stripe"}), business("b", {"paddle"})})) + " ");
    EXPECT_NE(readSource(f.root).fingerprint, first.fingerprint);
}

TEST(LegacyBusinessFolder, UnsafeAndInvalidFolders) {
    using Setup = std::function<void(Folder&)>;
    struct Case {
        const char* what;
        Setup setup;
        std::optional<Failure> failure;
    } cases[] = {
        {"a profile of exactly 65,536 bytes",
         [](Folder& f) {
             // Padded with spaces to exactly 65,536 bytes, which still reads, so the limit is
             // inclusive.
             QByteArray p = text(profileWith({business("a")}));
             writeFile(f.path("profile.json"), p + QByteArray(65'536 - p.size(), ' '));
         },
         std::nullopt},
        {"a profile of 65,537 bytes",
         [](Folder& f) {
             QByteArray p = text(profileWith({business("a")}));
             writeFile(f.path("profile.json"), p + QByteArray(65'537 - p.size(), ' '));
         },
         Failure::unsafeFile},
        {"no profile", [](Folder& f) { QFile::remove(f.path("profile.json")); }, Failure::invalidProfile},
        {"a profile that is a folder",
         [](Folder& f) {
             QFile::remove(f.path("profile.json"));
             QDir().mkpath(f.path("profile.json"));
         },
         Failure::unsafeFile},
        {"a profile that is a link",
         [](Folder& f) {
             QFile::rename(f.path("profile.json"), f.path("real.json"));
             // The link target is relative, so it resolves inside the folder; being a link is
             // enough to refuse it.
             QFile::link(QStringLiteral("real.json"), f.path("profile.json"));
         },
         Failure::unsafeFile},
        {"a profile that is a named pipe",
         [](Folder& f) {
             QFile::remove(f.path("profile.json"));
             ::mkfifo(QFile::encodeName(f.path("profile.json")).constData(), 0600);
         },
         Failure::unsafeFile},
        {"a logo that is a link",
         [](Folder& f) {
             QFile::rename(f.path("a/logo.png"), f.path("a/real.png"));
             QFile::link(QStringLiteral("real.png"), f.path("a/logo.png"));
         },
         Failure::unsafeFile},
        {"a logo folder that is a link",
         [](Folder& f) {
             // "b" is replaced by a link to "a", so a business folder reached through a link is
             // refused too.
             QDir(f.path("b")).removeRecursively();
             QFile::link(f.path("a"), f.path("b"));
         },
         Failure::unsafeFile},
        {"a logo over 20 MiB",
         [](Folder& f) {
             QFile logo(f.path("a/logo.png"));
             ASSERT_TRUE(logo.resize(20'971'521)); // sparse: refused by its size before any read
         },
         Failure::unsafeFile},
        {"a JPEG named logo.png",
         [](Folder& f) { writeFile(f.path("a/logo.png"), png(64, 64, std::nullopt, "jpg")); },
         Failure::invalidLogo},
        {"a logo without provenance",
         [](Folder& f) { writeFile(f.path("a/logo.png"), png(64, 64, std::nullopt)); }, Failure::invalidLogo},
        {"a profile that breaks a rule",
         [](Folder& f) {
             writeFile(f.path("profile.json"), text(profileWith({business("a", {"revenuecat"})})));
         },
         Failure::invalidProfile},
    };
    // A fresh Folder per case keeps one case's setup out of the next.
    for (const auto& c : cases) {
        Folder f;
        c.setup(f);
        const auto failure = failureOf([&] { readSource(f.root); });
        EXPECT_EQ(failure, c.failure) << c.what;
    }

    Folder f;
    // Unlike a link higher up, a link that is itself the folder is refused.
    QFile::link(f.root, f.dir.file(QStringLiteral("linked")));
    EXPECT_EQ(failureOf([&] { readSource(f.dir.file(QStringLiteral("linked"))); }), Failure::unsafeFile);
    // A file path where a folder is expected is refused as unsafe.
    EXPECT_EQ(failureOf([&] { readSource(f.path("profile.json")); }), Failure::unsafeFile);
    // A folder that does not exist throws std::system_error instead of a Failure.
    EXPECT_THROW(readSource(f.dir.file(QStringLiteral("none"))), std::system_error);
}

} // namespace
