/*
 * Creates each command as a QAction owned by this object and keeps the actions in two ordered
 * lists. Triggering an action runs the function it was made with. install adds the same action
 * objects to each window as shortcuts. The Edit actions find their target when they fire, not when
 * they are built.
 */
#include "app/MainMenu.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QWidget>

namespace {
// Sends an Edit command to the focused widget when it has that slot (text
// fields do); anything else ignores it.
std::function<void()> toFocus(const char* slot) {
    // The focused widget is looked up at trigger time, so one action serves whichever field has
    // focus.
    return [slot] {
        // The lookup needs the full signature "undo()", but invokeMethod takes a bare name, so
        // chopped(2) turns "undo()" into "undo".
        if (QWidget* w = QApplication::focusWidget(); w && w->metaObject()->indexOfMethod(
                                                               QMetaObject::normalizedSignature(slot).constData()) >= 0)
            QMetaObject::invokeMethod(w, QByteArray(slot).chopped(2).constData());
    };
}
} // namespace

MainMenu::MainMenu(std::function<void()> openSettings, std::function<void()> openRevenue, QObject* parent)
    : QObject(parent) {
    make(application_, QStringLiteral("Connect Sales…"), QKeySequence(QStringLiteral("Ctrl+,")),
         [f = std::move(openSettings)] {
             // A null openSettings or openRevenue leaves the command in place, but it then does
             // nothing.
             if (f) f();
         });
    make(application_, QStringLiteral("Revenue…"), QKeySequence(QStringLiteral("Ctrl+R")), [f = std::move(openRevenue)] {
        if (f) f();
    });
    separator(application_);
    make(application_, QStringLiteral("Close Window"), QKeySequence::Close, [] {
        if (QWidget* w = QApplication::activeWindow()) w->close();
    });
    make(application_, QStringLiteral("Quit Bonk Bell"), QKeySequence::Quit, [] { QCoreApplication::quit(); });

    make(edit_, QStringLiteral("Undo"), QKeySequence::Undo, toFocus("undo()"));
    make(edit_, QStringLiteral("Redo"), QKeySequence(QStringLiteral("Ctrl+Shift+Z")), toFocus("redo()"));
    separator(edit_);
    make(edit_, QStringLiteral("Cut"), QKeySequence::Cut, toFocus("cut()"));
    make(edit_, QStringLiteral("Copy"), QKeySequence::Copy, toFocus("copy()"));
    make(edit_, QStringLiteral("Paste"), QKeySequence::Paste, toFocus("paste()"));
    make(edit_, QStringLiteral("Select All"), QKeySequence::SelectAll, toFocus("selectAll()"));
}

QAction* MainMenu::make(QList<QAction*>& list, const QString& title, const QKeySequence& keys,
                        std::function<void()> run) {
    auto* a = new QAction(title, this);
    a->setShortcut(keys);
    // This object is the connection's context, so the connection ends when the menu is destroyed.
    connect(a, &QAction::triggered, this, [run = std::move(run)] { run(); });
    list << a;
    return a;
}

void MainMenu::separator(QList<QAction*>& list) {
    auto* a = new QAction(this);
    a->setSeparator(true);
    list << a;
}

void MainMenu::install(QWidget* window) const {
    // Separators carry no shortcut and are skipped; every window gets the same QAction objects, so
    // one trigger serves them all.
    for (QAction* a : application_ + edit_)
        if (!a->isSeparator()) window->addAction(a);
}
