/*
 * Gives every settings section its frame: a column layout that rows are appended to, and a redraw
 * scheduler. scheduleRedraw folds change notices into one queued call; a section hidden at that
 * moment is marked stale and redrawn on its next showEvent, and tab order is rebuilt after each
 * redraw and each showing.
 */
#include "settingswindow/SectionFrame.h"

#include <QVBoxLayout>

#include "settingswindow/SectionKit.h"

SectionFrame::SectionFrame(int spacing, QWidget* parent) : QGroupBox(parent), rows_(new QVBoxLayout(this)) {
    rows_->setContentsMargins(6, 6, 6, 6);
    rows_->setSpacing(spacing);
    rows_->setAlignment(Qt::AlignTop);
}

void SectionFrame::addRow(QWidget* row) { rows_->addWidget(row); }

void SectionFrame::addRow(QLayout* row) { rows_->addLayout(row); }

void SectionFrame::scheduleRedraw() {
    if (redrawPending_) return;
    redrawPending_ = true;
    // Dropped with the section when it goes first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            redrawPending_ = false;
            if (!isVisible()) {
                staleWhileHidden_ = true;
                return;
            }
            redraw();
            SectionKit::orderTabs(this);
        },
        Qt::QueuedConnection);
}

void SectionFrame::showEvent(QShowEvent* event) {
    QGroupBox::showEvent(event);
    if (staleWhileHidden_) {
        staleWhileHidden_ = false;
        redraw();
    }
    SectionKit::orderTabs(this);
}
