/*
 * Builds each log line as a UTC time, two spaces and the message (cut, then escaped), echoes it to
 * standard error and appends it to the log file. log() hands the same cut and escaped text to the
 * test sink, when one is set, before writing. writeLine rotates the file to ".1" once it passes
 * kRotateAbove, makes the folder only when the file is absent, and keeps the file owner-only.
 * Failures are swallowed: a failed open returns and a failed write stops.
 */
#include "base/Log.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

#include "base/BidiControls.h"
#include "base/Clock.h"
#include "base/OwnerFolder.h"
#include "base/Paths.h"
#include "base/ShownText.h"

namespace Log {

namespace {
// A function-local static, so the sink exists on first use whatever the order of static
// initialisation.
std::function<void(const QString&)>& sinkRef() {
    static std::function<void(const QString&)> sink;
    return sink;
}
} // namespace

void setSink(std::function<void(const QString& message)> sink) { sinkRef() = std::move(sink); }
std::function<void(const QString& message)> sink() { return sinkRef(); }

namespace {
bool isControl(char16_t u) {
    return u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029 || isBidiControl(u);
}
} // namespace

QString escaped(const QString& text) {
    // Text with nothing to escape is returned unchanged, skipping the rebuild.
    if (std::none_of(text.cbegin(), text.cend(), [](QChar c) { return isControl(c.unicode()); })) return text;
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!isControl(u)) {
            out += c;
        } else if (u == '\n') {
            out += QLatin1String("\\n");
        } else if (u == '\r') {
            out += QLatin1String("\\r");
        } else if (u == '\t') {
            out += QLatin1String("\\t");
        } else if (u <= 0xff) {
            out += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
        } else {
            out += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
        }
    }
    return out;
}

QString outside(const QString& text) { return ShownText::cut(text, kMaxOutsideCharacters); }

namespace {
// The message as a line carries it: cut, then escaped.
QString lineText(const QString& message) { return escaped(ShownText::cut(message, kMaxMessageCharacters)); }
} // namespace

void writeLine(const QString& logPath, const QString& logDir, const QString& message, Instant now,
               bool toStandardError) {
    const QByteArray line =
        (Rfc3339::format(now) + QStringLiteral("  ") + lineText(message) + QLatin1Char('\n')).toUtf8();
    if (toStandardError) {
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
        std::fflush(stderr);
    }

    const QFileInfo info(logPath);
    // One old file is kept: the previous ".1" is removed first, because QFile::rename does not
    // replace an existing file.
    if (info.exists() && info.size() > kRotateAbove) {
        const QString old = logPath + QStringLiteral(".1");
        QFile::remove(old);
        QFile::rename(logPath, old);
    }
    // The log holds customer names: owner-only, like every other file here.
    if (!QFileInfo::exists(logPath)) makeOwnerFolder(logDir);
    const int fd = ::open(QFile::encodeName(logPath).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    struct stat st;
    // A file left with wider permissions has its group and other bits cleared, e.g. 0644 becomes
    // 0600; only regular files are changed.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) ::fchmod(fd, st.st_mode & 0700);
    for (qsizetype done = 0; done < line.size();) {
        const ssize_t n = ::write(fd, line.constData() + done, static_cast<size_t>(line.size() - done));
        // An interrupted write is retried, and a partial write carries on from where it stopped.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    ::close(fd);
}

} // namespace Log

void log(const QString& message) {
    if (Log::sinkRef()) Log::sinkRef()(Log::lineText(message));
    Log::writeLine(Paths::log(), Paths::logDir(), message, Clock::system().now());
}
