#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "base/CancelToken.h"
#include "share/RevenueShareLinks.h"
#include "share/WinCardXShareLifetime.h"
#include "wincards/CardCopyOpen.h"
#include "wincards/CardShareCopy.h"
#include "wincards/WinCardSpec.h"

class Defaults;
class QLabel;
class QProgressBar;
class QPushButton;

// Where the user confirms a draft post for one card: the card, a plain
// statement of what will be published, and "Open <network> draft", which
// publishes the card, checks its public preview and opens the draft page.
// Nothing is uploaded before the button is pressed.
class WinCardXShareView : public QWidget {
    Q_OBJECT
public:
    using Prepare = std::function<QCoro::Task<QUrl>(WinCardSpec card, CancelToken token)>;
    using PrepareImage = std::function<QCoro::Task<QUrl>(QByteArray png, CancelToken token)>;

    struct Setup {
        WinCardSpec card;
        std::optional<WinCardBrand> brand;
        std::optional<CardCopyOpenService> service; // none: X
        std::optional<CardShareKind> kind;
        std::optional<QByteArray> image;
        // The address to open from the card's texts, without an upload.
        Prepare prepare;
        // The address to open from the card's PNG; none: the upload for X.
        PrepareImage prepareImage;
        // Opens an address; answers whether it opened.
        std::function<bool(const QUrl&)> open;
        // Closes the hosting window; none: the view closes its own window.
        std::function<void()> closeWindow;
        // The window's token; inactive, every action does nothing.
        std::shared_ptr<WinCardXShareLifetime> lifetime;
        // Where the usage-count switch is read; none: the standard store.
        Defaults* countDefaults = nullptr;
    };

    static constexpr int viewWidth = 540;

    explicit WinCardXShareView(Setup setup, QWidget* parent = nullptr);
    ~WinCardXShareView() override;

    // Publishes the card with `uploadPage` (which answers its public page) and
    // answers the composer network's draft address for that page.
    static QCoro::Task<QUrl> composerDraft(QByteArray png, PrepareImage uploadPage, CardCopyOpenService service,
                                           WinCardSpec card, std::optional<CardShareKind> kind,
                                           std::optional<QString> productName, bool showAmount, CancelToken token);

    // "X" or the composer network's name.
    static QString serviceName(const std::optional<CardCopyOpenService>& service);
    // True unless the card comes without image, brand and network: then a link
    // that needs no upload is prepared.
    bool uploads() const;
    QString statement() const;
    const std::optional<QString>& status() const { return status_; }
    const RevenueXHandoff& handoff() const { return handoff_; }
    QPushButton* openButton() const { return openButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }

public Q_SLOTS:
    void cancel();
    void openDraft();

Q_SIGNALS:
    // The status line came, went or changed: the view may need another height.
    void contentChanged();

protected:
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QCoro::Task<> handOff(QPointer<WinCardXShareView> self, CancelToken token);
    bool inactive() const { return setup_.lifetime && !setup_.lifetime->isActive(); }
    void failed(const std::exception_ptr& error, const CancelToken& token);
    void dismiss();
    void refresh();

    Setup setup_;
    std::optional<CancelToken> task_;
    RevenueXHandoff handoff_;
    std::optional<QString> status_;
    QLabel* statusLabel_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* openButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
};
