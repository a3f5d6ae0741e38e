/*
 * Shows a logo thumbnail with Choose and Remove, an error line, a small-source note, widgets added
 * through addMiddle, and a card preview, all fed by callbacks in WinCardBrandSource and by the
 * sample-card callback. refresh reads the sample card, brand, logo and small-source flag, and
 * rebuilds the preview only when the card or brand changed. scheduleRefresh delays refresh through
 * the Sleeper, so quick edits in a row end in one refresh. Hiding cancels the pending refresh and
 * drops the images, and showing allows refresh again. The logo chooser keeps a generation counter,
 * so answers from a panel that was cancelled are ignored.
 */
#include "settingswindow/WinCardBrandBlock.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/Sleeper.h"
#include "platform/Dialogs.h"
#include "platform/TextStyles.h"
#include "settingswindow/SectionKit.h"

using TextStyles::Style;

namespace {

// The thumbnail's side in logical pixels.
constexpr int kThumbnailSide = 40;
constexpr int kPreviewMaxWidth = 500;

} // namespace

WinCardBrandBlock::WinCardBrandBlock(WinCardBrandSource source, SampleCard sampleCard, Texts texts,
                                     Sleeper* sleeper, QWidget* parent)
    : QWidget(parent), source_(std::move(source)), sampleCard_(std::move(sampleCard)),
      sleeper_(sleeper ? sleeper : &Sleeper::system()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto* logoRow = new QHBoxLayout;
    logoRow->setSpacing(10);
    thumbnailView_ = new QLabel;
    thumbnailView_->setTextFormat(Qt::PlainText);
    thumbnailView_->setObjectName(QStringLiteral("logoThumbnail"));
    thumbnailView_->setFixedSize(kThumbnailSide, kThumbnailSide);
    thumbnailView_->setAlignment(Qt::AlignCenter);
    thumbnailView_->setAccessibleName(texts.logoLabel);
    logoRow->addWidget(thumbnailView_, 0, Qt::AlignVCenter);
    noLogo_ = SectionKit::oneLine(QStringLiteral("No logo"), Style::body, true);
    noLogo_->setObjectName(QStringLiteral("noLogo"));
    logoRow->addWidget(noLogo_, 0, Qt::AlignVCenter);
    chooseButton_ = new QPushButton(texts.choose);
    chooseButton_->setObjectName(QStringLiteral("chooseLogo"));
    connect(chooseButton_, &QPushButton::clicked, this, &WinCardBrandBlock::chooseLogo);
    logoRow->addWidget(chooseButton_, 0, Qt::AlignVCenter);
    removeButton_ = new QPushButton(texts.remove);
    removeButton_->setObjectName(QStringLiteral("removeLogo"));
    connect(removeButton_, &QPushButton::clicked, this, &WinCardBrandBlock::removeLogo);
    logoRow->addWidget(removeButton_, 0, Qt::AlignVCenter);
    logoRow->addStretch(1);
    layout->addLayout(logoRow);

    errorLine_ = SectionKit::problemLine();
    errorLine_->setObjectName(QStringLiteral("logoError"));
    errorLine_->setParent(this);
    errorLine_->hide();
    smallSourceNote_ = TextStyles::label(texts.smallSource, Style::caption, true);
    smallSourceNote_->setObjectName(QStringLiteral("smallSource"));
    smallSourceNote_->setParent(this);
    smallSourceNote_->hide();

    middle_ = new QVBoxLayout;
    middle_->setContentsMargins(0, 0, 0, 0);
    middle_->setSpacing(8);
    layout->addLayout(middle_);

    previewView_ = new CardPreviewView;
    previewView_->setOutlined(true);
    previewView_->setMaximumWidth(kPreviewMaxWidth);
    previewView_->setObjectName(QStringLiteral("winCardPreview"));
    previewView_->setAccessibleName(texts.previewLabel);
    previewView_->hide();
    layout->addWidget(previewView_);

    // Nothing is loaded yet, so this shows "No logo" and hides the preview until the first
    // refresh.
    showImages();
}

WinCardBrandBlock::~WinCardBrandBlock() {
    // Cancels the pending refresh and any open panel, so neither answers into a deleted block.
    cancelPendingWork();
}

void WinCardBrandBlock::addMiddle(QWidget* item) {
    middle_->addWidget(item);
}

QFileDialog* WinCardBrandBlock::logoPanel() const {
    return logoPanel_.data();
}

void WinCardBrandBlock::refresh() {
    // While the block is hidden, refresh does nothing; showEvent lifts this.
    if (dropped_) return;
    const std::optional<WinCardSpec> card = sampleCard_ ? sampleCard_() : std::nullopt;
    // Without a sample card, everything stays as it was, the thumbnail included.
    if (!card) return;
    const std::optional<WinCardBrand> brand = source_.brand ? source_.brand() : std::nullopt;
    auto key = std::make_pair(*card, brand);
    // The preview is kept while the card and brand pair is unchanged, so a second refresh with the
    // same pair reuses the image.
    if (!preview_ || previewed_ != key) {
        preview_ = source_.previewImage ? source_.previewImage(*card, brand) : std::nullopt;
        // The pair is remembered only when an image came back, so a preview that failed is tried
        // again on the next refresh.
        previewed_ = preview_ ? std::optional(std::move(key)) : std::nullopt;
    }
    // The logo and the small-source flag are read afresh on every refresh, unlike the preview.
    thumbnail_ = source_.logoImage ? source_.logoImage() : std::nullopt;
    smallSource_ = source_.sourceIsSmall && source_.sourceIsSmall();
    showImages();
}

