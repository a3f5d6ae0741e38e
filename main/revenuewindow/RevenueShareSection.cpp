/*
 * Builds the share section's widgets and keeps them in step with the window's scope, the chosen
 * metric and currency and the card settings; redraw recomputes the card, captions and preview from
 * those every time it runs. Picking a recurring metric or changing scope may start one store
 * refresh, guarded by a watchdog coroutine that cancels it if it runs too long. The Share menu
 * sends each action through share(), which rebuilds the card and hands it to the deferred system
 * picker, the clipboard, a save dialog or a modal post sheet. A notice remembers the card, brand
 * and currency it was set for, and redraw drops it once any of them differs. Hiding drops the
 * preview picture, and the next show draws it again.
 */
#include "revenuewindow/RevenueShareSection.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "base/ShownText.h"
#include "base/Sleeper.h"
#include "businessdirectory/BusinessDirectory.h"
#include "usage/FunnelPing.h"
#include "platform/DesktopOpen.h"
#include "platform/Dialogs.h"
#include "platform/Pickers.h"
#include "revenuewindow/RevenueFeed.h"
#include "revenuewindow/RevenueFigureBlocks.h"
#include "settings/Settings.h"
#include "share/RevenueShareLinks.h"
#include "share/WinCardUpload.h"
#include "wincards/CardImageExport.h"
#include "wincards/CardShareMenu.h"
#include "wincards/RevenueDisplay.h"
#include "wincards/WinCardBrandStorage.h"
#include "wincards/WinCardRenderer.h"

using RevenueFigureBlocks::label;
using RevenueFigureBlocks::Style;

namespace {

// Fixed widths keep the pickers from resizing as their items change.
constexpr int kMetricWidth = 220;
constexpr int kCurrencyWidth = 160;

const QString kSaveName = QStringLiteral("Bonk Bell Revenue.png");

// The application's defaults for what the caller left empty.
RevenueShareOptions completed(RevenueShareOptions options, Defaults& defaults) {
    // Only hooks the caller left unset are filled in, so tests can pass their own. The countShare
    // default keeps a pointer to `defaults`, which must outlive the options.
    if (!options.prepareX)
        options.prepareX = [](WinCardSpec card, CancelToken token) {
            return RevenueShareLinks::prepare(card, {}, token);
        };
    if (!options.prepareImageX)
        options.prepareImageX = [](QByteArray png, CancelToken token) {
            return WinCardUpload::prepare(png, {}, std::nullopt, token);
        };
    if (!options.openX) options.openX = &DesktopOpen::open;
    if (!options.uploadCard)
        options.uploadCard = [](QByteArray png, CancelToken token) {
            return WinCardUpload::preparePage(png, {}, std::nullopt, token);
        };
    if (!options.previewImage) options.previewImage = &WinCardBrandStorage::previewImage;
    if (!options.countShare) {
        Defaults* store = &defaults;
        options.countShare = [store](const QString& card, const QString& network) {
            FunnelPing::noteShare(card, network, *store);
        };
    }
    if (!options.sleeper) options.sleeper = &Sleeper::system();
    return options;
}

} // namespace

