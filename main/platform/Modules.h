#pragma once

#include <QFunctionPointer>
#include <QString>

// Code only some users need lives in modules the program loads on first use:
// beside the program in the build folder, in <libdir>/bonkbell when installed.
// A loaded module stays loaded for the rest of the process.
namespace Modules {

// The entry point `symbol` of the module file `fileName`, or null when the
// module is missing or has no such entry; that is logged as
// "WARN <what> not loaded: <reason>".
QFunctionPointer resolve(const QString& fileName, const char* symbol, const QString& what);

} // namespace Modules
