/*
 * Gives the notes' environment two hooks. Posting a card shows it in one share window, which is
 * made here under `owner` and returned. Counting a share pings the usage funnel with `defaults`.
 */
#include "app/NoteShareWiring.h"

#include <QPointer>

#include "usage/FunnelPing.h"
#include "notes/NoteController.h"
#include "share/WinCardXShareWindowController.h"

WinCardXShareWindowController* wireNoteSharing(NoteEnvironment& env, Defaults& defaults, QObject* owner) {
    auto* made = new WinCardXShareWindowController({}, {}, owner);
    // Once `owner` deletes the window, this guard turns null and later posts do nothing.
    QPointer<WinCardXShareWindowController> window(made);
    env.post = [window](const WinCardSpec& card, const WinCardBrand& brand,
                        const std::optional<CardCopyOpenService>& service, bool showAmount) {
        if (window) window->show(card, brand, service, showAmount);
    };
    // The hook keeps only this pointer, so `defaults` must outlive `env`.
    Defaults* store = &defaults;
    env.countShare = [store](const QString& card, const QString& network) {
        FunnelPing::noteShare(card, network, *store);
    };
    return made;
}
