#include "app/Application.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include "cli/CommandLine.h"
#include "app/AppDelegate.h"
#include "net/ApiSession.h"
#include "platform/QuitSignals.h"

namespace {

int runCommandLine(int argc, char** argv) {
    // Both modes declare the same application id: it names the keychain service.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.bonkbell.mac"));
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    QTimer::singleShot(0, &app, [args] {
        [](QStringList a) -> QCoro::Task<> {
            const int code = co_await CLI::run(a);
            QCoreApplication::exit(code);
        }(args);
    });
    return app.exec();
}

int runTrayApplication(int argc, char** argv) {
    // Overlay windows are placed at absolute positions, which needs X11
    // (XWayland on Wayland sessions).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication::setDesktopFileName(QStringLiteral("com.bonkbell.mac"));
    // The main thread runs Qt's own poll loop rather than GLib's: the hanging
    // monkey wakes the process about nine times a second, and each GLib turn
    // costs a good deal more than the work it wakes for. Nothing here needs
    // GLib's default context on the main thread (the keyring's calls bring
    // their own, and every file dialog is Qt's own). The variable goes again
    // once the application object is made, so later threads and the programs
    // this one starts keep their usual loop.
    const bool choseLoop = !qEnvironmentVariableIsSet("QT_NO_GLIB");
    if (choseLoop) qputenv("QT_NO_GLIB", "1");
    // Caught from before the application object, whose making takes tens of
    // milliseconds: a desktop session that ends just after starting this
    // program must still see it quit, not die.
    QuitSignals::install();
    QApplication app(argc, argv);
    if (choseLoop) qunsetenv("QT_NO_GLIB");
    QApplication::setApplicationName(QStringLiteral("Bonk Bell"));
    // A tray application: closing a window never ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    int code = 0;
    {
        AppDelegate delegate;
        QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, [&delegate] {
            delegate.applicationWillTerminate();
        });
        QTimer::singleShot(0, &delegate, [&delegate] { delegate.applicationDidFinishLaunching(); });
        // Last before the loop, so a signal caught so far is read inside it.
        QuitSignals::listen();
        code = app.exec();
    }
    // Its parts are gone with the delegate (the watchers, the windows). The
    // requests they left open end now, as cancelled, and every coroutine that
    // awaited one runs to its end before the application object goes (the
    // shared network session goes with it, and its replies would otherwise
    // leave those coroutines suspended for good). A watcher gone first keeps
    // nothing of what such a request was for (a sale whose customer lookup
    // was cut off is read again at the next start).
    ApiSession::abortOpen();
    return code;
}

} // namespace

int Application::main(int argc, char** argv) {
    if (argc >= 2) return runCommandLine(argc, argv);
    return runTrayApplication(argc, argv);
}
