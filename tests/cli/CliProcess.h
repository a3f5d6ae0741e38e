#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "base/ProviderKinds.h"
#include "support/TestSupport.h"

namespace cli_test {

struct Outcome {
    int code = -1;
    QString out;
    QStringList lines() const { return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
};

// The built BonkBell started with arguments, in a home folder of its own and
// with its keychain under `service`, without a display. The test's event loop
// keeps turning while it runs, so fakes in this process can answer it.
struct Cli {
    const testing_support::TempDir& home;
    QString service;
    QList<QPair<QString, QString>> extra;

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.file(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.file(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home.file(QStringLiteral("state")));
        env.insert(QStringLiteral("BONK_BELL_LOG"), home.file(QStringLiteral("BonkBell.log")));
        env.insert(QStringLiteral("BONK_BELL_KEYCHAIN_SERVICE"), service);
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(name));
        for (const ProviderRow& row : ProviderKinds::table) env.remove(QString::fromLatin1(row.baseVariable));
        for (const auto& [name, value] : extra) env.insert(name, value);
        return env;
    }

    // Runs one command with `input` on standard input (closed after it).
    Outcome run(const QStringList& args, const QByteArray& input = {}, int timeoutMs = 30000) const {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.setProcessChannelMode(QProcess::SeparateChannels);
        p.start(QStringLiteral(BONKBELL_APP_BINARY), args);
        if (!p.waitForStarted()) return {};
        if (!input.isEmpty()) p.write(input);
        p.closeWriteChannel();
        testing_support::spinUntil([&] { return p.state() == QProcess::NotRunning; }, timeoutMs);
        if (p.state() != QProcess::NotRunning) {
            ADD_FAILURE() << "the command line did not end within " << timeoutMs << " ms";
            p.kill();
            p.waitForFinished();
            return {};
        }
        // A command that ended by a signal (a crash, also on its way out after
        // its work was done) fails the test, whatever the test checks next.
        // After a crash Qt reports the signal's number as the exit code.
        if (p.exitStatus() != QProcess::NormalExit) {
            ADD_FAILURE() << "the command line ended by signal " << p.exitCode();
            return {-1, QString::fromUtf8(p.readAllStandardOutput())};
        }
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput())};
    }
};

} // namespace cli_test
