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

// What the module's entry point `symbol` (a function taking nothing and
// returning a T*) makes, or null when it cannot be loaded (logged as above).
template <typename T> T* make(const QString& fileName, const char* symbol, const QString& what) {
    const auto entry = reinterpret_cast<T* (*)()>(resolve(fileName, symbol, what));
    return entry ? entry() : nullptr;
}

} // namespace Modules
