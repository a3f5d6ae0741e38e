#pragma once

#include <functional>

#include <QStringList>

namespace testing_support {

// The log messages written in this process while it lives (without their time
// stamps). They are taken from the log function itself, so tests running in
// other processes beside this one, which share the log file, never mix in.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList messages() const { return lines; }
    // The messages that begin with `prefix`.
    QStringList matching(const QString& prefix) const;

    QStringList lines;

private:
    std::function<void(const QString&)> previous_;
};

} // namespace testing_support
