// The App Store section over the real watcher, against a fake App Store
// Connect on 127.0.0.1 that checks each token's signature with the test key,
// with the connection in the real Secret Service and the business menus over a
// throw-away business directory.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include "../appstore/AppStoreTestSupport.h"
#include "app/SettingsWiring.h"
#include "appstore/AppStoreSalesWatcher.h"
#include "businessdirectory/BusinessDirectory.h"
#include "platform/Keychain.h"
#include "settingswindow/AppStoreSection.h"
#include "settingswindow/RelativeTime.h"
#include "settingswindow/SettingsView.h"
#include "settingswindow/SettingsWindowController.h"
#include "settingswindow/StatusLine.h"
#include "support/FakeHttpServer.h"
#include "support/LogCapture.h"
#include "support/OwnDisplay.h"
#include "support/TestSupport.h"
#include "usage/FunnelPing.h"

#include "settingswindow/SettingsFixtures.h"

using appstore_test::kIssuer;
using appstore_test::kKeyID;
using appstore_test::kVendor;
using appstore_test::row;
using nlohmann::json;
using settingswindow_test::EnvOverride;
using testing_support::FakeHttpServer;
using testing_support::spinUntil;
using testing_support::TempDir;
using Reply = FakeHttpServer::Reply;

namespace {

QByteArray keyBytes() { return appstore_test::fixture(QStringLiteral("p256-pkcs8.pem")); }
// A piece of the private key that must never show up in a log or a settings file.
QByteArray keySecret() { return keyBytes().split('\n').at(1).left(40); }

// App Store Connect's sales report: a token that does not verify with the test
// key gets Apple's 401; otherwise the rows, dated the day asked for. `hold`
// keeps the reply back until the test releases it.
struct FakeAppStore {
    FakeHttpServer server;
    QList<appstore_test::Row> rows;
    bool hold = false;

    FakeAppStore() {
        server.on("GET", "/v1/salesReports", [this](const FakeHttpServer::Request& r) {
            const QString token = QString::fromLatin1(r.header("authorization").mid(7));
            Reply reply = Reply::json(401, {{"errors", json::array()}});
            if (appstore_test::verifies(token, appstore_test::fixture(QStringLiteral("p256-public.pem")))) {
                QList<appstore_test::Row> dated = rows;
                const QDate day =
                    QDate::fromString(appstore_test::item(r, "filter[reportDate]"), QStringLiteral("yyyy-MM-dd"));
                for (auto& each : dated) each.begin = day.toString(QStringLiteral("MM/dd/yyyy"));
                reply = Reply::text(200, appstore_test::gzipMember(appstore_test::report(dated).toUtf8()),
                                    "application/a-gzip");
            }
            if (hold) reply.hold();
            return reply;
        });
    }
    qsizetype reportRequests() const { return server.requestsTo(QStringLiteral("/v1/salesReports")).size(); }
};

// The watcher over the fake, a throw-away business directory and the section.
struct Fixture {
    FakeAppStore apple;
    testing_support::TempDefaults defaults;
    TempDir files;
    std::unique_ptr<BusinessDirectory> directory = BusinessDirectory::ephemeral();
    std::unique_ptr<AppStoreSalesWatcher> watcher;
    RelativeTimeTicker ticker{Clock::system()};
    std::unique_ptr<AppStoreSection> section;

    explicit Fixture(std::function<void()> onConnected = {}, bool makeSection = true) {
        Keychain::remove(AppStoreSalesWatcher::keychainAccount);
        AppStoreSalesWatcher::Options o;
        o.autostart = false;
        o.defaults = &defaults.get();
        o.base = apple.server.url(QStringLiteral("/"));
        o.timeoutMs = 5000;
        o.onConnected = std::move(onConnected);
        watcher = std::make_unique<AppStoreSalesWatcher>([](const AppStoreConnect::Summary&) {},
                                                          [] { return std::nullopt; }, o);
        if (!makeSection) return;
        section = std::make_unique<AppStoreSection>(*watcher, *directory, false, ticker);
        section->resize(516, 400);
        section->show();
    }
    ~Fixture() {
        section.reset();
        watcher.reset();
        Keychain::remove(AppStoreSalesWatcher::keychainAccount);
    }

