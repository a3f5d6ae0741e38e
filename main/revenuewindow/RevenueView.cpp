/*
 * Builds the Revenue window's content and keeps it in step with a revenue feed, a business
 * directory and a settings store. The constructor lays out the header, the scope controls and a
 * scroll area holding a figures panel and a share section. It then wires the feed, directory and
 * defaults signals to redraw, directoryChanged and showMetric. redraw updates the controls every
 * time, but rebuilds the figure widgets only while the host window is visible; otherwise it marks
 * them stale for showEvent. scope() combines the feed's snapshot with the directory's selection
 * and the unassigned switch, and the share section reads it through callbacks. A one-minute timer
 * rereads the feed once the shown history's UTC day no longer matches today.
 */
#include "revenuewindow/RevenueView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "base/ShownText.h"
#include "businessdirectory/BusinessDirectory.h"
#include "platform/Defaults.h"
#include "platform/Pickers.h"
#include "revenue/RevenuePeriod.h"
#include "revenuewindow/RevenueFeed.h"
#include "revenuewindow/RevenueFigureBlocks.h"
#include "revenuewindow/RevenueShareSection.h"
#include "settings/Settings.h"

using RevenueFigureBlocks::label;
using RevenueFigureBlocks::Style;

RevenueView::RevenueView(RevenueFeed& store, BusinessDirectory& businesses, Options options, QWidget* parent)
    : QWidget(parent), store_(store), businesses_(businesses), options_(std::move(options)) {
    // A caller may pass a null clock; restoring the system clock here lets checkDayChange
    // dereference it without a check.
    if (!options_.clock) options_.clock = &Clock::system();
    // The same Defaults object backs the Settings and the changed connection further down, so a
    // null option makes both use the standard store.
    Defaults& defaults = options_.defaults ? *options_.defaults : Defaults::standard();
    settings_ = std::make_unique<Settings>(defaults);
    // The selection at construction is recorded, so the first directoryChanged resets the
    // unassigned view only if the selection really differs.
    selectedSeen_ = businesses_.selectedBusinessID();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);

    // Header.
    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(5);
    titles->addWidget(label(RevenueFigures::title, Style::largeTitle));
    titles->addWidget(label(RevenueFigures::subtitle, Style::subheadline, true));
    header->addLayout(titles, 1);
    activity_ = new QProgressBar;
    activity_->setObjectName(QStringLiteral("activity"));
    // A 0..0 range makes the bar an endless busy indicator; redraw shows it only while the feed is
    // refreshing.
    activity_->setRange(0, 0);
    activity_->setTextVisible(false);
    activity_->setFixedSize(48, 10);
    header->addWidget(activity_, 0, Qt::AlignVCenter);
    refreshButton_ = new QPushButton(QStringLiteral("Refresh"));
    refreshButton_->setObjectName(QStringLiteral("refresh"));
    // One button does both jobs: redraw relabels it "Cancel" while a refresh runs.
    connect(refreshButton_, &QPushButton::clicked, this, &RevenueView::refreshOrCancel);
    header->addWidget(refreshButton_, 0, Qt::AlignVCenter);
    layout->addLayout(header);

    // Scope controls.
    auto* controls = new QVBoxLayout;
    controls->setSpacing(8);
    auto* businessLine = new QHBoxLayout;
    businessLine->addWidget(label(QStringLiteral("Business"), Style::body));
    businessPicker_ = new QComboBox;
    businessPicker_->setObjectName(QStringLiteral("business"));
    Pickers::takeWheelOnlyWithFocus(businessPicker_);
    // A long business name must not widen the window: its height would then
    // be worked out for a width it does not have, cutting the caption.
    Pickers::keepNarrow(businessPicker_);
    // activated fires only on the user's picks, not on the setCurrentIndex calls in redraw, so
    // repopulating the picker never comes back here.
    connect(businessPicker_, &QComboBox::activated, this, &RevenueView::businessPicked);
    businessLine->addWidget(businessPicker_, 1);
    controls->addLayout(businessLine);
    unassignedSwitch_ = new QCheckBox(QStringLiteral("Unassigned sources only"));
    unassignedSwitch_->setObjectName(QStringLiteral("unassigned"));
    connect(unassignedSwitch_, &QCheckBox::toggled, this, [this](bool on) {
        // A toggle to the value already held does nothing, so no redraw is made for it.
        if (on == showUnassigned_) return;
        showUnassigned_ = on;
        redraw();
    });
    controls->addWidget(unassignedSwitch_);
    // Two lines at most, whole: a long business name ends in "…".
    caption_ = new ElidedLabel(QString(), 2);
    caption_->setFont(TextStyles::font(Style::caption));
    TextStyles::makeSecondary(caption_);
    caption_->setObjectName(QStringLiteral("scopeCaption"));
    controls->addWidget(caption_);
    error_ = label(QString(), Style::callout, true);
    error_->setObjectName(QStringLiteral("directoryError"));
    controls->addWidget(error_);
    auto* metricLine = new QHBoxLayout;
    metricLine->addWidget(label(QStringLiteral("Beside the monkey"), Style::body));
    metricPicker_ = new QComboBox;
    metricPicker_->setObjectName(QStringLiteral("menuBarMetric"));
    Pickers::takeWheelOnlyWithFocus(metricPicker_);
    // Each item carries its raw value as data, so both the handler below and showMetric match rows
    // by that string, not by index.
    for (MenuBarMetric m : MenuBarMetrics::allCases())
        metricPicker_->addItem(MenuBarMetrics::title(m), MenuBarMetrics::rawValue(m));
    connect(metricPicker_, &QComboBox::activated, this, [this](int index) {
        // Items come only from allCases, so fromRaw finds each one; a failed lookup leaves the
        // setting untouched.
        if (const auto m = MenuBarMetrics::fromRaw(metricPicker_->itemData(index).toString()))
            settings_->setMenuBarMetric(*m);
    });
    metricLine->addWidget(metricPicker_, 1);
    controls->addLayout(metricLine);
    controls->addWidget(label(RevenueFigures::followNote, Style::caption, true));
    layout->addLayout(controls);

    layout->addWidget(label(RevenueFigures::datesNote, Style::caption, true));

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("figuresScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(16);
    figures_ = new QWidget;
    figures_->setObjectName(QStringLiteral("figures"));
    new QVBoxLayout(figures_);
    contentLayout->addWidget(figures_);
    // The share section gets callbacks rather than values, so it always reads the current scope
    // and switch state, not those at construction.
    RevenueShareSection::Context shareContext{store_, businesses_, *settings_, [this] { return scope(); },
                                              [this] { return showUnassigned_; }};
    shareSection_ = new RevenueShareSection(std::move(shareContext), options_.share);
    contentLayout->addWidget(shareSection_);
    contentLayout->addStretch(1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    // Every feed change redraws; this is also what keeps the button label and activity bar in line
    // with isRefreshing.
    connect(&store_, &RevenueFeed::changed, this, &RevenueView::redraw);
    connect(&businesses_, &BusinessDirectory::changed, this, &RevenueView::directoryChanged);
    // Every write of any setting announces itself (watcher cursors, the ledger): only the picker follows.
    connect(&defaults, &Defaults::changed, this, [this] {
        showMetric();
        shareSection_->settingsChanged();
    });

    clock_ = new QTimer(this);
    // 60000 ms means a new UTC day is noticed on the first tick after it begins while the window
    // is visible.
    clock_->setInterval(60000);
    clock_->setTimerType(Qt::PreciseTimer);
    connect(clock_, &QTimer::timeout, this, &RevenueView::checkDayChange);
    clock_->start();

    // The first draw fills the picker, caption and metric; if the host is not yet visible, it only
    // marks the figures stale.
    redraw();
}

RevenueView::~RevenueView() = default;

RevenueFigures::Scope RevenueView::scope() const {
    // The unassigned flag goes in as the view holds it; the controller's menuScope passes false
    // instead.
    return RevenueFigures::scope(store_.snapshot(), store_.recurring(), businesses_.selectedBusiness(),
                                 showUnassigned_, businesses_.businesses(), businesses_.inventory());
}

void RevenueView::refreshOrCancel() {
    // The action follows the feed's state at click time, not the button's text.
    if (store_.isRefreshing()) {
        store_.cancel();
    } else {
        // Not kept: the store's cancel() is how this read is stopped.
        store_.refresh(CancelToken());
    }
}

void RevenueView::businessPicked(int index) {
    const QVariant tag = businessPicker_->itemData(index);
    // The "All businesses" row carries an invalid QVariant, so it becomes nullopt, which selects
    // no business.
    const std::optional<QUuid> id = tag.isValid() ? std::optional(tag.toUuid()) : std::nullopt;
    // Any pick, even of the business already selected, leaves the unassigned-only view.
    showUnassigned_ = false;
    shareSection_->clearNotice();
    businesses_.select(id);
    // The explicit redraw does not depend on the directory announcing the new selection.
    redraw();
}

// A new selection, from the picker or from anywhere else, ends the
// unassigned-only view.
void RevenueView::directoryChanged() {
    const std::optional<QUuid> selected = businesses_.selectedBusinessID();
    // Example: the selection goes from a business to nullopt, so the two differ, the switch is
    // reset and the share section is told; a change that keeps the same id only redraws.
    if (selected != selectedSeen_) {
        selectedSeen_ = selected;
        showUnassigned_ = false;
        shareSection_->scopeChanged();
    }
    redraw();
}

void RevenueView::checkDayChange() {
    // A hidden window skips the check; a reread owed for a new day waits for a tick while visible.
    if (options_.isVisible && !options_.isVisible()) return;
    const Instant today = RevenueWindow(options_.clock->now()).dayStart;
    // Any difference from the history's UTC day, forward or back, leads to a reread.
    if (today == scope().history.utcDay()) return;
    // The figures were read on an earlier UTC day.
    store_.cancel();
    store_.synchronizeConnections();
    store_.refresh(CancelToken());
}

void RevenueView::redraw() {
    const bool refreshing = store_.isRefreshing();
    // The label and the activity bar follow the feed's state at the moment of this redraw.
    refreshButton_->setText(refreshing ? QStringLiteral("Cancel") : QStringLiteral("Refresh"));
    activity_->setVisible(refreshing);

    {
        // Signals are blocked while the items are replaced and reselected, so the repopulation is
        // not taken as a choice.
        const QSignalBlocker block(businessPicker_);
        QList<std::pair<QString, QVariant>> items{{QStringLiteral("All businesses"), QVariant()}};
        for (const BusinessProfile& b : businesses_.businesses()) items.append({b.name, QVariant(b.id)});
        Pickers::setItems(businessPicker_, items);
        const std::optional<QUuid> selected = businesses_.selectedBusinessID();
        // No selection gives row 0; a selected id not in the list (findData gives -1) also falls
        // back to row 0, "All businesses".
        const int at = selected ? businessPicker_->findData(*selected) : 0;
        businessPicker_->setCurrentIndex(at < 0 ? 0 : at);
        businessPicker_->setEnabled(businesses_.canEdit());
    }
    {
        const QSignalBlocker block(unassignedSwitch_);
        unassignedSwitch_->setChecked(showUnassigned_);
        // The switch applies only when no business is selected; with one selected it is disabled
        // but still shows showUnassigned_.
        unassignedSwitch_->setEnabled(!businesses_.selectedBusiness());
    }
    caption_->setFullText(ShownText::cut(RevenueFigures::scopeCaption(businesses_.selectedBusiness(), showUnassigned_)));
    error_->setText(ShownText::cut(businesses_.error().value_or(QString())));
    // With no error the label is hidden, so it takes no room in the layout.
    error_->setVisible(businesses_.error().has_value());
    showMetric();
    // A hidden window's figures wait for its next showing: background reads cost no widgets.
    if (options_.isVisible && !options_.isVisible()) {
        figuresStale_ = true;
        return;
    }
    rebuildFigures();
}

void RevenueView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Figures deferred by a hidden redraw are built now, after the base handler has run.
    if (figuresStale_) rebuildFigures();
    // Spontaneous show events come from the window system; only a show the program asked for lets
    // the share section refresh.
    if (!event->spontaneous()) shareSection_->refreshForShareIfNeeded();
}