// options_ is built from context_.settings, which works only because context_ is declared before
// options_ and so is initialised first.
RevenueShareSection::RevenueShareSection(Context context, RevenueShareOptions options, QWidget* parent)
    : QWidget(parent), context_(std::move(context)),
      options_(completed(std::move(options), context_.settings.defaults())) {
    setObjectName(QStringLiteral("shareSection"));
    // A hand-off the desktop refuses is told in the notice line under the Share button.
    CardShareSessionParts pickerParts = options_.pickerParts;
    // The default tell holds a QPointer, so a sentence arriving after the section is destroyed is
    // dropped.
    if (!pickerParts.tell) {
        const QPointer<RevenueShareSection> self(this);
        pickerParts.tell = [self](const QString& sentence) {
            if (self) self->setNotice(sentence);
        };
    }
    // The sharer is a child of this section and is deleted with it.
    sharer_ = new RevenueCardSharer(std::move(pickerParts), options_.countShare, this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 8, 0);
    layout->setSpacing(10);
    layout->addWidget(label(QStringLiteral("Share a revenue card"), Style::headline));

    auto* pickers = new QHBoxLayout;
    pickers->addStretch(1);
    pickers->addWidget(label(QStringLiteral("Metric"), Style::body));
    metricPicker_ = new QComboBox;
    metricPicker_->setObjectName(QStringLiteral("shareMetric"));
    metricPicker_->setFixedWidth(kMetricWidth);
    Pickers::takeWheelOnlyWithFocus(metricPicker_);
    // Each item carries the metric's raw value; the handler maps it back, and an unknown value
    // changes nothing.
    for (RevenueShareMetric m : RevenueShareMetric::allCases()) metricPicker_->addItem(m.title(), m.rawValue());
    // activated fires only on user choice, so redraw's own setCurrentIndex does not come back
    // here.
    connect(metricPicker_, &QComboBox::activated, this, [this](int index) {
        if (const auto m = RevenueShareMetric::fromRaw(metricPicker_->itemData(index).toString())) setMetric(*m);
    });
    pickers->addWidget(metricPicker_);
    currencyBox_ = new QWidget;
    auto* currencyLine = new QHBoxLayout(currencyBox_);
    currencyLine->setContentsMargins(12, 0, 0, 0);
    currencyLine->addWidget(label(QStringLiteral("Currency"), Style::body));
    currencyPicker_ = new QComboBox;
    currencyPicker_->setObjectName(QStringLiteral("shareCurrency"));
    currencyPicker_->setFixedWidth(kCurrencyWidth);
    Pickers::takeWheelOnlyWithFocus(currencyPicker_);
    // The chosen code is stored even if a later scope no longer offers it; redraw then shows no
    // selection.
    connect(currencyPicker_, &QComboBox::activated, this, [this](int index) {
        currency_ = currencyPicker_->itemData(index).toString();
        redraw();
    });
    currencyLine->addWidget(currencyPicker_);
    pickers->addWidget(currencyBox_);
    pickers->addStretch(1);
    layout->addLayout(pickers);

    amountSwitch_ = new QCheckBox(QStringLiteral("Show amount on shared cards"));
    amountSwitch_->setObjectName(QStringLiteral("showWinAmounts"));
    // toggled also fires on programmatic changes; the equality check keeps a redraw from writing
    // the setting again and redrawing once more.
    connect(amountSwitch_, &QCheckBox::toggled, this, [this](bool on) {
        if (on == context_.settings.showWinAmounts()) return;
        context_.settings.setShowWinAmounts(on);
        redraw();
    });
    layout->addWidget(amountSwitch_);
    layout->addWidget(label(QStringLiteral("No customer names. Amounts stay hidden until you turn this on."),
                            Style::caption, true));

    preview_ = new CardPreviewView;
    preview_->setAccessibleName(QStringLiteral("Revenue share card preview"));
    preview_->setObjectName(QStringLiteral("sharePreview"));
    layout->addWidget(preview_);

    shareButton_ = new QPushButton(QStringLiteral("Share"));
    shareButton_->setObjectName(QStringLiteral("share"));
    shareMenu_ = new QMenu(shareButton_);
    const QPointer<RevenueShareSection> self(this);
    // Each menu action captures a QPointer, so an action fired after the section is gone does
    // nothing.
    const auto act = [self](RevenueShareAction::Case c) {
        return [self, c] {
            if (self) self->share(RevenueShareAction::of(c));
        };
    };
    CardShareMenuActions actions;
    actions.share = act(RevenueShareAction::Case::systemPicker);
    actions.copy = act(RevenueShareAction::Case::copy);
    actions.save = act(RevenueShareAction::Case::save);
    actions.postX = act(RevenueShareAction::Case::x);
    // Named services become network actions carrying the service; the plain X entry does not carry
    // one.
    actions.postTo = [self](CardCopyOpenService service) {
        if (self) self->share(RevenueShareAction::network(service));
    };
    actions.postEllipsis = true;
    CardShareMenu::fill(shareMenu_, actions);
    // The menu pops up below the button without a loop of its own, as the note's does.
    connect(shareButton_, &QPushButton::clicked, this, [this] {
        shareMenu_->popup(shareButton_->mapToGlobal(QPoint(0, shareButton_->height())));
    });
    sharer_->anchor = shareButton_; // the picker opens where the menu did
    auto* shareLine = new QHBoxLayout;
    shareLine->addWidget(shareButton_);
    shareLine->addStretch(1);
    layout->addLayout(shareLine);

    // Both captions start empty; the redraw below gives them their text and visibility.
    blocked_ = label(QString(), Style::caption, true);
    blocked_->setObjectName(QStringLiteral("shareBlocked"));
    layout->addWidget(blocked_);
    noticeLabel_ = label(QString(), Style::caption);
    noticeLabel_->setObjectName(QStringLiteral("shareNotice"));
    layout->addWidget(noticeLabel_);
    // The first redraw fills the currency picker, selects the metric and draws the first preview.
    redraw();
}

