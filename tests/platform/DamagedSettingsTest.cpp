#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "base/JsonText.h"
#include "platform/Defaults.h"
#include "settings/Settings.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

using testing_support::TempDir;

namespace {

// A settings file whose one key holds arrays `depth` deep.
QByteArray deepSettings(int depth) {
    return "{\"menuBarMetric\":" + QByteArray(depth, '[') + QByteArray(depth, ']') + "}";
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

// A settings file nested thousands deep once overflowed the stack at every start
// (before the damaged file could be moved aside), and a rewrite of one 10,000
// deep grew to hundreds of megabytes of indentation. The start now survives:
// the file is moved aside with one line, and the store starts empty.
TEST(DamagedSettings, ADeeplyNestedFileIsMovedAsideAndTheStartGoesOn) {
    for (const int depth : {7000, 10000}) {
        SCOPED_TRACE(depth);
        TempDir dir;
        const QString path = dir.file(QStringLiteral("com.bonkbell.mac.json"));
        const QByteArray bytes = deepSettings(depth);
        writeFile(path, bytes);
        testing_support::LogCapture logs;

        Defaults defaults(path);
        Settings settings(defaults); // what the launch builds over the store next

        EXPECT_FALSE(defaults.storedObject(QStringLiteral("menuBarMetric")));
        const QString aside = path + QStringLiteral(".damaged");
        ASSERT_TRUE(QFileInfo::exists(aside));
        QFile moved(aside);
        ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
        EXPECT_EQ(moved.readAll(), bytes) << "the user's file is kept as it was";
        EXPECT_EQ(logs.matching(QStringLiteral("WARN settings file")),
                  QStringList{QStringLiteral("WARN settings file %1 is not readable; moved it to %2").arg(path, aside)});

        defaults.setBool(QStringLiteral("b"), true);
        EXPECT_LT(QFileInfo(path).size(), 100) << "a fresh file, not a rewrite of the deep one";
    }
}

// Within the bound a deep value is kept, and writing it adds nothing beyond its
// own characters: no indentation that grows with the depth.
TEST(DamagedSettings, TheDeepestAcceptedValueIsKeptAndWrittenCompactly) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("com.bonkbell.mac.json"));
    const int depth = JsonText::kMaxDepth - 1; // inside the file's own object
    const QByteArray bytes = deepSettings(depth);
    writeFile(path, bytes);
    Defaults defaults(path);
    ASSERT_TRUE(defaults.storedObject(QStringLiteral("menuBarMetric")));
    defaults.setBool(QStringLiteral("b"), true);
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".damaged")));
    EXPECT_LE(QFileInfo(path).size(), bytes.size() + qint64(sizeof(",\"b\":true\n")));
    EXPECT_TRUE(Defaults(path).storedObject(QStringLiteral("menuBarMetric")));
}
