#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include "share/CardRequest.h"
#include "share/WinCardXShareLifetime.h"
#include "wincards/CardCopyOpen.h"
#include "wincards/CardShareCopy.h"
#include "wincards/WinCardSpec.h"

class Defaults;
class Sleeper;
class WinCardXShareView;

// What a share window shows; two windows showing equal snapshots are the same.
struct WinCardXShareSnapshot {
    WinCardSpec card;
    WinCardBrand brand;
    std::optional<CardCopyOpenService> service; // none: X
    bool showAmount = false;
    std::optional<QByteArray> image;
    std::optional<CardShareKind> kind;

    friend bool operator==(const WinCardXShareSnapshot&, const WinCardXShareSnapshot&) = default;
};

// What the application leaves at its defaults and tests replace: how a share
// window reaches the maker's site, the browser and the usage-count switch.
struct WinCardXShareEnvironment {
    // Reach the maker's site through this (with `baseURL`: a loopback copy of it).
    CardRequestFunction request;
    std::optional<QUrl> baseURL;
    Sleeper* sleeper = nullptr;
    // Opens an address in the browser; none: the desktop's default browser.
    std::function<bool(const QUrl&)> openURL;
    // Where the usage-count switch is read; none: the standard store.
    Defaults* countDefaults = nullptr;
};

// The one share window of its owner (the note's share menu, the money card's):
// "Share your card — Bonk Bell", in which a finished card becomes a draft post
// on X or on a composer network. Asking again for the same card brings the
// window forward with any upload still running; another card replaces the
// window and stops the old one's work.
class WinCardXShareWindowController : public QObject {
    Q_OBJECT
public:
    using PresentWindow = std::function<void(QWidget* window)>;

    using Environment = WinCardXShareEnvironment;

    static constexpr int windowWidth = 540;
    static constexpr int minimumHeight = 480;

    // `present` brings a window on screen; none: centred on its screen, raised
    // and activated.
    explicit WinCardXShareWindowController(PresentWindow present = {}, Environment environment = {},
                                           QObject* parent = nullptr);
    ~WinCardXShareWindowController() override;

    void show(const WinCardSpec& card, const WinCardBrand& brand, const std::optional<CardCopyOpenService>& service,
              bool showAmount, const std::optional<QByteArray>& image = std::nullopt,
              const std::optional<CardShareKind>& kind = std::nullopt);

    QWidget* window() const { return window_; }
    WinCardXShareView* view() const;
    const std::shared_ptr<WinCardXShareLifetime>& lifetime() const { return lifetime_; }
    const std::optional<WinCardXShareSnapshot>& snapshot() const { return snapshot_; }

    // The window is closing: its lifetime ends and the controller forgets it.
    // Any other object is ignored.
    void windowWillClose(QObject* closing);

    static void presentCentred(QWidget* window);

protected:
    // 540 wide, at least 480 high, and as high as the view needs.
    static void fit(QWidget* window, WinCardXShareView* view);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    PresentWindow present_;
    Environment environment_;
    QPointer<QWidget> window_;
    std::shared_ptr<WinCardXShareLifetime> lifetime_;
    std::optional<WinCardXShareSnapshot> snapshot_;
};