// The sheet is parented to the window, not to this section, so it is deleted here rather than left
// behind with nothing to clear pendingPost_.
RevenueShareSection::~RevenueShareSection() {
    // The store's refresh may go on; the watchdog only guards it for this view.
    if (watchdog_) watchdog_->cancel();
    if (sheet_) delete sheet_.data();
}

std::optional<WinCardBrand> RevenueShareSection::brand() const {
    // Unassigned sources get no brand; a selected business gives its own brand; otherwise the
    // application's brand, if a hook was given.
    if (context_.showUnassigned()) return std::nullopt;
    if (const std::optional<QUuid> id = context_.businesses.selectedBusinessID())
        return context_.businesses.brand(*id);
    return options_.appBrand ? options_.appBrand() : std::nullopt;
}

std::optional<CurrencyAmounts> RevenueShareSection::selectedTotals() const {
    const RevenueFigures::Scope scope = context_.scope();
    const BusinessProfile* business = context_.businesses.selectedBusiness();
    // Whether a business is selected, and its zero-revenue currency, are passed on so totals can
    // differ between a business and all sources.
    return RevenueDisplay::shareTotals(metric_, scope.history, scope.recurring, business != nullptr,
                                       business ? business->zeroRevenueCurrency : std::nullopt);
}

QStringList RevenueShareSection::currencies() const {
    // The all-time totals are passed even for other metrics, so the currency list may draw on
    // them.
    return RevenueDisplay::shareCurrencies(metric_, selectedTotals(),
                                           context_.scope().history.knownTotals(RevenuePeriod::allTime));
}

std::optional<WinCardSpec> RevenueShareSection::card() const {
    const RevenueFigures::Scope scope = context_.scope();
    const BusinessProfile* business = context_.businesses.selectedBusiness();
    return RevenueDisplay::shareCard(metric_, scope.history, scope.recurring, business != nullptr,
                                     business ? business->zeroRevenueCurrency : std::nullopt,
                                     context_.showUnassigned(), currency_, context_.settings.showWinAmounts());
}

QDialog* RevenueShareSection::sheet() const { return sheet_.data(); }

// saveDialog_ is kept as a QWidget QPointer and cast back, so it reads null once the dialog is
// destroyed.
QFileDialog* RevenueShareSection::saveDialog() const { return qobject_cast<QFileDialog*>(saveDialog_.data()); }

