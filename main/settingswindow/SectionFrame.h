#pragma once

#include <QGroupBox>

class QLayout;
class QVBoxLayout;

// The frame of every Settings section: a group box without a title holding
// one leading-aligned column, padded by 6 points, with `spacing` points
// between its rows. A section redraws from what it observes: every change
// notice calls scheduleRedraw(), and however many arrive in one turn of the
// event loop, redraw() runs once after it. A hidden section (a closed window)
// draws nothing until it is shown again: watchers announce a change on every
// poll.
class SectionFrame : public QGroupBox {
    Q_OBJECT
public:
    explicit SectionFrame(int spacing = 10, QWidget* parent = nullptr);

    QVBoxLayout* rows() const { return rows_; }
    void addRow(QWidget* row);
    void addRow(QLayout* row);
    bool redrawPending() const { return redrawPending_; }

public Q_SLOTS:
    void scheduleRedraw();

protected:
    // Brings every part in line with the observed objects; the frame's own does nothing.
    virtual void redraw() {}
    void showEvent(QShowEvent* event) override;

private:
    QVBoxLayout* rows_;
    bool redrawPending_ = false;
    bool staleWhileHidden_ = false;
};
