#include "platform/Modules.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "platform/SecretStore.h"
#include "support/LogCapture.h"

// A module beside the program is loaded and makes what its entry point makes;
// a missing module, or one without the entry point, makes nothing and says so
// in one WARN line, so that its feature stays off instead of taking the
// program down.
TEST(Modules, MakesWhatTheEntryPointMakesOrSaysWhyNot) {
    testing_support::LogCapture log;
    SecretStore* store = Modules::make<SecretStore>(QStringLiteral("libbonkbell_keyring.so"),
                                                    "bonkbell_secret_store", QStringLiteral("keyring"));
    EXPECT_NE(store, nullptr);
    EXPECT_EQ(store, SecretStore::libsecret());
    EXPECT_TRUE(log.matching(QStringLiteral("WARN")).isEmpty()) << log.messages().join(u'\n').toStdString();

    EXPECT_EQ(Modules::make<SecretStore>(QStringLiteral("libbonkbell_nothing.so"), "bonkbell_secret_store",
                                         QStringLiteral("nothing")),
              nullptr);
    EXPECT_EQ(Modules::make<SecretStore>(QStringLiteral("libbonkbell_keyring.so"), "bonkbell_no_such_entry",
                                         QStringLiteral("keyring entry")),
              nullptr);
    const QStringList warnings = log.matching(QStringLiteral("WARN"));
    ASSERT_EQ(warnings.size(), 2) << log.messages().join(u'\n').toStdString();
    EXPECT_EQ(warnings[0], QStringLiteral("WARN nothing not loaded: no libbonkbell_nothing.so beside ") +
                               QCoreApplication::applicationDirPath());
    EXPECT_TRUE(warnings[1].startsWith(QStringLiteral("WARN keyring entry not loaded: "))) << warnings[1].toStdString();
}
