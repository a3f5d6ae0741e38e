#include "cli/CommandLine.h"

#include <cstdio>

namespace CLI {

QCoro::Task<int> run(QStringList args) {
    // No command is available in this build yet: every option is unknown.
    const QString first = args.isEmpty() ? QString() : args.first();
    std::fprintf(stderr, "BonkBell: unknown option %s\n", first.toLocal8Bit().constData());
    co_return 2;
}

} // namespace CLI