    // "Set up", then the three codes typed in.
    void fillCodes(const QString& keyID = kKeyID) const {
        QTest::mouseClick(section->setUpButton(), Qt::LeftButton);
        QTest::keyClicks(section->issuerField(), kIssuer);
        if (!keyID.isEmpty()) QTest::keyClicks(section->keyIDField(), keyID);
        QTest::keyClicks(section->vendorField(), kVendor);
    }
    // A file in the test's folder with `bytes` in it.
    QString keyFile(const QString& name, const QByteArray& bytes = keyBytes()) const {
        const QString path = files.file(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    // The whole form filled in, then Connect pressed; true once connected.
    bool connectFromTheForm() const {
        fillCodes();
        section->loadKeyFile(keyFile(QStringLiteral("AuthKey_") + kKeyID + QStringLiteral(".p8")));
        QTest::mouseClick(section->connectButton(), Qt::LeftButton);
        return spinUntil([&] { return settled() && section->connectedView()->isVisible(); });
    }
    bool settled() const { return !section->busy() && !section->redrawPending(); }
    QByteArray settingsBytes() const {
        QFile f(defaults.path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

class AppStoreWindowTest : public testing_support::OwnDisplayTest {};

} // namespace

// Closed at first: the intro line and "Set up", no state line. The form's
// Connect needs all four fields; Return in the key field with any empty sends
// nothing and says nothing; Return in the three code fields never connects.
TEST(AppStoreSectionTest, SetUpOpensTheFormAndConnectNeedsAllFourFields) {
    Fixture f;
    EXPECT_TRUE(f.section->introLine()->isVisible());
    EXPECT_TRUE(f.section->setUpButton()->isVisible());
    EXPECT_FALSE(f.section->statusLine()->isVisible());
    EXPECT_FALSE(f.section->form()->isVisible());
    EXPECT_EQ(f.section->introLine()->text(),
              QStringLiteral("A daily summary of yesterday's App Store sales (Mac and iPhone), from Apple's sales "
                             "report."));

    f.fillCodes();
    EXPECT_TRUE(f.section->form()->isVisible());
    EXPECT_TRUE(f.section->statusLine()->isVisible());
    EXPECT_EQ(f.section->statusLine()->text(), QStringLiteral("Not connected"));
    EXPECT_FALSE(f.section->setUpButton()->isVisible());
    EXPECT_EQ(f.section->keyField()->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(f.section->connectButton()->isEnabled());
    QTest::keyClick(f.section->keyField(), Qt::Key_Return);
    for (QLineEdit* field : {f.section->issuerField(), f.section->keyIDField(), f.section->vendorField()})
        QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClicks(f.section->keyField(), QStringLiteral("not a key"));
    EXPECT_TRUE(f.section->connectButton()->isEnabled());
    for (QLineEdit* field : {f.section->issuerField(), f.section->keyIDField(), f.section->vendorField()})
        QTest::keyClick(field, Qt::Key_Return);
    f.section->vendorField()->clear();
    QTest::keyClick(f.section->keyField(), Qt::Key_Return);
    EXPECT_FALSE(f.section->connectButton()->isEnabled());
    testing_support::wait(50);
    EXPECT_FALSE(f.section->busy());
    EXPECT_FALSE(f.section->message());
    EXPECT_EQ(f.apple.reportRequests(), 0);

    // A text that is no key: the watcher's sentence, as plain text; the fields stay.
    QTest::keyClicks(f.section->vendorField(), kVendor);
    QTest::keyClick(f.section->keyField(), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return f.settled() && f.section->message(); }));
    EXPECT_EQ(*f.section->message(),
              QStringLiteral("That isn't an App Store Connect private key. Use the AuthKey_2X9R4HXF34.p8 file you "
                             "downloaded when you made the key (Apple only lets you download it once)."));
    EXPECT_EQ(f.section->formMessage()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(f.section->formMessage()->isVisible());
    EXPECT_EQ(f.section->keyField()->text(), QStringLiteral("not a key"));
    EXPECT_EQ(f.apple.reportRequests(), 0);
}

// The Key ID from the chosen file's name, only for a name exactly
// "AuthKey_" + letters and digits + ".p8" and only while the field is empty;
// the key text is loaded whatever the name.
TEST(AppStoreSectionTest, TheKeyIDComesFromTheFileName) {
    const struct {
        const char* name;
        std::optional<QString> keyID;
    } cases[] = {
        {"AuthKey_ABC123XYZ.p8", QStringLiteral("ABC123XYZ")},
        {"AuthKey_abc123.p8", QStringLiteral("abc123")},
        {"AuthKey_ABC 123.p8", std::nullopt},
        {"AuthKey_ABC123XYZ (1).p8", std::nullopt},
        {"AuthKey_ABC123XYZ-2.p8", std::nullopt},
        {"AuthKey_.p8", std::nullopt},
        {"MyAuthKey_ABC123.p8", std::nullopt},
        {"authkey_ABC123.p8", std::nullopt},
        {"AuthKey_ABC123.p8.txt", std::nullopt},
        {"AuthKey_ABC123.P8", std::nullopt},
        {"AuthKey_\u00C4BC123.p8", std::nullopt},
        {"key.pem", std::nullopt},
    };
    Fixture f;
    QTest::mouseClick(f.section->setUpButton(), Qt::LeftButton);
    for (const auto& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(AppStoreSection::keyIDFromFileName(name), c.keyID);
        f.section->keyIDField()->clear();
        f.section->keyField()->clear();
        f.section->loadKeyFile(f.keyFile(name));
        EXPECT_EQ(f.section->keyIDField()->text(), c.keyID.value_or(QString()));
        EXPECT_EQ(f.section->keyField()->text(), QString::fromUtf8(keyBytes()));
        EXPECT_TRUE(f.section->loadedLine()->isVisible());
        EXPECT_EQ(f.section->loadedLine()->text(), name + QStringLiteral(" loaded"));
        EXPECT_FALSE(f.section->message());
    }
    // A Key ID already typed is left alone.
    f.section->keyIDField()->setText(QStringLiteral("TYPED1"));
    f.section->loadKeyFile(f.keyFile(QStringLiteral("AuthKey_OTHER99.p8")));
    EXPECT_EQ(f.section->keyIDField()->text(), QStringLiteral("TYPED1"));
    // The line stays while the key is edited by hand, and goes with the key.
    QTest::keyClick(f.section->keyField(), Qt::Key_Backspace);
    EXPECT_TRUE(f.section->loadedLine()->isVisible());
    f.section->keyField()->clear();
    EXPECT_FALSE(f.section->loadedLine()->isVisible());
}

// A key file is read only when it is a regular file of at most 8 KiB (the
// key field's bound) in strict UTF-8; a larger one says so, anything else
// says "Couldn't read <name>.", at once, and the fields stay as they were.
TEST(AppStoreSectionTest, AKeyFileThatCannotBeReadSaysSo) {
    Fixture f;
    QTest::mouseClick(f.section->setUpButton(), Qt::LeftButton);
    const qint64 limit = 8 * 1024;
    QDir(f.files.path()).mkdir(QStringLiteral("AuthKey_FOLDER1.p8"));
    const QString large = QStringLiteral(" is larger than a .p8 key can be (8 KiB).");
    const struct {
        const char* name;
        std::optional<QByteArray> bytes; // none: not written
        bool readable;
        QString refusal = QString(); // after the name; "Couldn't read <name>." when empty
    } cases[] = {
        {"AuthKey_GOOD1.p8", keyBytes(), true},
        {"AuthKey_EXACT1.p8", QByteArray(limit, 'k'), true},
        {"AuthKey_LARGE1.p8", QByteArray(limit + 1, 'k'), false, large},
        {"AuthKey_HUGE1.p8", QByteArray(2 * 1024 * 1024, 'k'), false, large},
        {"AuthKey_LATIN1.p8", keyBytes() + "\xE9t\xE9", false},
        {"AuthKey_CUT1.p8", keyBytes() + "\xE2\x82", false},
        {"AuthKey_MISSING1.p8", std::nullopt, false},
        {"AuthKey_FOLDER1.p8", std::nullopt, false},
        {"<b>AuthKey<i>.p8", QByteArray("\xFF"), false},
    };
    for (const auto& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        SCOPED_TRACE(name.toStdString());
        f.section->keyIDField()->setText(QStringLiteral("BEFORE1"));
        f.section->keyField()->setText(QStringLiteral("typed before"));
        const QString path = c.bytes ? f.keyFile(name, *c.bytes) : f.files.file(name);
        f.section->loadKeyFile(path);
        if (c.readable) {
            EXPECT_FALSE(f.section->message());
            EXPECT_EQ(f.section->keyField()->text().size(), QString::fromUtf8(*c.bytes).size());
            continue;
        }
        const QString sentence =
            c.refusal.isEmpty() ? QStringLiteral("Couldn't read ") + name + QStringLiteral(".") : name + c.refusal;
        EXPECT_EQ(f.section->message(), sentence);
        EXPECT_EQ(f.section->formMessage()->textFormat(), Qt::PlainText);
        EXPECT_EQ(f.section->formMessage()->text(), sentence);
        EXPECT_EQ(f.section->keyField()->text(), QStringLiteral("typed before"));
        EXPECT_EQ(f.section->keyIDField()->text(), QStringLiteral("BEFORE1"));
    }
}

// The file chooser is Qt's own, window-modal and not blocking; a FIFO chosen
// as the key file is refused at once (a writer waits on it, so a reader that
// took it for a file would get the key rather than hang).
TEST_F(AppStoreWindowTest, TheChooserRefusesAFifoAtOnceAndReadsAKeyFile) {
    if (parent) return;
    Fixture f;
    QTest::mouseClick(f.section->setUpButton(), Qt::LeftButton);
    const QString fifoPath = f.files.file(QStringLiteral("AuthKey_FIFO1.p8"));
    testing_support::FeedingFifo fifo(fifoPath, keyBytes());
    ASSERT_TRUE(fifo.made());
    const QString goodPath = f.keyFile(QStringLiteral("AuthKey_ABC123XYZ.p8"));

    for (const QString& path : {fifoPath, goodPath}) {
        SCOPED_TRACE(path.toStdString());
        QTest::mouseClick(f.section->chooseButton(), Qt::LeftButton);
        QFileDialog* panel = f.section->keyFilePanel();
        ASSERT_NE(panel, nullptr);
        EXPECT_TRUE(panel->testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
        EXPECT_EQ(panel->fileMode(), QFileDialog::ExistingFile);
        // Not blocking: the test runs on while the panel is open.
        ASSERT_TRUE(spinUntil([&] { return panel->isVisible(); }));
        EXPECT_FALSE(f.section->chooseButton()->isEnabled());
        panel->selectFile(path);
        // The chooser's own accept, which checks the file exists.
        static_cast<QDialog*>(panel)->accept();
        ASSERT_TRUE(spinUntil([&] { return f.section->keyFilePanel() == nullptr; }));
        EXPECT_TRUE(f.section->chooseButton()->isEnabled());
    }
    // The FIFO's error came and went with the good file that followed it.
    EXPECT_FALSE(f.section->message());
    EXPECT_EQ(f.section->keyIDField()->text(), QStringLiteral("ABC123XYZ"));
    EXPECT_EQ(f.section->keyField()->text(), QString::fromUtf8(keyBytes()));
    EXPECT_EQ(f.section->keyFileName(), QStringLiteral("AuthKey_ABC123XYZ.p8"));

    f.section->keyField()->clear();
    f.section->keyIDField()->clear();
    QTest::mouseClick(f.section->chooseButton(), Qt::LeftButton);
    QFileDialog* panel = f.section->keyFilePanel();
    ASSERT_NE(panel, nullptr);
    panel->selectFile(fifoPath);
    static_cast<QDialog*>(panel)->accept();
    ASSERT_TRUE(spinUntil([&] { return f.section->message().has_value(); }));
    EXPECT_EQ(f.section->message(), QStringLiteral("Couldn't read AuthKey_FIFO1.p8."));
    EXPECT_TRUE(f.section->keyField()->text().isEmpty());
    EXPECT_TRUE(f.section->keyIDField()->text().isEmpty());

    // The window's closing closes an open chooser; its answer belongs to no one.
    QTest::mouseClick(f.section->chooseButton(), Qt::LeftButton);
    QPointer<QFileDialog> open = f.section->keyFilePanel();
    ASSERT_TRUE(open);
    f.section->settingsWindowWillClose();
    ASSERT_TRUE(spinUntil([&] { return open.isNull(); }));
    EXPECT_TRUE(f.section->chooseButton()->isEnabled());
    EXPECT_EQ(f.section->message(), QStringLiteral("Couldn't read AuthKey_FIFO1.p8."));
}

// A check that succeeds empties the four fields and the file name, closes the
// form and shows the vendor, the last report and the apps; the key reaches
// neither the log nor the settings file. Disconnect goes back to "Set up",
// whose form starts empty.
TEST(AppStoreSectionTest, ASuccessfulCheckClearsTheFormAndShowsTheApps) {
    testing_support::LogCapture logged;
    Fixture f;
    f.apple.rows = {row("1001", "PAL", QStringLiteral("<b>Pixel</b> Pal & Co"))};
    ASSERT_TRUE(f.connectFromTheForm()) << f.section->message().value_or(QString()).toStdString();
    EXPECT_FALSE(f.section->isOpen());
    EXPECT_FALSE(f.section->keyFileName());
    EXPECT_FALSE(f.section->message());
    EXPECT_FALSE(f.section->form()->isVisible());
    EXPECT_EQ(f.section->vendorNote()->text(),
              QStringLiteral("Vendor 85412345. Once Apple's daily report is out (about 8 a.m. Pacific), you get a "
                             "summary of yesterday's sales, refunds and proceeds."));
    EXPECT_TRUE(f.section->lastReportLine()->text().startsWith(QStringLiteral("Last report: ")));
    EXPECT_EQ(f.section->lastReportLine()->textFormat(), Qt::PlainText);
    ASSERT_EQ(f.section->appRows().size(), 1);
    const AppStoreSection::AppRow& app = f.section->appRows().first();
    EXPECT_EQ(app.label->text(), QStringLiteral("<b>Pixel</b> Pal & Co \u00B7 1001"));
    EXPECT_EQ(app.label->textFormat(), Qt::PlainText);
    EXPECT_EQ(app.business, nullptr); // no business in the directory
    EXPECT_FALSE(f.section->businessNote()->isVisible());
    EXPECT_FALSE(f.section->revenueCatNote()->isVisible());

    const QString log = logged.messages().join(QLatin1Char('\n'));
    EXPECT_TRUE(log.contains(QStringLiteral("appstore: connected (vendor 85412345"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QString::fromLatin1(keySecret())));
    EXPECT_FALSE(f.settingsBytes().contains(keySecret()));

    QTest::mouseClick(f.section->disconnectButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return f.settled() && f.section->setUpButton()->isVisible(); }));
    EXPECT_FALSE(f.section->connectedView()->isVisible());
    QTest::mouseClick(f.section->setUpButton(), Qt::LeftButton);
    for (QLineEdit* field :
         {f.section->issuerField(), f.section->keyIDField(), f.section->vendorField(), f.section->keyField()})
        EXPECT_TRUE(field->text().isEmpty());
    EXPECT_FALSE(f.section->loadedLine()->isVisible());
}

// Cancel during a check closes the form and clears the message; "Set up"
// shows the fields as they were. The cancelled check's answer never shows.
TEST(AppStoreSectionTest, CancelStopsTheCheckAndKeepsTheFields) {
    Fixture f;
    f.apple.hold = true;
    f.fillCodes();
    f.section->loadKeyFile(f.keyFile(QStringLiteral("AuthKey_2X9R4HXF34.p8")));
    QTest::mouseClick(f.section->connectButton(), Qt::LeftButton);
    ASSERT_TRUE(f.apple.server.waitForRequests(1));
    EXPECT_TRUE(f.section->busy());
    EXPECT_EQ(f.section->connectButton()->text(), QStringLiteral("Checking\u2026"));
    EXPECT_FALSE(f.section->connectButton()->isEnabled());
    QTest::keyClick(f.section->keyField(), Qt::Key_Return);
    QTest::mouseClick(f.section->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(f.section->busy());
    EXPECT_FALSE(f.section->isOpen());
    EXPECT_FALSE(f.section->message());
    ASSERT_TRUE(spinUntil([&] { return f.apple.server.heldOpenCount() == 0; }));
    ASSERT_TRUE(spinUntil([&] { return f.watcher->state().kind == WatchState::Kind::off; }));
    EXPECT_EQ(f.apple.reportRequests(), 1);
    testing_support::wait(50);
    EXPECT_FALSE(f.section->message());
    EXPECT_TRUE(f.section->setUpButton()->isVisible());
    QTest::mouseClick(f.section->setUpButton(), Qt::LeftButton);
    EXPECT_EQ(f.section->issuerField()->text(), kIssuer);
    EXPECT_EQ(f.section->keyIDField()->text(), kKeyID);
    EXPECT_EQ(f.section->vendorField()->text(), kVendor);
    EXPECT_EQ(f.section->keyFileName(), QStringLiteral("AuthKey_2X9R4HXF34.p8"));
    EXPECT_FALSE(f.watcher->isConnected());
}

// Closing the Settings window while Apple is slow stops the check: the form
// stays open with its fields and says so, and the fake App Store Connect sees
// the connection dropped. Closing it when no check runs changes nothing.
TEST_F(AppStoreWindowTest, ClosingTheWindowDuringASlowCheckStopsIt) {
    if (parent) return;
    Fixture f({}, false);
    f.apple.hold = true;
    SettingsSources sources;
    sources.appStore = f.watcher.get();
    sources.businesses = f.directory.get();
    SettingsWindowController controller(sources, {});
    controller.show();
    QWidget* window = controller.window();
    ASSERT_TRUE(spinUntil([&] { return window->isVisible(); }));
    AppStoreSection* section = controller.view()->appStoreSection();
    ASSERT_NE(section, nullptr);
    QTest::mouseClick(section->setUpButton(), Qt::LeftButton);
    QTest::keyClicks(section->issuerField(), kIssuer);
    QTest::keyClicks(section->keyIDField(), kKeyID);
    QTest::keyClicks(section->vendorField(), kVendor);
    section->keyField()->setText(QString::fromUtf8(keyBytes()));
    QTest::keyClick(section->keyField(), Qt::Key_Return);
    ASSERT_TRUE(f.apple.server.waitForRequests(1));
    ASSERT_TRUE(spinUntil([&] { return f.apple.server.heldOpenCount() == 1; }));
    EXPECT_TRUE(section->busy());

    window->close();
    EXPECT_EQ(section->message(),
              QStringLiteral("The check stopped when this window closed. Press Connect to try again."));
    EXPECT_FALSE(section->busy());
    EXPECT_TRUE(section->isOpen());
    ASSERT_TRUE(spinUntil([&] { return f.apple.server.heldOpenCount() == 0; }));
    ASSERT_TRUE(spinUntil([&] { return f.watcher->state().kind == WatchState::Kind::off; }));
    EXPECT_FALSE(Keychain::read(AppStoreSalesWatcher::keychainAccount).has_value());

    controller.show();
    ASSERT_TRUE(spinUntil([&] { return window->isVisible() && !section->redrawPending(); }));
    EXPECT_TRUE(section->form()->isVisible());
    EXPECT_TRUE(section->formMessage()->isVisible());
    EXPECT_EQ(section->issuerField()->text(), kIssuer);
    EXPECT_EQ(section->keyField()->text(), QString::fromUtf8(keyBytes()));
    EXPECT_EQ(section->connectButton()->text(), QStringLiteral("Connect"));
    EXPECT_TRUE(section->connectButton()->isEnabled());
    // No check runs now: closing again leaves everything as it was.
    window->close();
    EXPECT_EQ(section->message(),
              QStringLiteral("The check stopped when this window closed. Press Connect to try again."));
    EXPECT_TRUE(section->isOpen());
    EXPECT_EQ(f.apple.reportRequests(), 1);
}

// The picker: an in-app purchase of a seen app is no row of its own; one whose
// app was never seen is, marked; ticking writes the choice and the line
// follows it; unticking the last makes every app count again.
TEST(AppStoreSectionTest, TickingAppsChoosesWhichCount) {
    Fixture f;
    f.apple.rows = {row("1001", "PAL", QStringLiteral("Pixel Pal")), row("1002", "BARE", QString()),
                    row("2001", "GEMS", QStringLiteral("Gems"), "1", "IA1", "PAL"),
                    row("2002", "COINS", QStringLiteral("Coins"), "1", "IA1", "OTHER")};
    ASSERT_TRUE(f.connectFromTheForm()) << f.section->message().value_or(QString()).toStdString();
    QStringList labels;
    for (const auto& r : f.section->appRows()) labels << r.label->text();
    EXPECT_EQ(labels, QStringList({QStringLiteral("Pixel Pal \u00B7 1001"), QStringLiteral("Untitled \u00B7 1002"),
                                   QStringLiteral("Coins \u00B7 2002 (In-App Purchase)")}));
    EXPECT_EQ(f.section->selectionNote()->text(),
              QStringLiteral("Every app on this account counts when no boxes are ticked. Tick apps to count only "
                             "those."));
    EXPECT_FALSE(f.section->noAppsNote()->isVisible());

    QTest::mouseClick(f.section->appRows().at(0).box, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return f.settled(); }));
    EXPECT_EQ(f.watcher->chosenApps(), std::set<QString>{QStringLiteral("1001")});
    QTest::mouseClick(f.section->appRows().at(2).label, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return f.settled(); }));
    EXPECT_EQ(f.watcher->chosenApps(), (std::set<QString>{QStringLiteral("1001"), QStringLiteral("2002")}));
    EXPECT_TRUE(f.section->appRows().at(0).box->isChecked());
    EXPECT_TRUE(f.section->appRows().at(2).box->isChecked());
    EXPECT_EQ(f.section->selectionNote()->text(),
              QStringLiteral("Only the ticked apps count, from the next report on; their In-App Purchases and "
                             "renewals count with them. Other apps' rows are left out and never slap."));
    for (int i : {0, 2}) QTest::mouseClick(f.section->appRows().at(i).box, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return f.settled(); }));
    EXPECT_TRUE(f.watcher->chosenApps().empty());
    EXPECT_TRUE(f.section->selectionNote()->text().startsWith(QStringLiteral("Every app")));
    EXPECT_FALSE(f.section->message());
}

