#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileDialog>
#include <QListView>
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
    // A call queued behind "closed" would be delivered here.
    QCoreApplication::sendPostedEvents();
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
    // The panel lists its folder on a thread of its own: the file is picked once it shows.
    const auto listed = [&] {
        const auto* view = panel.findChild<QListView*>(QStringLiteral("listView"));
        if (!view || !view->model()) return false;
        const QModelIndex root = view->rootIndex();
        for (int row = 0; row < view->model()->rowCount(root); ++row)
            if (view->model()->index(row, 0, root).data().toString() == QStringLiteral("logo.png")) return true;
        return false;
    };
    ASSERT_TRUE(testing_support::spinUntil(listed));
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
