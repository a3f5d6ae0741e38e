/*
 * A settings section that connects the App Store sales watcher and picks which apps count.
 * redraw() chooses one of three views from the watcher's isConnected() and open_: an intro line
 * with "Set up", the credential form, or the connected view with its app rows. connectKey() starts
 * the coroutine run() with a fresh CancelToken kept in connectTask_; the result is applied only
 * while that token is still the current one, and cancel(), stop() and the destructor drop it.
 * Ticks and business menus write straight to the watcher, and the watcher's and directory's change
 * signals bring the rows back in line.
 */
#include "settingswindow/AppStoreSection.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "appstore/AppStoreConnect.h"
#include "appstore/AppStoreSalesWatcher.h"
#include "base/Utf8Text.h"
#include "businessdirectory/BusinessDirectory.h"
#include "platform/Dialogs.h"
#include "platform/Files.h"
#include "platform/TextStyles.h"
#include "settingswindow/KeyField.h"
#include "settingswindow/SectionKit.h"
#include "settingswindow/StatusLine.h"

using TextStyles::Style;

namespace {

// Shown only while not connected and with the form closed.
const QString kIntro =
    QStringLiteral("A daily summary of yesterday's App Store sales (Mac and iPhone), from Apple's sales report.");
const QString kInstructions = QStringLiteral(
    "Apple doesn't announce each App Store sale, so this is a daily summary. In App Store Connect: **Users and Access "
    "\u2192 Integrations \u2192 App Store Connect API \u2192 Team Keys \u2192 +**, role **Sales** (**Finance** if Apple "
    "refuses Sales), then download the .p8 file. The vendor number is at the top left of **Payments and Financial "
    "Reports**.");
const QString kRevenueCatRepeats =
    QStringLiteral("If RevenueCat already slaps your App Store purchases, this repeats them once a day as a summary.");
// selectionNote_ shows this or kEveryApp, depending on whether the watcher's chosen set is empty.
const QString kOnlyTicked = QStringLiteral(
    "Only the ticked apps count, from the next report on; their In-App Purchases and renewals count with them. Other "
    "apps' rows are left out and never slap.");
const QString kEveryApp =
    QStringLiteral("Every app on this account counts when no boxes are ticked. Tick apps to count only those.");
// Shown only when there are apps to pick and at least one business exists.
const QString kBusinessMenus = QStringLiteral(
    "Use the Business menus to group apps by business and use its name and logo on notes and share cards. Once you "
    "assign apps, unassigned activity gets its own summary.");
// Shown instead of the rows when the watcher has seen no pickable app.
const QString kNoApps = QStringLiteral(
    "Apple's report lists every app on your account. The apps show up here once a report names them (a day with no "
    "sales has no report); until then every app counts.");
// Whether this shows is decided by AppStoreConnect::revenueCatBeside in drawApps().
const QString kRevenueCatBeside = QStringLiteral(
    "An App Store business also takes RevenueCat purchases, which can appear in both feeds. To exclude those apps "
    "from the daily summary, tick only the apps you want to count. If every app goes through RevenueCat, you don't "
    "need App Store connected at all.");

QLabel* caption(const QString& text, QWidget* parent) { return TextStyles::label(text, Style::caption, true, parent); }

// What an app row's label reads.
QString rowText(const AppStoreConnect::ReportApp& app) {
    // For example, an app with an empty title and id 123 reads "Untitled · 123". The same text
    // goes into the rows' shape, so a changed title rebuilds the rows.
    const QString title = AppStoreConnect::plain(app.title);
    return (title.isEmpty() ? QStringLiteral("Untitled") : title) + QStringLiteral(" \u00B7 ") + app.id +
           (app.isInAppPurchase() ? QStringLiteral(" (In-App Purchase)") : QString());
}

} // namespace

// Built once, on first use.
const QString& AppStoreSection::stoppedSentence() {
    static const QString text =
        QStringLiteral("The check stopped when this window closed. Press Connect to try again.");
    return text;
}

