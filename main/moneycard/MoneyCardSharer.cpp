/*
 * Runs the share menu for the money card's chart card and the actions behind it. offerMenu stores
 * the card and brand as pending and pops up a fresh menu. The menu's items call shareCard,
 * copyCard, saveCard, postCard or postCardTo. Each renders the PNG from the pending card and hands
 * it to a picker session, the image export, a save dialog, or the single share window made in the
 * constructor. Open picker sessions live in sessions_, while the menu and the save dialog are held
 * by QPointer and read null once destroyed.
 */
#include "MoneyCardSharer.h"

#include <QCursor>
#include <QFileDialog>
#include <QMenu>
#include <QTimer>
#include <QWidget>

#include "base/Log.h"
#include "platform/Defaults.h"
#include "wincards/CardImageExport.h"
#include "wincards/CardShareCopy.h"
#include "wincards/CardShareMenu.h"
#include "wincards/ShareLink.h"

namespace {

// The share kind is taken from the card's spoken field.
CardShareKind kindOf(const MoneyGraphCardSpec& card) { return CardShareKind::moneyGraph(card.spoken); }

} // namespace

MoneyCardSharer::MoneyCardSharer(Environment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)),
      xShareWindow_(new WinCardXShareWindowController(environment_.presentWindow, environment_.shareWindow, this)) {}

MoneyCardSharer::~MoneyCardSharer() {
    // Each is deleted only if still alive; a QPointer reads null for an object that is already
    // destroyed.
    if (menu_) delete menu_.data();
    if (saveDialog_) delete saveDialog_.data();
}

QMenu* MoneyCardSharer::menu() const { return menu_.data(); }

QFileDialog* MoneyCardSharer::saveDialog() const { return saveDialog_.data(); }

void MoneyCardSharer::setAnchor(QWidget* view) { anchor_ = view; }

QMenu* MoneyCardSharer::makeShareMenu(MoneyCardSharer* target) { return CardShareMenu::makeFor(target); }

void MoneyCardSharer::offerMenu(const MoneyGraphCardSpec& card, const std::optional<WinCardBrand>& brand) {
    // The card is stored before the menu is made, so every item of the new menu acts on this card.
    pending_ = Pending{card, brand};
    // One menu at a time: the newer card's.
    if (menu_) {
        // The older menu is hidden at once but freed only later.
        menu_->hide();
        menu_->deleteLater();
    }
    QMenu* menu = makeShareMenu(this);
    menu_ = menu;
    // The chosen item's action runs right after the menu hides; the menu goes later.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    // A view in a hidden card has no place on screen worth opening at.
    const bool anchored = anchor_ && anchor_->isVisible();
    // The menu's top-left corner goes at the button's top-left corner, in global coordinates.
    menu->popup(anchored ? anchor_->mapToGlobal(QPoint(0, 0)) : QCursor::pos());
}

void MoneyCardSharer::shareCard() {
    // The pending card is copied into the deferred call, so a newer menu offered before that call
    // runs does not change what the picker shares.
    if (!pending_) return;
    // The picker opens once the menu has closed.
    QTimer::singleShot(0, this, [this, pending = *pending_] { offerPicker(pending.spec, pending.brand); });
}

void MoneyCardSharer::offerPicker(const MoneyGraphCardSpec& card, const std::optional<WinCardBrand>& brand) {
    const CardShareKind kind = kindOf(card);
    const std::optional<QString> productName = brand ? brand->name : std::nullopt;
    const auto caption = CardShareCopy::caption(card.text, kind, productName, true);
    auto session = CardShareSession::prepare(MoneyGraphCard::png(card, brand), caption,
                                             CardShareCopy::mailSubject(productName), environment_.shareParts);
    // A session that cannot be prepared ends the share quietly: no count, no picker, no log.
    if (!session) return;
    if (const auto token = SharePing::card(card.text, kind)) {
        // The count switch is read from the environment's store when one is given, else from the
        // standard one.
        Defaults& defaults = environment_.countDefaults ? *environment_.countDefaults : Defaults::standard();
        FunnelPing::noteShare(*token, SharePing::system, defaults, environment_.countPoster);
    }
    // At the button, or where the session puts it when the button is not on screen.
    sessions_.keep(std::move(session))->show(CardShareSession::screenRect(anchor_));
    log(QStringLiteral("money card graph share offered"));
}

void MoneyCardSharer::copyCard() {
    if (!pending_) return;
    CardImageExport::copy(MoneyGraphCard::png(pending_->spec, pending_->brand));
    log(QStringLiteral("money card graph copied"));
}

void MoneyCardSharer::saveCard() {
    if (!pending_) return;
    const QByteArray png = MoneyGraphCard::png(pending_->spec, pending_->brand);
    // The dialog is held as a QPointer, which reads null once the dialog is destroyed.
    saveDialog_ = CardImageExport::save(png, CardShareFile::proposedName(pending_->spec.text.title),
                                        QStringLiteral("money card graph"));
}

void MoneyCardSharer::postCard() { post(std::nullopt); }

void MoneyCardSharer::postCardTo(const QString& network) {
    // A raw value that CardCopyOpenServices does not recognise is ignored.
    if (const auto service = CardCopyOpenServices::fromRaw(network)) post(service);
}

void MoneyCardSharer::post(const std::optional<CardCopyOpenService>& service) {
    if (!pending_) return;
    // A fresh PNG is drawn for the post, and a missing brand is passed as a default-constructed
    // WinCardBrand.
    const QByteArray png = MoneyGraphCard::png(pending_->spec, pending_->brand);
    xShareWindow_->show(pending_->spec.text, pending_->brand.value_or(WinCardBrand{}), service, true, png,
                        kindOf(pending_->spec));
}
