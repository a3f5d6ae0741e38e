#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QUuid>
#include <QWidget>

#include "base/Clock.h"
#include "platform/ElidedLabel.h"
#include "revenuewindow/RevenueCardSharer.h"
#include "revenuewindow/RevenueFigures.h"

class BusinessDirectory;
class Defaults;
class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QVBoxLayout;
class RevenueFeed;
class RevenueShareSection;
class Settings;

// The content of the Revenue window: the header with Refresh / Cancel, the
// business scope and the figure beside the monkey, and in a scroll area the
// tiles, notes and one row per connection of the chosen scope. It redraws on
// every change of the store and the business directory and follows the figure
// setting; every 60 seconds, while visible, it refreshes the store once the
// UTC day has turned since the figures were read. Below the figures, the
// share section offers the revenue card of the scope. Main thread only.
class RevenueView : public QWidget {
    Q_OBJECT
public:
    struct Options {
        // Whether the hosting window is visible; always true when empty.
        std::function<bool()> isVisible;
        // Where the figure setting lives; the standard store when null.
        Defaults* defaults = nullptr;
        const Clock* clock = &Clock::system();
        // How the share section reaches the world.
        RevenueShareOptions share;
    };

    RevenueView(RevenueFeed& store, BusinessDirectory& businesses, Options options, QWidget* parent = nullptr);
    ~RevenueView() override;

    // The snapshots shown: the selected business, the unassigned sources or everything.
    RevenueFigures::Scope scope() const;
    bool showUnassigned() const { return showUnassigned_; }
    // One tick of the 60-second clock.
    void checkDayChange();

    QPushButton* refreshButton() const { return refreshButton_; }
    QProgressBar* activity() const { return activity_; }
    QComboBox* businessPicker() const { return businessPicker_; }
    QCheckBox* unassignedSwitch() const { return unassignedSwitch_; }
    QLabel* scopeCaption() const { return caption_; }
    QLabel* directoryError() const { return error_; }
    QComboBox* metricPicker() const { return metricPicker_; }
    // The scroll area's figures, rebuilt on every redraw.
    QWidget* figures() const { return figures_; }
    // Below the figures: the revenue card and its Share menu.
    RevenueShareSection* shareSection() const { return shareSection_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void redraw();
    void rebuildFigures();
    void showMetric();
    void refreshOrCancel();
    void businessPicked(int index);
    void directoryChanged();

    RevenueFeed& store_;
    BusinessDirectory& businesses_;
    Options options_;
    std::unique_ptr<Settings> settings_;
    bool showUnassigned_ = false;
    std::optional<QUuid> selectedSeen_;
    QPushButton* refreshButton_ = nullptr;
    QProgressBar* activity_ = nullptr;
    QComboBox* businessPicker_ = nullptr;
    QCheckBox* unassignedSwitch_ = nullptr;
    ElidedLabel* caption_ = nullptr;
    QLabel* error_ = nullptr;
    QComboBox* metricPicker_ = nullptr;
    QWidget* figures_ = nullptr;
    RevenueShareSection* shareSection_ = nullptr;
    QTimer* clock_ = nullptr;
    bool figuresStale_ = false;
};