// Members are initialised in their declaration order, which puts form_ before its fields and
// connected_ before its labels, so each parent exists when its children are made; reordering the
// header's fields would break this.
AppStoreSection::AppStoreSection(AppStoreSalesWatcher& appStore, BusinessDirectory& businesses, bool open,
                                 RelativeTimeTicker& ticker, QWidget* parent)
    : SectionFrame(10, parent), appStore_(&appStore), businesses_(&businesses), open_(open),
      status_(new StatusLine(ticker, this)), setUp_(new QPushButton(QStringLiteral("Set up"), this)),
      intro_(SectionKit::note(kIntro, this)), form_(new QWidget(this)), issuer_(new QLineEdit(form_)),
      keyID_(new QLineEdit(form_)), vendor_(new QLineEdit(form_)), p8_(new QLineEdit(form_)),
      choose_(new QPushButton(QStringLiteral("Choose .p8\u2026"), form_)), loaded_(caption(QString(), form_)),
      cancel_(new QPushButton(QStringLiteral("Cancel"), form_)), connect_(new QPushButton(form_)),
      formMessage_(SectionKit::problemLine(form_)), connected_(new QWidget(this)),
      vendorNote_(SectionKit::note(QString(), connected_)),
      lastReport_(TextStyles::label(QString(), Style::callout, false, connected_)),
      disconnect_(new QPushButton(QStringLiteral("Disconnect"), connected_)), rowsLayout_(new QVBoxLayout),
      selectionNote_(caption(QString(), connected_)), businessNote_(caption(kBusinessMenus, connected_)),
      noApps_(SectionKit::note(kNoApps, connected_)), revenueCatNote_(caption(kRevenueCatBeside, connected_)),
      appsMessage_(SectionKit::problemLine(connected_)) {
    setObjectName(QStringLiteral("appStoreSection"));

    // The header: the title, and the state line once there is something to check, else "Set up".
    QHBoxLayout* header = SectionKit::row(6);
    header->addWidget(SectionKit::title(title, this), 0, Qt::AlignBaseline);
    header->addStretch(1);
    status_->setFont(TextStyles::font(Style::callout));
    header->addWidget(status_, 0, Qt::AlignBaseline);
    setUp_->setObjectName(QStringLiteral("setUpButton"));
    header->addWidget(setUp_, 0, Qt::AlignBaseline);
    addRow(header);
    intro_->setObjectName(QStringLiteral("appStoreIntro"));
    addRow(intro_);

    // The form of the four credentials.
    form_->setObjectName(QStringLiteral("appStoreForm"));
    auto* form = new QVBoxLayout(form_);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(10);
    form->addWidget(SectionKit::explanation(kInstructions, form_));
    QHBoxLayout* codes = SectionKit::row();
    issuer_->setPlaceholderText(QStringLiteral("Issuer ID"));
    issuer_->setObjectName(QStringLiteral("issuerField"));
    keyID_->setPlaceholderText(QStringLiteral("Key ID"));
    keyID_->setObjectName(QStringLiteral("keyIDField"));
    keyID_->setFixedWidth(120);
    vendor_->setPlaceholderText(QStringLiteral("Vendor number"));
    vendor_->setObjectName(QStringLiteral("vendorField"));
    vendor_->setFixedWidth(120);
    codes->addWidget(issuer_, 1);
    codes->addWidget(keyID_);
    codes->addWidget(vendor_);
    form->addLayout(codes);
    QHBoxLayout* key = SectionKit::row();
    p8_->setEchoMode(QLineEdit::Password);
    p8_->setPlaceholderText(QStringLiteral("Private key: choose the .p8 file, or paste it"));
    // Keys are pasted or read, never suggested or remembered.
    p8_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    // When the key field's bound trips, KeyField::tooLong goes into both problem lines.
    KeyField::bound(p8_, [this] { setMessage(KeyField::tooLong); });
    p8_->setObjectName(QStringLiteral("keyField"));
    choose_->setObjectName(QStringLiteral("chooseButton"));
    key->addWidget(p8_, 1);
    key->addWidget(choose_);
    form->addLayout(key);
    loaded_->setObjectName(QStringLiteral("loadedLine"));
    form->addWidget(loaded_);
    QHBoxLayout* actions = SectionKit::row();
    actions->addWidget(SectionKit::linkButton(QStringLiteral("Open App Store Connect \u2197"),
                                              QUrl(AppStoreSalesWatcher::keysURL), form_));
    actions->addStretch(1);
    cancel_->setObjectName(QStringLiteral("cancelButton"));
    connect_->setObjectName(QStringLiteral("connectButton"));
    actions->addWidget(cancel_);
    actions->addWidget(connect_);
    form->addLayout(actions);
    form->addWidget(formMessage_);
    form->addWidget(caption(kRevenueCatRepeats, form_));
    addRow(form_);

    // The connected view: the vendor, the last report, the apps that count.
    connected_->setObjectName(QStringLiteral("appStoreConnected"));
    auto* view = new QVBoxLayout(connected_);
    view->setContentsMargins(0, 0, 0, 0);
    view->setSpacing(8);
    QHBoxLayout* top = SectionKit::row();
    auto* words = new QVBoxLayout;
    words->setSpacing(4);
    vendorNote_->setObjectName(QStringLiteral("vendorNote"));
    lastReport_->setObjectName(QStringLiteral("lastReport"));
    words->addWidget(vendorNote_);
    words->addWidget(lastReport_);
    top->addLayout(words, 1);
    disconnect_->setObjectName(QStringLiteral("disconnectButton"));
    top->addWidget(disconnect_, 0, Qt::AlignTop);
    view->addLayout(top);
    view->addWidget(SectionKit::divider(connected_));
    QLabel* apps = SectionKit::oneLine(QStringLiteral("Apps that count"), Style::callout, false, connected_);
    QFont semibold = apps->font();
    semibold.setWeight(QFont::DemiBold);
    apps->setFont(semibold);
    view->addWidget(apps);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(4);
    view->addLayout(rowsLayout_);
    selectionNote_->setObjectName(QStringLiteral("selectionNote"));
    businessNote_->setObjectName(QStringLiteral("businessNote"));
    noApps_->setObjectName(QStringLiteral("noAppsNote"));
    revenueCatNote_->setObjectName(QStringLiteral("revenueCatNote"));
    view->addWidget(selectionNote_);
    view->addWidget(businessNote_);
    view->addWidget(noApps_);
    view->addWidget(revenueCatNote_);
    view->addWidget(appsMessage_);
    addRow(connected_);

    connect(setUp_, &QPushButton::clicked, this, &AppStoreSection::setUp);
    connect(cancel_, &QPushButton::clicked, this, &AppStoreSection::cancel);
    connect(connect_, &QPushButton::clicked, this, &AppStoreSection::connectKey);
    connect(choose_, &QPushButton::clicked, this, &AppStoreSection::choose);
    // Return in the three code fields does nothing; in the key field it connects.
    connect(p8_, &QLineEdit::returnPressed, this, &AppStoreSection::connectKey);
    // Each edit re-runs updateForm(), so Connect is enabled only while all four fields hold text.
    for (QLineEdit* field : {issuer_, keyID_, vendor_, p8_})
        connect(field, &QLineEdit::textChanged, this, &AppStoreSection::updateForm);
    // appStore_ is a QPointer and may be null if the watcher is gone. Redrawing at once swaps in
    // the form view without waiting for the scheduled redraw.
    connect(disconnect_, &QPushButton::clicked, this, [this] {
        if (appStore_) appStore_->disconnect();
        redraw();
    });
    // Outside changes ask SectionFrame for a redraw rather than drawing at once.
    connect(&appStore, &Watcher::changed, this, &SectionFrame::scheduleRedraw);
    connect(&businesses, &BusinessDirectory::changed, this, &SectionFrame::scheduleRedraw);
    // The first redraw sets which of the three views is visible.
    redraw();
}

