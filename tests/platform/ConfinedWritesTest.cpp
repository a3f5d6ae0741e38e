// The create-only write and the writes and removals relative to an opened folder.
#include <gtest/gtest.h>

#include <system_error>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include "platform/ConfinedFiles.h"
#include "support/TestSupport.h"

using ConfinedFiles::Folder;
using testing_support::TempDir;

namespace {

std::error_code codeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::system_error& e) {
        return e.code();
    }
    return {};
}

TEST(ConfinedWrites, ANewFileIsOwnerOnlyFromItsCreationAndNothingIsEverReplaced) {
    TempDir dir;
    // Even with no umask at all, the creating call alone gives 0600 and 0700.
    const ::mode_t before = ::umask(0);
    ConfinedFiles::writeNew(dir.file("a.json"), "first");
    const Folder folder = Folder::open(dir.path());
    const Folder made = folder.makeFolder("made");
    made.writeNew("b.png", "bytes");
    ::umask(before);
    EXPECT_EQ(testing_support::fileMode(dir.file("a.json")), 0600);
    EXPECT_EQ(testing_support::fileMode(dir.file("made")), 0700);
    EXPECT_EQ(testing_support::fileMode(dir.file("made/b.png")), 0600);
    EXPECT_EQ(testing_support::fileBytes(dir.file("made/b.png")), QByteArray("bytes"));

    // Taken names: a file, a folder, and a dangling link whose target is never made.
    EXPECT_EQ(codeOf([&] { ConfinedFiles::writeNew(dir.file("a.json"), "second"); }), std::errc::file_exists);
    EXPECT_EQ(testing_support::fileBytes(dir.file("a.json")), QByteArray("first"));
    EXPECT_EQ(codeOf([&] { folder.makeFolder("made"); }), std::errc::file_exists);
    ASSERT_TRUE(QFile::link(dir.file("nowhere"), dir.file("dangling")));
    EXPECT_EQ(codeOf([&] { folder.writeNew("dangling", "x"); }), std::errc::file_exists);
    EXPECT_FALSE(QFile::exists(dir.file("nowhere")));
}

TEST(ConfinedWrites, LinksAreNeverFollowedAndNamesNeverLeaveTheFolder) {
    TempDir dir, elsewhere;
    ASSERT_TRUE(QFile::link(elsewhere.path(), dir.file("link")));
    // The folder itself a link.
    EXPECT_THROW(Folder::open(dir.file("link")), ConfinedFiles::Unsafe);
    const Folder folder = Folder::open(dir.path());
    EXPECT_THROW(folder.folder("link"), ConfinedFiles::Unsafe);
    EXPECT_TRUE(folder.isLink("link"));
    EXPECT_FALSE(folder.folder("absent"));
    for (const char* name : {"../escape", "a/b", ".", "..", ""})
        EXPECT_THROW(folder.writeNew(QString::fromLatin1(name), "x"), ConfinedFiles::Unsafe) << name;
    // A file reached through a link is not read either.
    QFile::link(dir.file("made-later"), dir.file("file-link"));
    EXPECT_THROW(folder.read("file-link", 10), ConfinedFiles::Unsafe);
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

TEST(ConfinedWrites, EntriesAndRemovalsStayInTheOpenedFolderEvenWhenItsPathIsSwapped) {
    TempDir dir, elsewhere;
    QDir().mkpath(dir.file("box"));
    const Folder box = *Folder::open(dir.path()).folder("box");
    box.writeNew("one", "1");
    box.writeNew(".hidden", "2");
    QStringList names = box.entries();
    names.sort();
    EXPECT_EQ(names, (QStringList{".hidden", "one"}));
    // The path now leads elsewhere; the opened folder is still the one written.
    ASSERT_TRUE(QDir(dir.path()).rename("box", "moved"));
    ASSERT_TRUE(QFile::link(elsewhere.path(), dir.file("box")));
    QFile bait(elsewhere.path() + "/one");
    ASSERT_TRUE(bait.open(QIODevice::WriteOnly));
    bait.close();
    box.removeFile("one");
    EXPECT_TRUE(QFile::exists(elsewhere.path() + "/one"));
    EXPECT_FALSE(QFile::exists(dir.file("moved/one")));
    EXPECT_THROW(Folder::open(dir.path()).removeFolder("moved"), std::system_error); // not empty
}

} // namespace
