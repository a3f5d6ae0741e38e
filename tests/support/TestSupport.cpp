#include "support/TestSupport.h"

#include <QThread>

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

QString artefactDir() {
    QString dir = qEnvironmentVariable("BONKBELL_ARTEFACT_DIR");
    if (dir.isEmpty()) dir = QStringLiteral(BONKBELL_ARTEFACTS);
    QDir().mkpath(dir);
    return dir;
}

} // namespace testing_support
