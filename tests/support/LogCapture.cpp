#include "support/LogCapture.h"

#include "base/Log.h"

namespace testing_support {

// Captures nest: each passes what it sees on to the one it replaced.
LogCapture::LogCapture() : previous_(Log::sink()) {
    Log::setSink([this](const QString& m) {
        lines << m;
        if (previous_) previous_(m);
    });
}

LogCapture::~LogCapture() { Log::setSink(previous_); }

QStringList LogCapture::matching(const QString& prefix) const {
    QStringList out;
    for (const auto& l : lines)
        if (l.startsWith(prefix)) out << l;
    return out;
}

} // namespace testing_support
