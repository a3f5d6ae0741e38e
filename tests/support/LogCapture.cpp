#include "support/LogCapture.h"

#include "core/Log.h"

namespace testing_support {

LogCapture::LogCapture() {
    Log::setSink([this](const QString& m) { lines << m; });
}

LogCapture::~LogCapture() { Log::setSink({}); }

QStringList LogCapture::matching(const QString& prefix) const {
    QStringList out;
    for (const auto& l : lines)
        if (l.startsWith(prefix)) out << l;
    return out;
}

} // namespace testing_support