AppStoreSection::~AppStoreSection() {
    // A check still running when the window's view goes ends with it.
    if (connectTask_) connectTask_->cancel();
    // An open chooser is rejected too, so it does not stay on screen after the section is gone.
    if (panel_) panel_->reject();
}

QFileDialog* AppStoreSection::keyFilePanel() const { return panel_.data(); }

void AppStoreSection::setUp() {
    // With open_ set and no connection, redraw() hides the intro and "Set up" and shows the form
    // and status line.
    open_ = true;
    redraw();
}

void AppStoreSection::connectKey() {
    // busy_ allows only one check at a time, and Connect is disabled meanwhile.
    if (busy_ || !appStore_) return;
    // Not trimmed: a field of spaces passes, and the watcher's own checks answer it.
    if (issuer_->text().isEmpty() || keyID_->text().isEmpty() || vendor_->text().isEmpty() || p8_->text().isEmpty())
        return;
    busy_ = true;
    setMessage(std::nullopt);
    // Each check gets a new token. connectTask_ keeps a copy that run() compares against when the
    // answer arrives.
    const CancelToken token;
    connectTask_ = token;
    // Shows the checking label and disables Connect before the check starts.
    updateForm();
    // The returned task is not awaited: a QCoro task starts at once and carries on by itself after
    // its first suspension.
    run(QPointer<AppStoreSection>(this), appStore_, issuer_->text(), keyID_->text(), vendor_->text(), p8_->text(),
        token);
}