// Each app row's business menu lists "Unassigned" and the directory's
// businesses; a choice is the watcher's assignment; a business deleted since
// reads as "Unassigned".
TEST(AppStoreSectionTest, ABusinessMenuReadsUnassignedAfterItsBusinessIsDeleted) {
    Fixture f;
    f.apple.rows = {row("1001", "PAL", QStringLiteral("Pixel Pal")), row("1002", "BARE", QStringLiteral("Bare"))};
    ASSERT_TRUE(f.connectFromTheForm()) << f.section->message().value_or(QString()).toStdString();
    EXPECT_EQ(f.section->appRows().first().business, nullptr);
    const auto home = f.directory->create(QStringLiteral("Home Co"), std::optional<BusinessSource>());
    const auto pixel = f.directory->create(QStringLiteral("Pixel Co"), std::optional<BusinessSource>());
    ASSERT_TRUE(home && pixel) << f.directory->error().value_or(QString()).toStdString();
    ASSERT_TRUE(spinUntil([&] { return f.settled() && f.section->appRows().first().business; }));
    EXPECT_TRUE(f.section->businessNote()->isVisible());

    QComboBox* menu = f.section->appRows().first().business;
    QStringList items;
    for (int i = 0; i < menu->count(); ++i) items << menu->itemText(i);
    EXPECT_EQ(items, QStringList({QStringLiteral("Unassigned"), QStringLiteral("Home Co"), QStringLiteral("Pixel Co")}));
    EXPECT_EQ(menu->accessibleName(), QStringLiteral("Business for Pixel Pal"));
    EXPECT_EQ(menu->currentText(), QStringLiteral("Unassigned"));

    // The business that is not the default one can be deleted.
    const QUuid chosen = f.directory->defaultBusinessID() == *pixel ? *home : *pixel;
    menu->setCurrentIndex(menu->findData(chosen));
    Q_EMIT menu->activated(menu->currentIndex());
    ASSERT_TRUE(spinUntil([&] { return f.settled(); }));
    ASSERT_TRUE(f.watcher->businessForApp());
    EXPECT_EQ(f.watcher->businessForApp()->at(QStringLiteral("sku:PAL")), chosen);
    EXPECT_EQ(f.section->appRows().first().business->currentData().toUuid(), chosen);
    EXPECT_EQ(f.section->appRows().at(1).business->currentText(), QStringLiteral("Unassigned"));

    ASSERT_TRUE(f.directory->remove(chosen)) << f.directory->error().value_or(QString()).toStdString();
    ASSERT_TRUE(spinUntil([&] { return f.settled() && f.section->appRows().first().business->count() == 2; }));
    EXPECT_EQ(f.section->appRows().first().business->currentText(), QStringLiteral("Unassigned"));
    // The assignment itself is the watcher's: it stays until changed.
    EXPECT_EQ(f.watcher->businessForApp()->at(QStringLiteral("sku:PAL")), chosen);
}