void RevenueShareSection::redraw() {
    const Settings& s = context_.settings;
    // Recorded first so settingsChanged can tell whether anything the card reads has changed since
    // this redraw.
    settingsSeen_ = std::make_tuple(s.showWinAmounts(), s.winCardProductName(), s.winCardLogoStamp());
    const RevenueFigures::Scope scope = context_.scope();
    const bool unassigned = context_.showUnassigned();
    {
        const QSignalBlocker block(metricPicker_);
        metricPicker_->setCurrentIndex(metricPicker_->findData(metric_.rawValue()));
    }
    const QStringList codes = currencies();
    {
        const QSignalBlocker block(currencyPicker_);
        QList<std::pair<QString, QVariant>> items;
        for (const QString& code : codes) items.append({code, code});
        Pickers::setItems(currencyPicker_, items);
        // A currency that is not offered keeps its value; the picker then shows none.
        currencyPicker_->setCurrentIndex(codes.indexOf(currency_));
    }
    // A single currency needs no choice, so the picker appears only for two or more codes.
    currencyBox_->setVisible(codes.size() >= 2);
    {
        const QSignalBlocker block(amountSwitch_);
        amountSwitch_->setChecked(context_.settings.showWinAmounts());
    }

    const std::optional<WinCardSpec> shared = card();
    const std::optional<WinCardBrand> shownBrand = brand();
    // "Image copied." under another metric, amount setting or currency would speak of a card not shown.
    if (notice_ && (!shared || noticeFor_ != std::make_pair(*shared, shownBrand) || noticeCurrency_ != currency_))
        notice_.reset();
    // A closed window draws no card: showing it again draws the one it needs then.
    if (!imageDropped_) {
        std::optional<QImage> image;
        if (shared) {
            const auto key = std::make_pair(*shared, shownBrand);
            // An equal card and brand reuses the picture already shown; a null picture, as after
            // hiding, forces a new render.
            if (previewed_ == key && !preview_->image().isNull())
                image = preview_->image();
            else
                image = options_.previewImage(*shared, shownBrand);
            // Only a produced picture is remembered, so a failed preview is tried again on the
            // next redraw.
            previewed_ = image ? std::optional(key) : std::nullopt;
        } else {
            previewed_.reset();
        }
        preview_->setImage(image.value_or(QImage()));
        preview_->setVisible(image.has_value());
    }

    // share() also refuses during a refresh; disabling the button here shows it.
    shareButton_->setEnabled(shared && !context_.store.isRefreshing());

    std::optional<QString> why;
    // The unassigned message wins; a recurring metric without a card gets the store's reason;
    // otherwise the generic line appears only when the scope has sources, so an empty scope shows
    // no caption.
    if (unassigned) {
        why = QStringLiteral("Choose All businesses or an assigned business to share a revenue card.");
    } else if (!shared && metric_.recurring()) {
        why = RevenueDisplay::recurringShareBlockedText(scope.recurring);
    }
    if (!why && !unassigned && !shared && !scope.history.sources.isEmpty())
        why = QStringLiteral("Sharing needs complete totals and an authoritative currency for this scope and metric.");
    blocked_->setText(ShownText::cut(why.value_or(QString())));
    blocked_->setVisible(why.has_value());
    noticeLabel_->setText(ShownText::cut(notice_.value_or(QString())));
    noticeLabel_->setVisible(notice_.has_value());
}

void RevenueShareSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Redraws only after a hide dropped the picture; a show with the picture still held changes
    // nothing.
    if (!imageDropped_) return;
    imageDropped_ = false;
    redraw();
}

void RevenueShareSection::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The card's picture (1200 by 675) is not kept for a window nobody sees;
    // the preview keeps its place, so the window's layout does not change.
    imageDropped_ = true;
    // Clearing previewed_ keeps the next redraw from treating the dropped picture as current.
    previewed_.reset();
    preview_->dropImage();
}

void RevenueShareSection::setMetric(RevenueShareMetric metric) {
    if (metric == metric_) return;
    metric_ = metric;
    // Each new metric may try one refresh of its own.
    shareRefreshAttempted_ = false;
    refreshForShareIfNeeded();
    redraw();
}

void RevenueShareSection::scopeChanged() {
    // The notice speaks of the old scope, so it goes whatever the new card is.
    notice_.reset();
    shareRefreshAttempted_ = false;
    refreshForShareIfNeeded();
    redraw();
}

// Clears the label directly without a redraw; the next redraw keeps it hidden since notice_ is
// empty.
void RevenueShareSection::clearNotice() {
    notice_.reset();
    noticeLabel_->clear();
    noticeLabel_->hide();
}

void RevenueShareSection::settingsChanged() {
    const Settings& s = context_.settings;
    const auto seen = std::make_tuple(s.showWinAmounts(), s.winCardProductName(), s.winCardLogoStamp());
    // Example: only a setting outside amounts, product name and logo stamp was written, so the
    // tuple is equal and nothing redraws.
    if (seen == settingsSeen_) return;
    redraw();
}

