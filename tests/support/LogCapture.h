#pragma once

#include <QStringList>

namespace testing_support {

// The log lines written while it lives, without their time stamps. The log
// file is fixed for the life of a process, so it remembers where it ended; a
// process whose first log line comes after the first capture logs to a file of
// its own, away from other test processes.
class LogCapture {
public:
    LogCapture();
    QStringList messages() const;

private:
    qint64 start_;
};

} // namespace testing_support
