#pragma once

#include <functional>
#include <optional>
#include <tuple>

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "base/CancelToken.h"
#include "revenue/RevenueSnapshot.h"
#include "revenuewindow/RevenueCardSharer.h"
#include "revenuewindow/RevenueFigures.h"
#include "wincards/CardPreviewView.h"

class BusinessDirectory;
class QCheckBox;
class QComboBox;
class QDialog;
class QFileDialog;
class QLabel;
class QMenu;
class QPushButton;
class RevenueFeed;
class Settings;
class Sleeper;

// The Revenue window's share section, below the figures: the revenue card of
// the chosen metric for the window's scope, its preview, and the Share menu
// that offers it to the share picker, copies it, saves it or opens a draft
// post in a sheet. It also refreshes subscription data once per metric and
// scope when only stale data blocks an MRR or ARR card. Main thread only.
class RevenueShareSection : public QWidget {
    Q_OBJECT
public:
    struct Context {
        RevenueFeed& store;
        BusinessDirectory& businesses;
        Settings& settings;
        // The view's scope and its "Unassigned sources only" switch.
        std::function<RevenueFigures::Scope()> scope;
        std::function<bool()> showUnassigned;
    };

    RevenueShareSection(Context context, RevenueShareOptions options, QWidget* parent = nullptr);
    ~RevenueShareSection() override;

    // Derived from the scope, the metric, the currency and the settings on every call.
    std::optional<WinCardBrand> brand() const;
    std::optional<CurrencyAmounts> selectedTotals() const;
    QStringList currencies() const;
    std::optional<WinCardSpec> card() const;

    void share(const RevenueShareAction& action);
    void copy(const WinCardSpec& card, const std::optional<WinCardBrand>& brand);
    void save(const WinCardSpec& card, const std::optional<WinCardBrand>& brand);
    void refreshForShareIfNeeded();

    // Brings the controls, captions and preview in line with the state.
    void redraw();
    // The selected business changed (not for the initial value).
    void scopeChanged();
    void clearNotice();
    // Some setting was written: redraws when one the card reads changed.
    void settingsChanged();

    RevenueShareMetric shareMetric() const { return metric_; }
    const QString& currency() const { return currency_; }
    const std::optional<QString>& notice() const { return notice_; }
    const std::optional<RevenueXDraft>& pendingPost() const { return pendingPost_; }
    bool shareRefreshAttempted() const { return shareRefreshAttempted_; }
    RevenueCardSharer& sharer() const { return *sharer_; }

    QComboBox* metricPicker() const { return metricPicker_; }
    QComboBox* currencyPicker() const { return currencyPicker_; }
    QCheckBox* amountSwitch() const { return amountSwitch_; }
    CardPreviewView* preview() const { return preview_; }
    QPushButton* shareButton() const { return shareButton_; }
    QMenu* shareMenu() const { return shareMenu_; }
    QLabel* blockedCaption() const { return blocked_; }
    QLabel* noticeLabel() const { return noticeLabel_; }
    // The post sheet while one is shown.
    QDialog* sheet() const;
    QFileDialog* saveDialog() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setMetric(RevenueShareMetric metric);
    void setNotice(std::optional<QString> text);
    void showSheet(RevenueXDraft draft);
    void sheetClosed(QObject* sheet);
    static QCoro::Task<> shareRefresh(QPointer<RevenueShareSection> self, RevenueFeed* store, Sleeper* sleeper,
                                      CancelToken watchdog);
    static QCoro::Task<> watchdog(RevenueFeed* store, Sleeper* sleeper, CancelToken token);

    Context context_;
    RevenueShareOptions options_;
    RevenueShareMetric metric_ = RevenueShareMetric::allTime;
    QString currency_ = QStringLiteral("USD");
    std::optional<QString> notice_;
    std::optional<RevenueXDraft> pendingPost_;
    bool shareRefreshAttempted_ = false;
    RevenueCardSharer* sharer_ = nullptr;
    std::optional<CancelToken> watchdog_;
    // The settings the card was last drawn with: amounts, product name, logo stamp.
    std::tuple<bool, QString, QString> settingsSeen_;
    // What the preview shows, so an equal card is not drawn again.
    std::optional<std::pair<WinCardSpec, std::optional<WinCardBrand>>> previewed_;
    // Hidden since it was last shown: the preview holds no picture.
    bool imageDropped_ = false;
    // The card and currency the notice speaks of: once either differs, the notice goes.
    std::optional<std::pair<WinCardSpec, std::optional<WinCardBrand>>> noticeFor_;
    QString noticeCurrency_;

    QComboBox* metricPicker_ = nullptr;
    QWidget* currencyBox_ = nullptr;
    QComboBox* currencyPicker_ = nullptr;
    QCheckBox* amountSwitch_ = nullptr;
    CardPreviewView* preview_ = nullptr;
    QPushButton* shareButton_ = nullptr;
    QMenu* shareMenu_ = nullptr;
    QLabel* blocked_ = nullptr;
    QLabel* noticeLabel_ = nullptr;
    QPointer<QDialog> sheet_;
    // The shown sheet as an object: only compared, never used, so a sheet in
    // its destructor can be recognised without treating it as a dialog.
    const QObject* sheetObject_ = nullptr;
    QPointer<QWidget> saveDialog_;
};
