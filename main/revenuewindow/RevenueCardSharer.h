#pragma once

#include <functional>
#include <optional>

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include "revenue/RevenueSnapshot.h"
#include "share/WinCardXShareView.h"
#include "wincards/CardCopyOpen.h"
#include "wincards/CardSharePicker.h"
#include "wincards/WinCardSpec.h"

class Sleeper;

// What a share-menu item of the Revenue window does.
struct RevenueShareAction {
    enum class Case : unsigned char { systemPicker, copy, save, x, network };
    Case kind = Case::systemPicker;
    std::optional<CardCopyOpenService> service; // network only

    static RevenueShareAction of(Case c) { return {c, std::nullopt}; }
    static RevenueShareAction network(CardCopyOpenService s) { return {Case::network, s}; }
    friend bool operator==(const RevenueShareAction&, const RevenueShareAction&) = default;
};

// The draft post the Revenue window's share sheet shows.
struct RevenueXDraft {
    QUuid id = QUuid::createUuid();
    WinCardSpec card;
    std::optional<WinCardBrand> brand;
    std::optional<CardCopyOpenService> service; // none: X
    std::optional<CardShareKind> kind;
    bool showAmount = false;
};

// How the Revenue window's share section reaches the world; each left empty
// takes the application's own.
struct RevenueShareOptions {
    // The X draft address from a card's texts (its own link, proven).
    WinCardXShareView::Prepare prepareX;
    // Uploads a card and answers the X draft address.
    WinCardXShareView::PrepareImage prepareImageX;
    // Opens an address in the browser; answers whether it opened.
    std::function<bool(const QUrl&)> openX;
    // Uploads a card and answers its verified public page.
    WinCardXShareView::PrepareImage uploadCard;
    // The application's own brand, shown when no business is selected; none without it.
    std::function<std::optional<WinCardBrand>()> appBrand;
    // The preview of a card; the renderer's own image when empty.
    std::function<std::optional<QImage>(const WinCardSpec&, const std::optional<WinCardBrand>&)> previewImage;
    // One share count (card token, network token); the usage count in the view's defaults when empty.
    std::function<void(const QString& card, const QString& network)> countShare;
    // The share picker, its services and folder.
    CardShareSessionParts pickerParts;
    // Paces the share refresh's watchdog; real time when null.
    Sleeper* sleeper = nullptr;
};

// Keeps the share picker's anchor (the Share button) and the picker sessions
// still open. Main thread only.
class RevenueCardSharer : public QObject {
    Q_OBJECT
public:
    RevenueCardSharer(CardShareSessionParts parts, std::function<void(const QString&, const QString&)> countShare,
                      QObject* parent = nullptr);

    // Writes the card's PNG for the picker, counts the offer and opens the
    // picker at the anchor; nothing when the file cannot be written.
    void offerPicker(const WinCardSpec& card, RevenueShareMetric metric, const std::optional<WinCardBrand>& brand,
                     bool showAmount);

    QPointer<QWidget> anchor;
    const std::vector<std::unique_ptr<CardShareSession>>& sessions() const { return sessions_.sessions(); }

private:
    CardShareSessionParts parts_;
    std::function<void(const QString&, const QString&)> countShare_;
    CardShareSessionList sessions_;
};
