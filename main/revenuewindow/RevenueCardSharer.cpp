/*
 * Builds one share offer for the Revenue window: the card's caption and PNG, a picker session
 * prepared from them with the stored parts, one usage count, and the session kept in the list so
 * it stays alive while shown. The constructor only stores the parts and the count callback that
 * every offer reuses.
 */
#include "revenuewindow/RevenueCardSharer.h"

#include "wincards/CardShareCopy.h"
#include "wincards/ShareLink.h"
#include "wincards/WinCardRenderer.h"

RevenueCardSharer::RevenueCardSharer(CardShareSessionParts parts,
                                     std::function<void(const QString&, const QString&)> countShare, QObject* parent)
    : QObject(parent), parts_(std::move(parts)), countShare_(std::move(countShare)) {}

void RevenueCardSharer::offerPicker(const WinCardSpec& card, RevenueShareMetric metric,
                                    const std::optional<WinCardBrand>& brand, bool showAmount) {
    const CardShareKind kind = CardShareKind::revenue(metric);
    // The brand's name feeds both the caption and the mail subject; with no brand both get none.
    const std::optional<QString> productName = brand ? brand->name : std::nullopt;
    const auto caption = CardShareCopy::caption(card, kind, productName, showAmount);
    const QByteArray png = WinCardRenderer::png(card, brand);
    auto session = CardShareSession::prepare(png, caption, CardShareCopy::mailSubject(productName), parts_);
    // A failed prepare returns before the count, so an offer that never opened is not counted.
    if (!session) return; // logged by the session
    // The offer counts, whatever the user then chooses.
    if (const auto token = SharePing::card(card, kind); token && countShare_) countShare_(*token, SharePing::system);
    // The list takes the session and hands it back, so the picker outlives this call; it is placed
    // by the screen rectangle of the anchor.
    sessions_.keep(std::move(session))->show(CardShareSession::screenRect(anchor));
}
