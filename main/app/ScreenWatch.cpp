/*
 * Turns screen changes into one relayout call and says what that relayout moves. watchScreens
 * connects every current screen's geometry signals, and the application's screen added, removed
 * and primary-changed signals, to one queueing lambda. A shared flag keeps at most one queued call
 * outstanding, so a burst of signals in one loop turn gives one relayout. followScreens is a
 * relayout body: the stage is laid out first, then the note and the money card follow it.
 */
#include "app/ScreenWatch.h"

#include <memory>

#include <QGuiApplication>
#include <QScreen>

#include "app/MoneyCardWiring.h"
#include "notes/NoteController.h"
#include "stage/MonkeyStage.h"

void watchScreens(QObject* context, std::function<void()> relayout) {
    // Shared by every copy of the queue lambda, since each connection holds its own copy, so all
    // signals see one flag; it stays true from the first signal until the queued call starts.
    auto pending = std::make_shared<bool>(false);
    auto queue = [context, relayout = std::move(relayout), pending] {
        if (*pending) return;
        *pending = true;
        QMetaObject::invokeMethod(
            context,
            [relayout, pending] {
                *pending = false;
                // Runs after the flag is cleared, so a change signalled while relayout works
                // queues another call rather than being lost.
                relayout();
            },
            Qt::QueuedConnection);
    };
    auto watch = [context, queue](QScreen* screen) {
        QObject::connect(screen, &QScreen::geometryChanged, context, queue);
        QObject::connect(screen, &QScreen::availableGeometryChanged, context, queue);
    };
    for (QScreen* screen : QGuiApplication::screens()) watch(screen);
    QObject::connect(qApp, &QGuiApplication::screenAdded, context, [watch, queue](QScreen* screen) {
        // A new screen has no geometry connections yet; hooking it before queuing means later
        // changes on it are seen too.
        watch(screen);
        queue();
    });
    QObject::connect(qApp, &QGuiApplication::screenRemoved, context, queue);
    QObject::connect(qApp, &QGuiApplication::primaryScreenChanged, context, queue);
}

void followScreens(MonkeyStage* stage, NoteController* notes, MoneyCardWiring* moneyCard) {
    // The stage moves first, so the note and the money card follow its new position.
    if (stage) stage->layout();
    // Left where they were, they could stand off the new screen until closed.
    if (notes) notes->followScreens();
    if (moneyCard) moneyCard->screensChanged();
}
