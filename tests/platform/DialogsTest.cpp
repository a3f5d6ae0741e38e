#include <gtest/gtest.h>

#include <QFileDialog>
#include <QTimer>

#include "platform/Dialogs.h"
#include "support/TestSupport.h"

using testing_support::TempDir;

TEST(Dialogs, CancelCallsClosedOnceAndNeverThen) {
    QFileDialog panel;
    QStringList calls;
    Dialogs::choose(&panel, [&] { calls << "closed"; }, [&](const QString&) { calls << "then"; });
    QTimer::singleShot(50, &panel, &QDialog::reject);
    ASSERT_TRUE(testing_support::spinUntil([&] { return !calls.isEmpty(); }));
    testing_support::spinUntil([] { return false; }, 100);
    EXPECT_EQ(calls, QStringList{"closed"});
}

TEST(Dialogs, ChoosingCallsClosedBeforeThen) {
    TempDir dir;
    QFile f(dir.file("logo.png"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    QFileDialog panel(nullptr, QString(), dir.path());
    panel.setOption(QFileDialog::DontUseNativeDialog);
    panel.setFileMode(QFileDialog::AnyFile);
    QStringList calls;
    Dialogs::choose(&panel, [&] { calls << "closed"; }, [&](const QString& path) { calls << "then " + path; });
    // Let the panel list its folder before a file is picked in it.
    testing_support::spinUntil([] { return false; }, 500);
    panel.selectFile(QStringLiteral("logo.png"));
    static_cast<QDialog&>(panel).done(QDialog::Accepted);
    ASSERT_TRUE(testing_support::spinUntil([&] { return calls.size() == 2; }));
    EXPECT_EQ(calls[0], QStringLiteral("closed"));
    EXPECT_TRUE(calls[1].startsWith("then " + dir.path())) << calls[1];
}

TEST(PrivacyLink, IsAnHttpsPrivacyPage) {
    EXPECT_EQ(PrivacyLink::label(), QStringLiteral("Privacy Policy"));
    EXPECT_EQ(PrivacyLink::url().scheme(), QStringLiteral("https"));
    EXPECT_EQ(PrivacyLink::url().path(), QStringLiteral("/privacy"));
}

// A save panel opens in the Pictures folder, else at home: never in whatever
// folder the application happened to be started from.
TEST(Dialogs, SavePanelsOpenInPicturesElseAtHome) {
    TempDir home;
    const QByteArray previous = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    const QString withoutPictures = Dialogs::saveFolder();
    QDir(home.path()).mkdir(QStringLiteral("Pictures"));
    const QString withPictures = Dialogs::saveFolder();
    qputenv("HOME", previous);
    EXPECT_EQ(withoutPictures, home.path());
    EXPECT_EQ(withPictures, home.file("Pictures"));
}
