#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include "core/Paths.h"

namespace testing_support {

bool spinUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::usleep(200);
    }
    return true;
}

LogCapture::LogCapture() : start_(QFileInfo(Paths::log()).size()) {}

QStringList LogCapture::lines() const {
    QFile f(Paths::log());
    if (!f.open(QIODevice::ReadOnly)) return {};
    // A rotation since the start leaves a shorter file: read it all.
    if (f.size() >= start_) f.seek(start_);
    QStringList out;
    for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype gap = line.indexOf(QLatin1String("  "));
        out << (gap >= 0 ? line.mid(gap + 2) : line);
    }
    return out;
}

QString artefactDir() {
    QString dir = qEnvironmentVariable("BONKBELL_ARTEFACT_DIR");
    if (dir.isEmpty()) dir = QStringLiteral(BONKBELL_ARTEFACTS);
    QDir().mkpath(dir);
    return dir;
}

} // namespace testing_support
