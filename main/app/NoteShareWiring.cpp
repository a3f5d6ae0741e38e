#include "app/NoteShareWiring.h"

#include <QPointer>

#include "usage/FunnelPing.h"
#include "notes/NoteController.h"
#include "share/WinCardXShareWindowController.h"

void wireNoteSharing(NoteEnvironment& env, Defaults& defaults, QObject* owner) {
    QPointer<WinCardXShareWindowController> window(new WinCardXShareWindowController({}, {}, owner));
    env.post = [window](const WinCardSpec& card, const WinCardBrand& brand,
                        const std::optional<CardCopyOpenService>& service, bool showAmount) {
        if (window) window->show(card, brand, service, showAmount);
    };
    Defaults* store = &defaults;
    env.countShare = [store](const QString& card, const QString& network) {
        FunnelPing::noteShare(card, network, *store);
    };
}
