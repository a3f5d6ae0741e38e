#include "base/Log.h"

#include <cstdio>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "base/Clock.h"
#include "base/Paths.h"

namespace Log {

namespace {
std::function<void(const QString&)>& sinkRef() {
    static std::function<void(const QString&)> sink;
    return sink;
}
} // namespace

void setSink(std::function<void(const QString& message)> sink) { sinkRef() = std::move(sink); }
std::function<void(const QString& message)> sink() { return sinkRef(); }

void writeLine(const QString& logPath, const QString& logDir, const QString& message, Instant now,
               bool toStandardError) {
    const QByteArray line = (Rfc3339::format(now) + QStringLiteral("  ") + message + QLatin1Char('\n')).toUtf8();
    if (toStandardError) {
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
        std::fflush(stderr);
    }

    const QFileInfo info(logPath);
    if (info.exists() && info.size() > kRotateAbove) {
        const QString old = logPath + QStringLiteral(".1");
        QFile::remove(old);
        QFile::rename(logPath, old);
    }
    if (!QFileInfo::exists(logPath)) {
        QDir().mkpath(logDir);
        QFile create(logPath);
        if (create.open(QIODevice::WriteOnly | QIODevice::Append)) create.close();
    }
    QFile f(logPath);
    if (f.open(QIODevice::WriteOnly | QIODevice::Append)) {
        f.write(line);
        f.close();
    }
}

} // namespace Log

void log(const QString& message) {
    if (Log::sinkRef()) Log::sinkRef()(message);
    Log::writeLine(Paths::log(), Paths::logDir(), message, Clock::system().now());
}