// A connection made in the window counts "provider_connected" once per
// installation: the fake ping endpoint sees it once over two connects.
TEST(AppStoreSectionTest, AWindowConnectCountsOncePerInstallation) {
    FakeHttpServer ping;
    ping.on("POST", QStringLiteral("/"), Reply::json(200, json::object()));
    EnvOverride endpoint("BONK_BELL_PING_ENDPOINT", ping.url().toString().toUtf8());
    testing_support::TempDefaults usage;
    FunnelPing::arm();
    {
        Fixture f(SettingsWiring::providerConnected(usage.get()));
        ASSERT_TRUE(f.connectFromTheForm()) << f.section->message().value_or(QString()).toStdString();
        ASSERT_TRUE(spinUntil([&] { return ping.requests().size() >= 1; }));
        QTest::mouseClick(f.section->disconnectButton(), Qt::LeftButton);
        ASSERT_TRUE(spinUntil([&] { return f.settled() && f.section->setUpButton()->isVisible(); }));
        ASSERT_TRUE(f.connectFromTheForm()) << f.section->message().value_or(QString()).toStdString();
        testing_support::wait(200);
    }
    FunnelPing::disarm();
    int counted = 0;
    for (const auto& r : ping.requests()) counted += r.body.contains("provider_connected");
    EXPECT_EQ(counted, 1);
}