void RevenueShareSection::setNotice(std::optional<QString> text) {
    notice_ = std::move(text);
    const std::optional<WinCardSpec> shared = card();
    // With no card the notice has nothing to point to, and the next redraw drops it.
    noticeFor_ = shared ? std::optional(std::make_pair(*shared, brand())) : std::nullopt;
    noticeCurrency_ = currency_;
    redraw();
}

void RevenueShareSection::share(const RevenueShareAction& action) {
    // During a refresh the card may be about to change, so nothing is shared.
    if (context_.store.isRefreshing()) return;
    const std::optional<WinCardSpec> shared = card();
    if (!shared) return;
    const std::optional<WinCardBrand> shownBrand = brand();
    // Metric, brand and amount setting are taken now, so a deferred picker shares what the menu
    // showed.
    const RevenueShareMetric metric = metric_;
    const bool showAmounts = context_.settings.showWinAmounts();
    switch (action.kind) {
    case RevenueShareAction::Case::systemPicker: {
        // After the menu has gone, so the picker is the only pop-up.
        const QPointer<RevenueCardSharer> sharer(sharer_);
        // The timer's context is the sharer, so it does not fire once the sharer is gone; the
        // QPointer checks again.
        QTimer::singleShot(0, sharer_, [sharer, card = *shared, metric, shownBrand, showAmounts] {
            if (sharer) sharer->offerPicker(card, metric, shownBrand, showAmounts);
        });
        return;
    }
    case RevenueShareAction::Case::copy:
        copy(*shared, shownBrand);
        return;
    case RevenueShareAction::Case::save:
        save(*shared, shownBrand);
        return;
    case RevenueShareAction::Case::x:
    case RevenueShareAction::Case::network: {
        RevenueXDraft draft;
        draft.card = *shared;
        draft.brand = shownBrand;
        draft.kind = CardShareKind::revenue(metric);
        // Only a network action with a service sets service and amount; the X action leaves them
        // unset, which makes showSheet use prepareImageX.
        if (action.kind == RevenueShareAction::Case::network && action.service) {
            draft.service = action.service;
            draft.showAmount = showAmounts;
        }
        showSheet(std::move(draft));
        return;
    }
    }
}

void RevenueShareSection::copy(const WinCardSpec& card, const std::optional<WinCardBrand>& brand) {
    // The PNG is rendered each time from the card and brand that share() captured.
    CardImageExport::copy(WinCardRenderer::png(card, brand));
    setNotice(QStringLiteral("Image copied."));
}

void RevenueShareSection::save(const WinCardSpec& card, const std::optional<WinCardBrand>& brand) {
    // The PNG is rendered before the dialog opens, so it holds the card shown when Save was
    // picked.
    const QByteArray png = WinCardRenderer::png(card, brand);
    QFileDialog* dialog = CardImageExport::savePanel(kSaveName);
    saveDialog_ = dialog;
    const QPointer<RevenueShareSection> self(this);
    // Cancelling the dialog does nothing: no notice is set.
    Dialogs::choose(dialog, [] {}, [self, png](const QString& path) {
        // The file is written even when the window has gone meanwhile.
        const std::optional<QString> error = CardImageExport::write(path, png);
        if (!self) return;
        self->setNotice(error ? QStringLiteral("Could not save the image: ") + *error
                              : QStringLiteral("Image saved."));
    });
}

// Runs only for a recurring metric, once per metric or scope, while no refresh is running and only
// when the recurring snapshot needs one.
void RevenueShareSection::refreshForShareIfNeeded() {
    if (!metric_.recurring()) return;
    if (shareRefreshAttempted_) return;
    if (context_.store.isRefreshing()) return;
    if (!RevenueDisplay::needsShareRefresh(context_.scope().recurring)) return;
    // Set before the refresh starts, so a failed refresh is not tried again until the metric or
    // scope changes.
    shareRefreshAttempted_ = true;
    // A watchdog left from an earlier refresh is cancelled so it cannot cancel this one.
    if (watchdog_) watchdog_->cancel();
    const CancelToken dog;
    watchdog_ = dog;
    // The returned task is not awaited; the coroutine gets a QPointer and the store pointer rather
    // than members, so it never touches a destroyed section.
    shareRefresh(QPointer<RevenueShareSection>(this), &context_.store, options_.sleeper, dog);
}

