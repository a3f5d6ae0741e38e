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

QProcessEnvironment homeEnvironment(const TempDir& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.file(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.file(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home.file(QStringLiteral("state")));
    env.insert(QStringLiteral("BONK_BELL_INBOX"), home.file(QStringLiteral("inbox")));
    env.insert(QStringLiteral("BONK_BELL_LOG"), home.file(QStringLiteral("state/BonkBell.log")));
    return env;
}

} // namespace testing_support