// For a person to look at: the section closed, its form with a message, and
// connected with apps, ticks and business menus.
TEST(AppStoreSectionTest, Screenshots) {
    Fixture f;
    const QString dir = testing_support::artefactDir();
    ASSERT_TRUE(spinUntil([&] { return !f.section->redrawPending(); }));
    EXPECT_TRUE(f.section->grab().save(dir + QStringLiteral("/settings-appstore-closed.png")));
    f.fillCodes(QString());
    f.section->loadKeyFile(f.keyFile(QStringLiteral("AuthKey_ABC123XYZ.p8")));
    f.section->loadKeyFile(f.files.file(QStringLiteral("AuthKey_GONE.p8")));
    f.section->adjustSize();
    ASSERT_TRUE(testing_support::settleLayout(f.section.get()));
    EXPECT_TRUE(f.section->grab().save(dir + QStringLiteral("/settings-appstore-form.png")));

    f.section->keyIDField()->setText(kKeyID);
    f.apple.rows = {row("1001", "PAL", QStringLiteral("Pixel Pal")), row("1002", "BARE", QString()),
                    row("2002", "COINS", QStringLiteral("Coins of a very long name that wraps in the row"), "1",
                        "IA1", "OTHER")};
    QTest::mouseClick(f.section->connectButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return f.settled() && f.section->connectedView()->isVisible(); }))
        << f.section->message().value_or(QString()).toStdString();
    f.directory->create(QStringLiteral("Pixel Co"), std::optional<BusinessSource>());
    f.directory->create(QStringLiteral("Coin Works"), std::optional<BusinessSource>());
    ASSERT_TRUE(spinUntil([&] { return f.settled() && f.section->appRows().first().business; }));
    QTest::mouseClick(f.section->appRows().first().box, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return f.settled(); }));
    f.section->adjustSize();
    ASSERT_TRUE(testing_support::settleLayout(f.section.get()));
    EXPECT_TRUE(f.section->grab().save(dir + QStringLiteral("/settings-appstore-connected.png")));
}

// In the window the section stands after Stripe, Paddle and RevenueCat and
// before the shops.
TEST(AppStoreSectionTest, TheWindowPlacesTheSectionBeforeTheShops) {
    Fixture f({}, false);
    SettingsSources sources;
    sources.appStore = f.watcher.get();
    sources.businesses = f.directory.get();
    SettingsView view(sources, Clock::system());
    view.show();
    AppStoreSection* section = view.appStoreSection();
    ASSERT_NE(section, nullptr);
    EXPECT_FALSE(section->isOpen());
    EXPECT_LT(section->mapTo(&view, QPoint()).y(),
              view.findChild<QLabel*>(QStringLiteral("closingNote"))->mapTo(&view, QPoint()).y());
    EXPECT_LT(view.findChild<QLabel*>(QStringLiteral("intro"))->mapTo(&view, QPoint()).y(),
              section->mapTo(&view, QPoint()).y());
}