QCoro::Task<> RevenueShareSection::shareRefresh(QPointer<RevenueShareSection> self, RevenueFeed* store,
                                                Sleeper* sleeper, CancelToken dog) {
    // Started without awaiting, so it sleeps alongside the refresh.
    watchdog(store, sleeper, dog);
    // The refresh gets a token of its own, so cancelling the watchdog never cancels the refresh.
    co_await store->refresh(CancelToken());
    dog.cancel();
    // Clears watchdog_ only if it is still this refresh's token; a newer refresh keeps its own.
    if (self && self->watchdog_ == dog) self->watchdog_.reset();
}

QCoro::Task<> RevenueShareSection::watchdog(RevenueFeed* store, Sleeper* sleeper, CancelToken token) {
    co_await sleeper->sleep(30, token);
    // Cancelled: the refresh returned, or the view that started it is gone.
    if (token.isCancelled()) co_return;
    // The store is cancelled only if it is still refreshing when the sleep ends without being
    // cancelled.
    if (store->isRefreshing()) store->cancel();
}

void RevenueShareSection::showSheet(RevenueXDraft draft) {
    // sheet_ is cleared before the old sheet closes, so its destruction finds a newer sheet and
    // leaves the new draft's pendingPost_ alone.
    if (sheet_) {
        // A new draft replaces the one shown.
        QDialog* old = sheet_;
        sheet_.clear();
        old->close();
        old->deleteLater();
    }
    // The draft stays here until sheetClosed clears it when the sheet is destroyed.
    pendingPost_ = draft;

    WinCardXShareView::Setup setup;
    setup.card = draft.card;
    setup.brand = draft.brand;
    setup.service = draft.service;
    setup.kind = draft.kind;
    setup.prepare = options_.prepareX;
    setup.open = options_.openX;
    setup.countDefaults = &context_.settings.defaults();
    // Without a service the X image hook prepares the picture; with one, the card is uploaded
    // through composerDraft with copies of the draft's fields.
    if (!draft.service) {
        setup.prepareImage = options_.prepareImageX;
    } else {
        const auto upload = options_.uploadCard;
        const std::optional<QString> name = draft.brand ? draft.brand->name : std::nullopt;
        setup.prepareImage = [upload, service = *draft.service, card = draft.card, kind = draft.kind, name,
                              showAmount = draft.showAmount](QByteArray png, CancelToken token) {
            return WinCardXShareView::composerDraft(png, upload, service, card, kind, name, showAmount, token);
        };
    }

    // Window-modal on the window and deleted on close, which ends in sheetClosed.
    auto* sheet = new QDialog(window());
    sheet->setObjectName(QStringLiteral("shareSheet"));
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowTitle(QStringLiteral("Share your card \u2014 Bonk Bell"));
    auto* host = new QVBoxLayout(sheet);
    host->setContentsMargins(0, 0, 0, 0);
    // SetFixedSize makes the sheet take the view's size.
    host->setSizeConstraint(QLayout::SetFixedSize);
    auto* view = new WinCardXShareView(std::move(setup), sheet);
    host->addWidget(view);
    const QPointer<RevenueShareSection> self(this);
    // `destroyed` comes from inside ~QWidget, where the sheet is no QDialog any
    // more: it is handed on, and compared, as a plain QObject.
    connect(sheet, &QObject::destroyed, this, [self](QObject* gone) {
        if (self) self->sheetClosed(gone);
    });
    sheet_ = sheet;
    sheetObject_ = sheet;
    sheet->open();
}

void RevenueShareSection::sheetClosed(QObject* sheet) {
    // A destroyed earlier sheet is ignored while a newer one is shown; once sheet_ has already
    // gone null, any destroyed sheet clears the state.
    if (!sheet_.isNull() && sheetObject_ != sheet) return;
    sheet_.clear();
    pendingPost_.reset();
}
