#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <memory>
#include <thread>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include "base/Clock.h"
#include "base/Log.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "platform/Defaults.h"

namespace testing_support {

// A temporary folder removed at the end of the test.
class TempDir {
public:
    TempDir() : dir_(QDir::tempPath() + QStringLiteral("/bonkbell-test-XXXXXX")) {}
    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return QDir(dir_.path()).filePath(name); }

private:
    QTemporaryDir dir_;
};

// A Defaults store on a file in its own temporary folder.
class TempDefaults {
public:
    TempDefaults() : defaults_(std::make_unique<Defaults>(dir_.file(QStringLiteral("defaults.json")))) {}
    Defaults& operator*() { return *defaults_; }
    Defaults* operator->() { return defaults_.get(); }
    Defaults& get() { return *defaults_; }
    QString path() const { return dir_.file(QStringLiteral("defaults.json")); }
    // A second store over the same file, as another process would see it.
    std::unique_ptr<Defaults> reopen() const { return std::make_unique<Defaults>(path()); }

private:
    TempDir dir_;
    std::unique_ptr<Defaults> defaults_;
};

// A FIFO at `path` with a writer waiting to hand it `bytes` (less than the
// pipe's 64 KiB buffer): a reader that opens it as a file gets the bytes
// where it would otherwise wait for ever, so a test sees a FIFO read as a
// file as a wrong answer rather than a hang. The writer is released and
// joined at the end.
class FeedingFifo {
public:
    FeedingFifo(const QString& path, QByteArray bytes);
    ~FeedingFifo();
    bool made() const { return made_; }

private:
    QByteArray path_;
    bool made_ = false;
    int node_ = -1;
    std::thread writer_;
};

// In place of a random number in [lo, hi]: the middle, so that what a test
// sees (the stage's blinks and sparks) is the same on every run.
inline double middleOf(double lo, double hi) { return (lo + hi) / 2; }

// Runs the event loop until `done` answers true or `timeoutMs` passes.
bool spinUntil(const std::function<bool()>& done, int timeoutMs = 5000);

namespace detail {
// QCoro::waitFor never returns when the task throws: catch inside a task of our own.
template <typename T> QCoro::Task<std::optional<T>> catching(QCoro::Task<T> task, std::exception_ptr& error) {
    try {
        co_return co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    co_return std::nullopt;
}
inline QCoro::Task<> catching(QCoro::Task<> task, std::exception_ptr& error) {
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
}
} // namespace detail

// Runs a coroutine to completion on this thread's event loop and returns its
// value, or rethrows what it threw.
template <typename T> T runTask(QCoro::Task<T>&& task) {
    std::exception_ptr error;
    std::optional<T> value = QCoro::waitFor(detail::catching(std::move(task), error));
    if (error) std::rethrow_exception(error);
    return std::move(*value);
}
inline void runTask(QCoro::Task<>&& task) {
    std::exception_ptr error;
    QCoro::waitFor(detail::catching(std::move(task), error));
    if (error) std::rethrow_exception(error);
}

// The whole of a file's bytes (empty when it cannot be read), and its
// permission bits without following a link (-1 when there is nothing).
QByteArray fileBytes(const QString& path);
int fileMode(const QString& path);

// Where tests leave pictures for a person to look at.
QString artefactDir();

// The environment of an application or command line started by a test, living
// entirely in `home`: HOME, the XDG data, config and state folders, the inbox
// ("inbox") and the log ("state/BonkBell.log").
QProcessEnvironment homeEnvironment(const TempDir& home);

// Readies `process` to run the built application alone in `home`: its keychain
// items under `keychainService`, nobody at the screen ("away"), and no session
// bus, so no other copy's single-instance name is ever met. `env` is the
// caller's start (homeEnvironment(home) with its own additions).
void prepareLoneApp(QProcess& process, const TempDir& home, QProcessEnvironment env, const QString& keychainService);

} // namespace testing_support
