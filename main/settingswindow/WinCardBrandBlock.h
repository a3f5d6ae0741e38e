#pragma once

#include <functional>
#include <optional>
#include <utility>

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "base/CancelToken.h"
#include "wincards/CardPreviewView.h"
#include "wincards/WinCardSpec.h"

class QFileDialog;
class QLabel;
class QPushButton;
class QVBoxLayout;
class Sleeper;

// The brand a card preview is drawn with and its logo's storage, as the owner
// of a WinCardBrandBlock reaches them: the application's own brand store, or
// the business directory for one business. Main thread only.
struct WinCardBrandSource {
    using PreviewMaker =
        std::function<std::optional<QImage>(const WinCardSpec&, const std::optional<WinCardBrand>&)>;

    // The brand the sample card is drawn with now.
    std::function<std::optional<WinCardBrand>()> brand;
    // The whole card (1200 x 675), or none when it cannot be drawn.
    PreviewMaker previewImage;
    // The stored logo as an image; none without one.
    std::function<std::optional<QImage>()> logoImage;
    // The stored logo was made from a source under 300 pixels on its longer side.
    std::function<bool()> sourceIsSmall;
    // Whether "Remove" is offered; without it, while a logo image is there.
    std::function<bool()> hasLogo;
    // Imports the chosen file; none on success, else the sentence to show.
    std::function<std::optional<QString>(const QString& path)> importLogo;
    std::function<void()> removeLogo;
};

// The logo row (thumbnail, choose and remove buttons) and the live preview of
// a sample win card below it, with room between the two for its owner's own
// lines. The preview is the card drawn at its full size, exactly as a real
// card, and shown scaled down; a card and brand equal to the ones shown are
// not drawn again. The logo chooser is Qt's own file dialog, window-modal
// and non-blocking. Used for the application's brand (the win-card section)
// and for a business's own brand. A hidden block keeps no pictures (the card
// alone is 3.2 MB): hiding drops them and holds off refreshes, and its owner's
// refresh when it shows again draws them anew.
class WinCardBrandBlock : public QWidget {
    Q_OBJECT
public:
    struct Texts {
        QString choose = QStringLiteral("Choose logo…");
        QString remove = QStringLiteral("Remove");
        QString logoLabel = QStringLiteral("Product logo");
        QString previewLabel = QStringLiteral("Win card preview");
        QString smallSource = QStringLiteral("Use a logo at least 300 px wide for a sharp card");
    };
    // The sample card to draw; none leaves the images shown as they are.
    using SampleCard = std::function<std::optional<WinCardSpec>()>;

    // How long typing waits before the card is drawn again.
    static constexpr double kTypingDelay = 0.15;

    // `sleeper` times the delayed refresh (the real clock when null).
    WinCardBrandBlock(WinCardBrandSource source, SampleCard sampleCard, Texts texts,
                      Sleeper* sleeper = nullptr, QWidget* parent = nullptr);
    ~WinCardBrandBlock() override;

    // Adds one of the owner's items between the logo row and the preview.
    void addMiddle(QWidget* item);
    // The failed import's sentence and the small-source note: the block shows
    // and hides them, the owner places them with addMiddle.
    QLabel* errorLine() const { return errorLine_; }
    QLabel* smallSourceNote() const { return smallSourceNote_; }

    // Draws the card and reads the thumbnail and the small-source flag now.
    void refresh();
    // The same, kTypingDelay after the last call; each call replaces the
    // refresh still waiting.
    void scheduleRefresh();
    // Drops the waiting refresh.
    void cancelRefresh();
    // Drops the waiting refresh and closes an open chooser, which then
    // imports nothing.
    void cancelPendingWork();

    void chooseLogo();
    void removeLogo();

    const std::optional<QImage>& preview() const { return preview_; }
    const std::optional<QImage>& thumbnail() const { return thumbnail_; }
    bool smallSource() const { return smallSource_; }
    const std::optional<QString>& error() const { return error_; }
    bool refreshPending() const { return previewTask_.has_value() && !previewTask_->isCancelled(); }
    // The open chooser while one is on screen.
    QFileDialog* logoPanel() const;

    QLabel* thumbnailView() const { return thumbnailView_; }
    QLabel* noLogoLabel() const { return noLogo_; }
    QPushButton* chooseButton() const { return chooseButton_; }
    QPushButton* removeButton() const { return removeButton_; }
    CardPreviewView* previewView() const { return previewView_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setError(std::optional<QString> error);
    void showImages();
    static QCoro::Task<> delayedRefresh(QPointer<WinCardBrandBlock> self, Sleeper* sleeper,
                                        CancelToken token);

    WinCardBrandSource source_;
    SampleCard sampleCard_;
    Sleeper* sleeper_;

    std::optional<QImage> preview_;
    std::optional<QImage> thumbnail_;
    bool smallSource_ = false;
    // Hidden after having been shown: the pictures are dropped until it shows.
    bool dropped_ = false;
    std::optional<QString> error_;
    std::optional<CancelToken> previewTask_;
    QPointer<QFileDialog> logoPanel_;
    // Changes with every choice and every cancel: a chooser's answer for an
    // older one is ignored.
    quint64 chooserGeneration_ = 0;
    // What the preview shows, so an equal card is not drawn again.
    std::optional<std::pair<WinCardSpec, std::optional<WinCardBrand>>> previewed_;

    QLabel* thumbnailView_ = nullptr;
    QLabel* noLogo_ = nullptr;
    QPushButton* chooseButton_ = nullptr;
    QPushButton* removeButton_ = nullptr;
    QLabel* errorLine_ = nullptr;
    QLabel* smallSourceNote_ = nullptr;
    QVBoxLayout* middle_ = nullptr;
    CardPreviewView* previewView_ = nullptr;
};