// Every argument is taken by value, so nothing refers to the section's fields while the check is
// suspended; self and appStore become null if their objects are destroyed meanwhile.
QCoro::Task<> AppStoreSection::run(QPointer<AppStoreSection> self, QPointer<AppStoreSalesWatcher> appStore,
                                   QString issuer, QString keyID, QString vendor, QString key, CancelToken token) {
    if (!appStore) co_return;
    const std::optional<QString> answer = co_await appStore->connect(std::move(issuer), std::move(keyID),
                                                                     std::move(vendor), std::move(key), token);
    // A stopped check leaves what its stop set: its answer ("Cancelled.") is never shown.
    if (!self || token.isCancelled() || self->connectTask_ != token) co_return;
    self->connectTask_.reset();
    self->busy_ = false;
    // A nullopt answer means success and clears both problem lines. Any text is shown in them, and
    // the fields are kept so the user can correct them.
    self->setMessage(answer);
    if (!answer) {
        // After a successful check, the credentials and the key text leave the form.
        for (QLineEdit* field : {self->issuer_, self->keyID_, self->vendor_, self->p8_}) field->clear();
        self->p8Name_.reset();
        self->open_ = false;
    }
    self->redraw();
}

void AppStoreSection::cancel() {
    if (connectTask_) connectTask_->cancel();
    // Resetting connectTask_ makes run() find a different token and drop the answer. Unlike
    // stop(), this clears the message instead of reporting the stop.
    connectTask_.reset();
    busy_ = false;
    open_ = false;
    setMessage(std::nullopt);
    redraw();
}

void AppStoreSection::stop() {
    // The chooser's answer would now belong to no one.
    ++chooserGeneration_;
    if (QFileDialog* panel = panel_.data()) {
        // panel_ is cleared before the reject, so the chooser's closed callback, which clears it
        // again, finds it already empty.
        panel_.clear();
        panel->reject();
    }
    // With no check running, the message and the view stay as they were.
    if (!connectTask_) return;
    connectTask_->cancel();
    connectTask_.reset();
    busy_ = false;
    setMessage(stoppedSentence());
    redraw();
}

void AppStoreSection::settingsWindowWillClose() { stop(); }

void AppStoreSection::hideEvent(QHideEvent* event) {
    SectionFrame::hideEvent(event);
    // Leaving the window stops a check; a minimised window (a spontaneous hide) does not.
    if (!event->spontaneous()) stop();
}

