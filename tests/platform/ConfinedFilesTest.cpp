/*
 * Tests the ConfinedFiles read helpers against a temporary tree built by Tree. The helpers covered
 * are the confined read of a file beneath a folder, the refusal of a file that changes during a
 * read, the bounded read of one file, and the link and folder checks. Each call should end in one
 * of three ways: the expected bytes, an empty result for something absent, or a thrown
 * ConfinedFiles::Unsafe. The confined read test also counts open descriptors before and after its
 * cases to show that none are left open.
 */
#include <gtest/gtest.h>

#include <system_error>

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ConfinedFiles.h"
#include "support/TestSupport.h"

namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
    // QFile does not create folders, so the parents (for example real/folder/sub) are made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // ASSERT_TRUE in a void helper returns only from this helper, and the calling test goes on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A folder with every kind of item the confined read meets:
//   real/folder/profile.json, real/folder/sub/file, real/folder/big, real/folder/limit
//   real/folder/fifo, real/folder/linkedFile -> sub/file, real/folder/linkedDir -> sub
//   real/outside, link -> real (a link above the folder), folderLink -> real/folder
struct Tree {
    testing_support::TempDir dir;
    QString real = dir.file(QStringLiteral("real"));
    QString folder = real + QStringLiteral("/folder");

    Tree() {
        writeFile(folder + QStringLiteral("/profile.json"), "{}");
        writeFile(folder + QStringLiteral("/sub/file"), "beneath");
        // limit holds exactly 65,536 bytes and big holds one more, so with a limit of 65,536 the
        // first is read and the second is refused.
        writeFile(folder + QStringLiteral("/limit"), QByteArray(65'536, 'x'));
        writeFile(folder + QStringLiteral("/big"), QByteArray(65'537, 'x'));
        writeFile(real + QStringLiteral("/outside"), "outside");
        ::mkfifo(QFile::encodeName(folder + QStringLiteral("/fifo")).constData(), 0600);
        // The relative targets resolve against the folder, so linkedFile and linkedDir name real
        // items beneath it.
        QFile::link(QStringLiteral("sub/file"), folder + QStringLiteral("/linkedFile"));
        QFile::link(QStringLiteral("sub"), folder + QStringLiteral("/linkedDir"));
        // Through link, the path dir/link/folder reaches the folder by way of a link above it; the
        // read accepts this.
        QFile::link(real, dir.file(QStringLiteral("link")));
        QFile::link(folder, dir.file(QStringLiteral("folderLink")));
    }
};

// bytes means a value equal to Case::bytes, absent means an empty result, and unsafe means
// ConfinedFiles::Unsafe is thrown.
enum class Expect { bytes, absent, unsafe };

TEST(ConfinedFiles, TheConfinedRead) {
    Tree t;
    const QString linkedFolder = t.dir.file(QStringLiteral("link/folder"));
    const QString folderLink = t.dir.file(QStringLiteral("folderLink"));
    struct Case {
        const char* what;
        QString file;
        QString folder;
        Expect expect;
        QByteArray bytes;
    } cases[] = {
        {"a file beneath", t.folder + "/sub/file", t.folder, Expect::bytes, "beneath"},
        {"doubled slashes are dropped", t.folder + "//sub//file", t.folder, Expect::bytes, "beneath"},
        {"a folder reached through a link above it", linkedFolder + "/sub/file", linkedFolder, Expect::bytes,
         "beneath"},
        {"exactly at the limit", t.folder + "/limit", t.folder, Expect::bytes, QByteArray(65'536, 'x')},
        {"a missing file", t.folder + "/none.json", t.folder, Expect::absent, {}},
        {"a missing folder on the way", t.folder + "/none/logo.png", t.folder, Expect::absent, {}},
        {"one byte over the limit", t.folder + "/big", t.folder, Expect::unsafe, {}},
        {"the folder itself is a link", folderLink + "/sub/file", folderLink, Expect::unsafe, {}},
        {"a link lower down", t.folder + "/linkedDir/file", t.folder, Expect::unsafe, {}},
        {"a linked file", t.folder + "/linkedFile", t.folder, Expect::unsafe, {}},
        {"a named pipe", t.folder + "/fifo", t.folder, Expect::unsafe, {}},
        {"a folder where a file belongs", t.folder + "/sub", t.folder, Expect::unsafe, {}},
        {"not beneath the folder", t.real + "/outside", t.folder, Expect::unsafe, {}},
        {"a sibling with the folder's name as prefix", t.folder + "x/file", t.folder, Expect::unsafe, {}},
        {"the folder itself", t.folder + "/", t.folder, Expect::unsafe, {}},
        {"a parent component", t.folder + "/sub/../profile.json", t.folder, Expect::unsafe, {}},
        {"a current component", t.folder + "/./profile.json", t.folder, Expect::unsafe, {}},
    };
    // The /proc/self/fd entries are the process's open descriptors; the count is compared again
    // after all cases.
    const qsizetype openBefore = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size();
    for (const auto& c : cases) {
        try {
            const auto read = ConfinedFiles::read(c.file, c.folder, 65'536);
            // A normal return must hold a value only for bytes cases, and must never happen for
            // unsafe cases, which have to throw.
            EXPECT_EQ(read.has_value(), c.expect == Expect::bytes) << c.what;
            EXPECT_NE(c.expect, Expect::unsafe) << c.what;
            if (read) {
                EXPECT_EQ(*read, c.bytes) << c.what;
            }
        } catch (const ConfinedFiles::Unsafe&) {
            // Only cases marked unsafe may throw; any other exception type escapes and fails the
            // test.
            EXPECT_EQ(c.expect, Expect::unsafe) << c.what;
        }
    }
    // Every descriptor opened on the way is closed again, whatever the outcome.
    EXPECT_EQ(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size(), openBefore);
}

// Each change callback is passed to read and alters the file while the read is under way; both a
// longer and a shorter file must be refused.
TEST(ConfinedFiles, AFileThatChangesWhileItIsReadIsRefused) {
    Tree t;
    const QString file = t.folder + QStringLiteral("/sub/file");
    struct Case {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"grown",
         [&] {
             QFile f(file);
             ASSERT_TRUE(f.open(QIODevice::Append));
             f.write("!");
         }},
        {"cut short", [&] { ASSERT_EQ(::truncate(QFile::encodeName(file).constData(), 3), 0); }},
    };
    for (const auto& c : cases) {
        // The file is rewritten for each case, so cut short always starts from the 7 bytes of
        // "beneath" and is truncated to 3.
        writeFile(file, "beneath");
        EXPECT_THROW(ConfinedFiles::read(file, t.folder, 1000, c.change), ConfinedFiles::Unsafe) << c.what;
    }
    // A file whose status shows another size than its contents (the kernel's own files) counts as changed.
    EXPECT_THROW(ConfinedFiles::readRegularFile(QStringLiteral("/proc/self/status"), 65'536),
                 ConfinedFiles::Unsafe);
}

TEST(ConfinedFiles, TheBoundedReadOfOneFile) {
    Tree t;
    EXPECT_EQ(ConfinedFiles::readRegularFile(t.folder + QStringLiteral("/sub/file"), 100),
              QByteArray("beneath"));
    // The last component may be a link; what it names must still be a regular file.
    EXPECT_EQ(ConfinedFiles::readRegularFile(t.folder + QStringLiteral("/linkedFile"), 100),
              QByteArray("beneath"));
    // A missing file gives an empty result rather than an exception.
    EXPECT_FALSE(ConfinedFiles::readRegularFile(t.folder + QStringLiteral("/none"), 100));
    EXPECT_THROW(ConfinedFiles::readRegularFile(t.folder + QStringLiteral("/fifo"), 100),
                 ConfinedFiles::Unsafe);
    EXPECT_THROW(ConfinedFiles::readRegularFile(t.folder + QStringLiteral("/sub"), 100),
                 ConfinedFiles::Unsafe);
    EXPECT_THROW(ConfinedFiles::readRegularFile(t.folder + QStringLiteral("/big"), 65'536),
                 ConfinedFiles::Unsafe);
    // /dev/zero is not a regular file, so it is refused rather than read up to the limit.
    EXPECT_THROW(ConfinedFiles::readRegularFile(QStringLiteral("/dev/zero"), 100), ConfinedFiles::Unsafe);
}

TEST(ConfinedFiles, LinksAndFolders) {
    Tree t;
    EXPECT_TRUE(ConfinedFiles::isLink(t.dir.file(QStringLiteral("folderLink"))));
    // A trailing slash still reports the link itself.
    EXPECT_TRUE(ConfinedFiles::isLink(t.dir.file(QStringLiteral("folderLink/"))));
    // This is false because the last component is a real folder, even though an earlier component
    // is a link.
    EXPECT_FALSE(ConfinedFiles::isLink(t.dir.file(QStringLiteral("link/folder"))));
    EXPECT_FALSE(ConfinedFiles::isLink(t.folder));
    // A missing path reports false rather than failing.
    EXPECT_FALSE(ConfinedFiles::isLink(t.dir.file(QStringLiteral("none"))));

    EXPECT_NO_THROW(ConfinedFiles::requireDirectory(t.folder));
    EXPECT_THROW(ConfinedFiles::requireDirectory(t.folder + QStringLiteral("/profile.json")),
                 ConfinedFiles::Unsafe);
    // A missing folder throws std::system_error carrying ENOENT, not Unsafe; ADD_FAILURE records
    // the case where nothing is thrown.
    try {
        ConfinedFiles::requireDirectory(t.dir.file(QStringLiteral("none")));
        ADD_FAILURE() << "a missing folder passed";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    }
}

} // namespace
