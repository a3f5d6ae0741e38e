/*
 * Builds one connection's section: a header with title, mode badge and status line, a connected
 * row with a note and "Disconnect", and a key form. redraw derives everything from the watcher's
 * state and the optional operation callbacks. Whether a key is stored decides which of the
 * connected row and the form is visible, so exactly one of them shows. The watcher's changed
 * signal schedules redraws. Connecting goes through the form's attempt, and disconnecting calls
 * the disconnect operation and redraws at once.
 */
#include "settingswindow/ConnectionSection.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "net/Watcher.h"
#include "platform/TextStyles.h"
#include "settingswindow/SectionKit.h"
#include "settingswindow/StatusLine.h"

ConnectionSection::ConnectionSection(Watcher& watcher, Texts texts, Operations operations,
                                     RelativeTimeTicker& ticker, QWidget* parent)
    : SectionFrame(10, parent), watcher_(&watcher), operations_(std::move(operations)),
      badge_(SectionKit::modeBadge(texts.badge, this)), status_(new StatusLine(ticker, this)),
      connectedRow_(new QWidget(this)), disconnectButton_(new QPushButton(QStringLiteral("Disconnect"), this)),
      form_(new KeyForm(texts.form, this)) {
    QHBoxLayout* header = SectionKit::row(6);
    header->addWidget(SectionKit::title(texts.title, this), 0, Qt::AlignBaseline);
    header->addWidget(badge_, 0, Qt::AlignBaseline);
    header->addStretch(1);
    status_->setFont(TextStyles::font(TextStyles::Style::callout));
    header->addWidget(status_, 0, Qt::AlignBaseline);
    addRow(header);

    auto* connected = new QHBoxLayout(connectedRow_);
    connected->setContentsMargins(0, 0, 0, 0);
    connectedNote_ = SectionKit::note(texts.connected, connectedRow_);
    connectedNote_->setObjectName(QStringLiteral("connectedNote"));
    connected->addWidget(connectedNote_, 1);
    disconnectButton_->setParent(connectedRow_);
    connected->addWidget(disconnectButton_);
    addRow(connectedRow_);
    addRow(form_);

    connect(form_, &KeyForm::submitted, this, &ConnectionSection::connectKey);
    connect(disconnectButton_, &QPushButton::clicked, this, &ConnectionSection::disconnectKey);
    // Every published value of the watcher: state, last check, stored key.
    connect(&watcher, &Watcher::changed, this, &SectionFrame::scheduleRedraw);
    redraw();
}

void ConnectionSection::redraw() {
    if (!watcher_) return;
    // Each operation may be absent, and a missing keyStored counts as no key stored.
    const bool stored = operations_.keyStored && operations_.keyStored();
    status_->setState(StatusLine::shownState(watcher_->state(), stored), watcher_->lastChecked());
    // The badge shows only with a stored key and a testMode callback that returns true.
    badge_->setVisible(stored && operations_.testMode && operations_.testMode());
    if (stored && operations_.connectedText) connectedNote_->setText(operations_.connectedText());
    connectedRow_->setVisible(stored);
    form_->setVisible(!stored);
}

void ConnectionSection::connectKey() {
    // The completion may run after this section has been destroyed, so the guard pointer is
    // checked before redrawing.
    QPointer<ConnectionSection> self(this);
    form_->attempt(operations_.connect, [self](bool) {
        if (self) self->redraw();
    });
}

void ConnectionSection::disconnectKey() {
    if (operations_.disconnect) operations_.disconnect();
    // Redraws right away instead of waiting for the watcher's next change.
    redraw();
}
