#pragma once

#include <functional>
#include <optional>

#include <QWidget>

#include "MoneyCardFace.h"
#include "money/MoneyGraphCard.h"

class MoneyCardModel;
class MoneyCardSharer;
class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QLabel;
class QToolButton;
class QVBoxLayout;

// The chart drawn by the application: bars for daily sales, a shaded curve
// for the other lines, one month mark per calendar month, and a rule at the
// hovered day. Tracks the pointer and reports the day nearest to it.
class MoneyCardChart : public QWidget {
    Q_OBJECT
public:
    static constexpr int height = 150;

    explicit MoneyCardChart(QWidget* parent = nullptr);

    void show(const QList<MoneyPoint>& points, const QString& currency, bool bars,
              const std::optional<MoneyPoint>& hovered);
    // The plot area within the widget.
    QRectF plotArea() const;
    // The moment at an x within the widget; none without points.
    std::optional<Instant> dateAt(double x) const;
    double xOf(Instant day) const;

    // The hovered point, or none when the pointer left or there are no points.
    std::function<void(std::optional<MoneyPoint>)> onHover;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    QList<double> ticks() const;
    std::pair<Instant, Instant> span() const;

    QList<MoneyPoint> points_;
    QList<double> values_;
    QString currency_;
    bool bars_ = false;
    std::optional<MoneyPoint> hovered_;
};

// The money card's content: the scope, three figure tiles, the line picker,
// the read-out with its currency picker, the chart and the lines under it,
// and the hint; the empty state in place of the figures when there is
// nothing to show. Re-evaluated from the model after each of its changes;
// only the chosen line, the chosen currency and the hovered day are its own.
// While the chosen line can be drawn as a chart card, a Share button in the
// header offers that card; it is the sharer's anchor.
class MoneyCardView : public QWidget {
    Q_OBJECT
public:
    static constexpr int width = 400;

    using OnShare = std::function<void(const MoneyGraphCardSpec&)>;

    MoneyCardView(MoneyCardModel& model, MoneyText money, std::function<void()> onClose,
                  MoneyCardSharer* sharer = nullptr, OnShare onShare = {}, QWidget* parent = nullptr);

    const MoneyCardFace& face() const { return face_; }
    const MoneyCardChoice& choice() const { return choice_; }
    void setSeries(MoneyCardSeries series);
    void setChosenCurrency(const QString& code);
    MoneyCardChart* chart() const { return chart_; }
    // The chart card the Share button offers; none when there is none to draw
    // (no content, no currency, too few points), and then no button.
    const std::optional<MoneyGraphCardSpec>& shareSpec() const { return shareSpec_; }
    QToolButton* shareButton() const { return shareButton_; }
    // The line picker's segment for `series`.
    QAbstractButton* lineButton(MoneyCardSeries series) const;
    // Re-reads the model now (it is otherwise re-read after each change).
    void refresh();

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    void scheduleRefresh();
    void setHovered(std::optional<MoneyPoint> point);
    void markLineStop();
    void build();
    void show(const MoneyCardFace& face);

    MoneyCardModel& model_;
    MoneyText money_;
    std::function<void()> onClose_;
    MoneyCardSharer* sharer_;
    OnShare onShare_;
    MoneyCardChoice choice_;
    MoneyCardFacts facts_;
    MoneyCardFace face_;
    std::optional<MoneyGraphCardSpec> shareSpec_;
    bool refreshQueued_ = false;

    QLabel* title_ = nullptr;
    QComboBox* businessPicker_ = nullptr;
    QToolButton* shareButton_ = nullptr;
    QWidget* figures_ = nullptr;
    QWidget* tiles_ = nullptr;
    QButtonGroup* linePicker_ = nullptr;
    QLabel* readOut_ = nullptr;
    QComboBox* currencyPicker_ = nullptr;
    MoneyCardChart* chart_ = nullptr;
    QWidget* figure_ = nullptr;      // the big figure and "History builds from today."
    QLabel* figureText_ = nullptr;
    QLabel* placeholder_ = nullptr;
    QWidget* under_ = nullptr;
    QWidget* empty_ = nullptr;
};
