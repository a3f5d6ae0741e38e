#pragma once

#include <QStringList>

#include <qcoro/qcorotask.h>

// The command-line mode: runs one command and answers its exit code
// (0 done, 1 failed, 2 usage error).
namespace CLI {
QCoro::Task<int> run(QStringList args);
}