void AppStoreSection::choose() {
    // Only one chooser at a time; its button stays disabled until the chooser closes.
    if (panel_) return;
    QFileDialog* panel = Dialogs::openPanel(window(), QStringLiteral("App Store Connect keys (*.p8)"));
    panel->setWindowTitle(QStringLiteral("Choose the AuthKey_\u2026.p8 file you downloaded from App Store Connect"));
    panel->setObjectName(QStringLiteral("keyFilePanel"));
    panel_ = panel;
    choose_->setEnabled(false);
    const quint64 generation = ++chooserGeneration_;
    const QPointer<AppStoreSection> self(this);
    // A path counts only if the section still exists and no stop() or later chooser has bumped the
    // generation since this one opened.
    const auto current = [self, generation] { return self && self->chooserGeneration_ == generation; };
    Dialogs::choose(
        panel,
        [self] {
            // This runs whenever the chooser closes, with or without a file, and re-enables the
            // button.
            if (!self) return;
            self->panel_.clear();
            self->choose_->setEnabled(true);
        },
        [self, current](const QString& path) {
            if (current()) self->loadKeyFile(path);
        });
}

void AppStoreSection::loadKeyFile(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    // Only a regular file of at most the key field's bound, opened without
    // blocking: a FIFO or device answers at once instead of hanging the window.
    QByteArray bytes;
    // KeyField::kMaxLength caps the read, so a file larger than the key field can hold reports
    // tooLarge instead of being read whole.
    const Files::ReadOutcome outcome = Files::readRegularFile(path, &bytes, KeyField::kMaxLength);
    std::optional<QString> text;
    // Only a successful read that decodes as strict UTF-8 yields text; any other outcome leaves
    // text empty.
    if (outcome == Files::ReadOutcome::read) text = Utf8Text::strict(bytes);
    // The raw bytes are overwritten once decoded, so the key does not linger in this buffer.
    bytes.fill('\0');
    if (!text) {
        // A tooLarge outcome gets the size sentence; every other failure, including bytes that
        // aren't valid UTF-8, gets "Couldn't read". The key field keeps its earlier text.
        setMessage(outcome == Files::ReadOutcome::tooLarge
                       ? name + QStringLiteral(" is larger than a .p8 key can be (8 KiB).")
                       : QStringLiteral("Couldn't read ") + name + QStringLiteral("."));
        updateForm();
        return;
    }
    p8_->setText(*text);
    p8Name_ = name;
    setMessage(std::nullopt);
    // The Key ID is filled in only when empty, so a typed ID is never overwritten. For example,
    // "AuthKey_ABC123.p8" fills in ABC123.
    if (keyID_->text().isEmpty())
        if (const std::optional<QString> id = keyIDFromFileName(name)) keyID_->setText(*id);
    updateForm();
}

std::optional<QString> AppStoreSection::keyIDFromFileName(const QString& name) {
    // The lookbehind and lookahead keep the prefix and suffix out of the match, so capture 0 is
    // just the ID. The anchors reject names such as "AuthKey_AB-1.p8" or "AuthKey_ABC.p8.txt".
    static const QRegularExpression form(QStringLiteral("(?<=^AuthKey_)[A-Za-z0-9]+(?=\\.p8$)"));
    const QRegularExpressionMatch match = form.match(name);
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(0);
}

void AppStoreSection::setMessage(std::optional<QString> message) {
    message_ = std::move(message);
    // The same text goes into the form's line and the connected view's line, so it shows in
    // whichever view is visible. nullopt empties both.
    SectionKit::setProblem(formMessage_, message_.value_or(QString()));
    SectionKit::setProblem(appsMessage_, message_.value_or(QString()));
}

void AppStoreSection::updateForm() {
    connect_->setText(busy_ ? SectionKit::checking : QStringLiteral("Connect"));
    const bool filled =
        !issuer_->text().isEmpty() && !keyID_->text().isEmpty() && !vendor_->text().isEmpty() && !p8_->text().isEmpty();
    connect_->setEnabled(!busy_ && filled);
    // The loaded line needs both a remembered file name and key text, so emptying the key field
    // hides it.
    const bool loaded = p8Name_ && !p8_->text().isEmpty();
    loaded_->setText(loaded ? *p8Name_ + QStringLiteral(" loaded") : QString());
    loaded_->setVisible(loaded);
}

