#pragma once

#include <memory>
#include <optional>

#include <QChar>
#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include "platform/Defaults.h"
#include "platform/Keychain.h"
#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"
#include "CliProcess.h"
#include "CliTraces.h"

namespace cli_test {

// One test's installation: a home folder, a keychain service of its own and
// the fakes' addresses in the environment. The keychain items the test names
// are removed at the end, whatever the commands left. It hears the reload
// notices the commands post, as a running application would.
struct Installation {
    testing_support::TempDir home;
    QString service;
    QList<QPair<QString, QString>> environment;
    QStringList keychainAccounts;
    HeardNotices notices;
    int heardSoFar = 0;

    Installation(const char* what, QList<QPair<QString, QString>> env, QStringList accounts)
        : service(QStringLiteral("com.bonkbell.test.cli.%1.%2")
                      .arg(QLatin1String(what))
                      .arg(QCoreApplication::applicationPid())),
          environment(std::move(env)), keychainAccounts(std::move(accounts)),
          notices(service) {}
    ~Installation() {
        for (const QString& account : keychainAccounts) Keychain::remove(account, service);
    }
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    Cli cli() const { return Cli{home, service, environment}; }
    Outcome run(const QStringList& args, const QByteArray& input = {}) const { return cli().run(args, input); }
    QStringList status() const { return run({QStringLiteral("--status")}).lines(); }

    // The settings as the commands left them, read from the file now.
    std::unique_ptr<Defaults> settings() const {
        return std::make_unique<Defaults>(home.file(QStringLiteral("config/Bonk Bell/com.bonkbell.mac.json")));
    }
    std::optional<QString> secret(const QString& account) const { return Keychain::read(account, service); }

    // Whether the commands run so far posted exactly `count` notices in all.
    bool heard(int count) {
        const int fresh = notices.take();
        if (fresh < 0) return false;
        heardSoFar += fresh;
        return heardSoFar == count;
    }
};

// A key as it is piped in: one line.
inline QByteArray keyLine(const QString& key) { return key.toUtf8() + '\n'; }

// `--status` with nothing connected, without its last line (the relay address).
inline const QStringList& nothingConnected() {
    static const QStringList lines{
        QStringLiteral("Stripe: not connected"),        QStringLiteral("Paddle: not connected"),
        QStringLiteral("RevenueCat: not connected"),    QStringLiteral("App Store: not connected"),
        QStringLiteral("Polar: not connected"),         QStringLiteral("Lemon Squeezy: not connected"),
        QStringLiteral("Dodo Payments: not connected"), QStringLiteral("Whop: not connected"),
    };
    return lines;
}

// Whether the text could move a terminal's cursor or retitle it.
inline bool hasControlCharacters(const QString& text) {
    for (QChar c : text)
        if (c != QLatin1Char('\n') && c.category() == QChar::Other_Control) return true;
    return false;
}

// The requests to `path` that carry only the query items `expected`: the key
// checks, never a poll (a poll asks for what came since the baseline).
inline bool onlyKeyChecks(const testing_support::FakeHttpServer& server, const QString& path,
                          const QList<QPair<QString, QString>>& expected) {
    for (const auto& r : server.requestsTo(path))
        if (r.query.queryItems() != expected) return false;
    return true;
}

} // namespace cli_test