void RevenueView::showMetric() {
    const QSignalBlocker block(metricPicker_);
    // An unknown stored value makes findData return -1, which leaves the picker with no current
    // row.
    metricPicker_->setCurrentIndex(metricPicker_->findData(MenuBarMetrics::rawValue(settings_->menuBarMetric())));
}

void RevenueView::rebuildFigures() {
    // The flag is cleared first, so a rebuild from redraw or from showEvent both settle it.
    figuresStale_ = false;
    auto* layout = static_cast<QVBoxLayout*>(figures_->layout());
    // Only labels live here, none of them inside an event of its own: they go at once.
    qDeleteAll(figures_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    while (QLayoutItem* item = layout->takeAt(0)) delete item;
    layout->setContentsMargins(0, 0, 8, 0);
    layout->setSpacing(16);

    // One scope is read for every block, so all tiles, notes and rows describe the same snapshot.
    const RevenueFigures::Scope shown = scope();
    // Why figures are missing stands above them, in view wherever the tiles
    // are, however little room the window has.
    if (QWidget* status = RevenueFigureBlocks::statusLine(shown.history, store_.message(), showUnassigned_))
        layout->addWidget(status);
    // statusLine and missingReasons may each return null, and then nothing is added for them.
    if (QWidget* reasons = RevenueFigureBlocks::missingReasons(RevenueFigures::missingReasons(shown)))
        layout->addWidget(reasons);
    auto* periods = new QHBoxLayout;
    periods->setSpacing(10);
    // One tile per period, each with stretch 1, so they share the row's width equally.
    for (RevenuePeriod period : RevenuePeriod::allCases())
        periods->addWidget(RevenueFigureBlocks::periodTile(period, shown.history), 1);
    layout->addLayout(periods);
    auto* recurring = new QHBoxLayout;
    recurring->setSpacing(10);
    for (RecurringMetric metric : RecurringMetric::allCases())
        recurring->addWidget(RevenueFigureBlocks::recurringTile(metric, shown.recurring), 1);
    layout->addLayout(recurring);
    layout->addWidget(RevenueFigureBlocks::subscriptionNotes(shown.recurring));
    // One row per source of the shown history; an empty history adds none.
    for (const RevenueSourceSnapshot& source : shown.history.sources)
        layout->addWidget(RevenueFigureBlocks::connectionRow(source, shown.history, shown.recurring));
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);
    // The share section redraws after the figures, and only when they are rebuilt, so a hidden
    // window defers it too.
    shareSection_->redraw();
}