void AppStoreSection::redraw() {
    // Without the watcher or the directory there is nothing to draw.
    if (!appStore_ || !businesses_) return;
    const bool connected = appStore_->isConnected();
    status_->setState(StatusLine::shownState(appStore_->state(), connected), appStore_->lastChecked());
    // Disconnected with the form closed shows only the intro and "Set up". With the form open, it
    // shows the status line and the form. Connected shows the status line and the connected view,
    // whatever open_ is.
    status_->setVisible(connected || open_);
    setUp_->setVisible(!connected && !open_);
    connected_->setVisible(connected);
    form_->setVisible(!connected && open_);
    intro_->setVisible(!connected && !open_);
    updateForm();
    // Vendor, last report and rows are only touched while connected.
    if (!connected) return;

    vendorNote_->setText(QStringLiteral("Vendor ") + appStore_->vendorNumber() +
                         QStringLiteral(". Once Apple's daily report is out (about 8 a.m. Pacific), you get a summary "
                                        "of yesterday's sales, refunds and proceeds."));
    const std::optional<QString>& last = appStore_->lastReport();
    lastReport_->setText(last ? QStringLiteral("Last report: ") + *last : QString());
    // The last report line is hidden when the watcher has no report.
    lastReport_->setVisible(last.has_value());
    drawApps();
}

void AppStoreSection::drawApps() {
    const QList<AppStoreConnect::ReportApp> pickable = AppStoreConnect::pickable(appStore_->seenApps());
    const std::set<QString> chosen = appStore_->chosenApps();
    const std::optional<AppStoreConnect::Routes> routes = appStore_->businessForApp();
    const QList<BusinessProfile>& businesses = businesses_->businesses();
    // Kept so a tick builds on the set this drawing showed.
    drawnChosen_ = chosen;

    // The rows are made again only when the apps or the businesses offered change.
    QStringList shape;
    // Each app adds its row text and branding key joined by a control-character separator. A
    // marker line follows, then each business's id and name. Any change in titles, ids, keys or
    // the business list makes a different shape and a rebuild.
    for (const auto& app : pickable)
        shape << rowText(app) + QLatin1Char('\x1f') + app.brandingKey().value_or(QString());
    shape << QStringLiteral("--");
    for (const BusinessProfile& b : businesses) shape << b.id.toString(QUuid::WithoutBraces) + b.name;
    if (shape != rowsShape_) {
        rowsShape_ = shape;
        // Old widgets are cut off from this section first, so those waiting for deferred deletion
        // can no longer call toggled() or businessChosen().
        for (const AppRow& row : rows_) {
            if (row.business) row.business->disconnect(this);
            row.box->disconnect(this);
        }
        // A redraw may run inside a row's own click.
        while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
            if (QWidget* w = item->widget()) SectionKit::dropLater(w);
            // Deleting the item frees only the layout entry; the widget itself went to dropLater.
            delete item;
        }
        rows_.clear();
        for (const auto& app : pickable) {
            auto* line = new QWidget(connected_);
            QHBoxLayout* layout = SectionKit::row();
            line->setLayout(layout);
            AppRow row;
            row.id = app.id;
            row.routingKey = app.brandingKey().value_or(QString());
            row.box = new QCheckBox(line);
            row.box->setAccessibleName(rowText(app));
            // The title is Apple's text: a plain, wrapping label that toggles the box like its own text.
            row.label = TextStyles::label(rowText(app), Style::callout, false, line);
            // Routes a click on the title to eventFilter(), which clicks the box.
            row.label->installEventFilter(this);
            layout->addWidget(row.box, 0, Qt::AlignTop);
            layout->addWidget(row.label, 1, Qt::AlignTop);
            // A business menu appears only for an app with a routing key, and only when at least
            // one business exists.
            if (!row.routingKey.isEmpty() && !businesses.isEmpty()) {
                QLabel* caption = SectionKit::oneLine(QStringLiteral("Business"), Style::callout, false, line);
                row.business = new QComboBox(line);
                row.business->setSizeAdjustPolicy(QComboBox::AdjustToContents);
                row.business->setAccessibleName(QStringLiteral("Business for ") +
                                                (app.title.isEmpty() ? app.id : AppStoreConnect::plain(app.title)));
                // Index 0 is "Unassigned" and carries no data; every business item carries its id,
                // so a found business is always at an index above 0.
                row.business->addItem(unassigned);
                for (const BusinessProfile& b : businesses) row.business->addItem(b.name, b.id);
                layout->addWidget(caption, 0, Qt::AlignTop);
                layout->addWidget(row.business, 0, Qt::AlignTop);
                const QString key = row.routingKey;
                QComboBox* menu = row.business;
                // activated fires only on a user's choice, so setCurrentIndex in the sync loop
                // below never calls businessChosen().
                connect(menu, &QComboBox::activated, this, [this, key, menu] { businessChosen(key, menu); });
            }
            const QString id = app.id;
            // clicked fires only on a user's click, so setChecked in the sync loop below never
            // calls toggled().
            connect(row.box, &QCheckBox::clicked, this, [this, id](bool on) { toggled(id, on); });
            rowsLayout_->addWidget(line);
            rows_ << row;
        }
    }

    // The rows follow the ticked apps and the assignments.
    for (const AppRow& row : rows_) {
        // This runs on every redraw, rebuilt or not, so ticks follow the watcher's set.
        row.box->setChecked(chosen.count(row.id) > 0);
        if (!row.business) continue;
        // For example, if the routes map this app's key to a business at menu index 2, the menu
        // shows index 2. If the route names a business with no item, findData gives -1 and the
        // index stays 0.
        int index = 0;
        if (routes) {
            const auto found = routes->find(row.routingKey);
            if (found != routes->end())
                // A business deleted since reads as none.
                if (const int at = row.business->findData(found->second); at > 0) index = at;
        }
        row.business->setCurrentIndex(index);
    }

    const bool any = !pickable.isEmpty();
    selectionNote_->setText(chosen.empty() ? kEveryApp : kOnlyTicked);
    selectionNote_->setVisible(any);
    businessNote_->setVisible(any && !businesses.isEmpty());
    noApps_->setVisible(!any);
    // The note depends on the directory's document, the ticked set, every seen app and the current
    // routes.
    revenueCatNote_->setVisible(AppStoreConnect::revenueCatBeside(businesses_->document(), chosen,
                                                                  appStore_->seenApps(), routes));
}

