#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

// The command-line mode: runs one option and answers its exit code
// (0 done, 1 failed, 2 usage error). Messages go to standard output, one line
// each; secrets come only from standard input.
namespace CLI {

// The one line printed for a missing or unknown option.
QString usageLine();

// Runs the option named by args[0] (the program's path left out) and waits
// for the usage pings it started.
QCoro::Task<int> run(QStringList args);

} // namespace CLI
