#pragma once

#include <QCoreApplication>
#include <QFile>
#include <QObject>
#include <QString>

#include <gtest/gtest.h>

#include "platform/ReloadNotice.h"
#include "support/TestSupport.h"

// What a command-line run leaves behind besides its output: the reload notices
// it posted and its log.
namespace cli_test {

// A keychain service of the running test's own, under `group`.
inline QString testService(const char* group) {
    return QStringLiteral("com.bonkbell.test.cli.%1.%2.%3")
        .arg(QLatin1String(group),
             QLatin1String(::testing::UnitTest::GetInstance()->current_test_info()->name()))
        .arg(QCoreApplication::applicationPid());
}

// The log the runs in `home` wrote (CliProcess points BONK_BELL_LOG there).
inline QString logOf(const testing_support::TempDir& home) {
    QFile log(home.file(QStringLiteral("BonkBell.log")));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

// The reload notices of one keychain service as this process hears them. To
// learn how many a finished command posted, the test posts a marker under a
// name of its own and waits for it: the bus hands on what it took in the order
// it took it, and a command's notice was taken before that command exited, so
// by the time the marker is back every notice of the command has arrived.
class HeardNotices {
public:
    explicit HeardNotices(const QString& service)
        : notices_(service + QStringLiteral(".reload")), markerName_(service + QStringLiteral(".marker")),
          marker_(markerName_) {
        QObject::connect(&notices_, &ReloadNotice::received, &notices_, [this] { ++heard_; });
        QObject::connect(&marker_, &ReloadNotice::received, &marker_, [this] { ++markers_; });
    }

    // The notices heard since the last call; -1 when the marker never came back.
    int take() {
        const int expected = markers_ + 1;
        if (!ReloadNotice::post(markerName_)) return -1;
        if (!testing_support::spinUntil([&] { return markers_ >= expected; }, 10000)) return -1;
        const int heard = heard_;
        heard_ = 0;
        return heard;
    }

private:
    ReloadNotice notices_;
    QString markerName_;
    ReloadNotice marker_;
    int heard_ = 0;
    int markers_ = 0;
};

} // namespace cli_test