bool AppStoreSection::eventFilter(QObject* watched, QEvent* event) {
    // A click on an app's title toggles its box, as a click on the box's own text would.
    if (event->type() == QEvent::MouseButtonRelease) {
        for (const AppRow& row : rows_)
            if (row.label == watched && row.box->isEnabled()) {
                // click() emits clicked, so this goes through toggled() like a click on the box.
                row.box->click();
                return true;
            }
    }
    return SectionFrame::eventFilter(watched, event);
}

void AppStoreSection::toggled(const QString& id, bool on) {
    if (!appStore_) return;
    // For example, with A and B drawn ticked, unticking B sends [A]. The std::set keeps the list
    // sorted and free of duplicates.
    std::set<QString> chosen = drawnChosen_;
    if (on)
        chosen.insert(id);
    else
        chosen.erase(id);
    // The watcher's answer is shown, or clears the message when it is nullopt; the redraw then
    // shows the set the watcher keeps.
    setMessage(appStore_->chooseApps(QStringList(chosen.begin(), chosen.end())));
    redraw();
}

void AppStoreSection::businessChosen(const QString& routingKey, QComboBox* menu) {
    if (!appStore_) return;
    const QVariant data = menu->currentData();
    // "Unassigned" has no data, so choosing it sends nullopt, which clears the assignment for this
    // routing key.
    const std::optional<QUuid> business = data.isValid() ? std::optional(data.toUuid()) : std::nullopt;
    setMessage(appStore_->assignBusiness(business, routingKey));
    redraw();
}
