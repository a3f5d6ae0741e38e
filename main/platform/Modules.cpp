/*
 * Modules are found by looking in two places: the program's folder first, then the module folder
 * beneath it. The first file that exists decides the outcome. If it lacks the symbol, the search
 * stops there and logs a warning rather than trying the second place.
 */
#include "platform/Modules.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>

#include "base/Log.h"

QFunctionPointer Modules::resolve(const QString& fileName, const char* symbol, const QString& what) {
    const QString program = QCoreApplication::applicationDirPath();
    for (const QString& path : {program + QLatin1Char('/') + fileName,
                                program + QStringLiteral("/" BONKBELL_MODULE_DIR "/") + fileName}) {
        if (!QFileInfo(path).isFile()) continue;
        QLibrary module(path);
        // The QLibrary object goes out of scope here, but its destructor does not unload the
        // module, so the returned pointer stays usable.
        if (const QFunctionPointer entry = module.resolve(symbol)) return entry;
        log(QStringLiteral("WARN ") + what + QStringLiteral(" not loaded: ") + module.errorString());
        return nullptr;
    }
    log(QStringLiteral("WARN ") + what + QStringLiteral(" not loaded: no ") + fileName + QStringLiteral(" beside ") +
        program);
    return nullptr;
}
