/*
 * Reads the context-switch counts of each thread from /proc/self/task/<tid>/status, voluntary and
 * nonvoluntary added together, and the process's CPU time from its CPU-time clock. costOfRunning
 * takes one reading before an event loop and one after it and subtracts them.
 */
#include "support/ProcessCost.h"

#include <ctime>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

namespace testing_support {

ProcessCost ProcessCost::now() {
    ProcessCost c;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        // A thread that ended between listing and opening is skipped.
        if (!status.open(QIODevice::ReadOnly)) continue;
        bool pooled = false;
        double switches = 0;
        for (const QByteArray& line : status.readAll().split('\n')) {
            // The Name line decides whether this thread's switches also count among the pool's.
            if (line.startsWith("Name:")) pooled = line.mid(5).trimmed() == "Thread (pooled)";
            if (line.startsWith("voluntary_ctxt_switches") || line.startsWith("nonvoluntary_ctxt_switches"))
                switches += line.mid(line.indexOf(':') + 1).trimmed().toDouble();
        }
        c.wakeups += switches;
        if (pooled) c.poolWakeups += switches;
    }
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    c.cpuSeconds = double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
    return c;
}

ProcessCost costOfRunning(double seconds) {
    // A real event loop: it sleeps until something is due (processEvents with
    // WaitForMoreEvents and a time limit would return at once and spin).
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    // The timer is armed before the first reading, so scheduling it is not charged to the run.
    const ProcessCost before = ProcessCost::now();
    loop.exec();
    return ProcessCost::now() - before;
}

} // namespace testing_support