void WinCardBrandBlock::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only allows refresh again; the images stay empty until the next refresh call.
    dropped_ = false;
}

void WinCardBrandBlock::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    cancelRefresh();
    dropped_ = true;
    // With the cached pair cleared, the first refresh after showing again rebuilds the preview.
    preview_.reset();
    previewed_.reset();
    thumbnail_.reset();
    // What is on screen keeps its place (the window's size is set before it shows).
    previewView_->dropImage();
    thumbnailView_->clear();
}

void WinCardBrandBlock::scheduleRefresh() {
    // Each call cancels the earlier wait, so the delay starts over and only the last call
    // refreshes.
    if (previewTask_) previewTask_->cancel();
    const CancelToken token;
    previewTask_ = token;
    delayedRefresh(QPointer<WinCardBrandBlock>(this), sleeper_, token);
}

QCoro::Task<> WinCardBrandBlock::delayedRefresh(QPointer<WinCardBrandBlock> self, Sleeper* sleeper,
                                                CancelToken token) {
    co_await sleeper->sleep(kTypingDelay, token);
    // Both are checked because the wait can end in a cancel, or the block can be deleted while it
    // sleeps.
    if (token.isCancelled() || !self) co_return;
    // The task is cleared only if it is still this token; a newer one stays.
    if (self->previewTask_ == token) self->previewTask_.reset();
    self->refresh();
}

void WinCardBrandBlock::cancelRefresh() {
    if (!previewTask_) return;
    previewTask_->cancel();
    previewTask_.reset();
}

void WinCardBrandBlock::cancelPendingWork() {
    cancelRefresh();
    // Raising the generation makes callbacks from the panel that is still open see a different
    // number and do nothing.
    ++chooserGeneration_;
    if (QFileDialog* panel = logoPanel_.data()) {
        logoPanel_.clear();
        // Closing deletes it (it is made to); its answer now belongs to no choice.
        panel->reject();
    }
    chooseButton_->setEnabled(true);
}

void WinCardBrandBlock::chooseLogo() {
    // One panel at a time; the button is also disabled while one is open.
    if (logoPanel_) return;
    QFileDialog* panel =
        Dialogs::openPanel(window(), QStringLiteral("Images (*.png *.PNG *.jpg *.JPG *.jpeg *.JPEG *.svg *.SVG)"));
    const quint64 generation = ++chooserGeneration_;
    logoPanel_ = panel;
    chooseButton_->setEnabled(false);

    const QPointer<WinCardBrandBlock> self(this);
    // True only while the block exists and no later choice or cancel has raised the generation.
    const auto current = [self, generation] { return self && self->chooserGeneration_ == generation; };
    Dialogs::choose(
        panel,
        [self, current] {
            if (!current()) return;
            // Clears the panel and turns the button back on, so another choice can start.
            self->logoPanel_.clear();
            self->chooseButton_->setEnabled(true);
        },
        [self, current](const QString& path) {
            if (!current()) return;
            // Shows the import's error, if any; without importLogo the error is cleared.
            self->setError(self->source_.importLogo ? self->source_.importLogo(path) : std::nullopt);
            self->refresh();
        });
}

void WinCardBrandBlock::removeLogo() {
    if (source_.removeLogo) source_.removeLogo();
    setError(std::nullopt);
    refresh();
}

void WinCardBrandBlock::setError(std::optional<QString> error) {
    error_ = std::move(error);
    // With no error, the line is empty and hidden.
    errorLine_->setText(error_.value_or(QString()));
    errorLine_->setVisible(error_.has_value());
}

void WinCardBrandBlock::showImages() {
    if (thumbnail_ && !thumbnail_->isNull()) {
        const qreal ratio = devicePixelRatioF();
        // Scaled in physical pixels and tagged with the ratio: at ratio 2, the 40-pixel side
        // becomes an 80-pixel image drawn at 40 logical pixels.
        QImage fitted = thumbnail_->scaled(QSize(kThumbnailSide, kThumbnailSide) * ratio, Qt::KeepAspectRatio,
                                           Qt::SmoothTransformation);
        fitted.setDevicePixelRatio(ratio);
        thumbnailView_->setPixmap(QPixmap::fromImage(fitted));
        thumbnailView_->show();
        noLogo_->hide();
    } else {
        thumbnailView_->clear();
        thumbnailView_->hide();
        noLogo_->show();
    }
    // The hasLogo callback decides when it is given; otherwise Remove shows whenever a thumbnail
    // was loaded.
    const bool removable = source_.hasLogo ? source_.hasLogo() : thumbnail_.has_value();
    SectionKit::setShown(removeButton_, removable, chooseButton_);
    smallSourceNote_->setVisible(smallSource_);
    // With no preview, an empty image is set and the view is hidden.
    previewView_->setImage(preview_.value_or(QImage()));
    previewView_->setVisible(preview_.has_value());
}
