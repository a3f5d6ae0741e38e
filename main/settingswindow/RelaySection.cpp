/*
 * Builds the relay settings section. Each of the two sources gets an idle part (a Set up button,
 * or a signing-key form) and a connected part (last-webhook age, Disconnect, a copyable webhook
 * URL, for revenuecat an Authorization value, and the relay's warning). The constructor builds
 * every widget once and ties the watcher's changed signal to scheduleRedraw, so redraw() only
 * toggles visibility and fills values from the RelayWatcher. A setup goes through run(): it sets
 * busy, clears the message and starts finish(), which awaits the watcher's coroutine, shows its
 * answer, clears busy and calls the done callback only on success. Disconnect goes straight to the
 * watcher.
 */
#include "settingswindow/RelaySection.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/KeyText.h"
#include "platform/TextStyles.h"
#include "providers/relay/RelayWatcher.h"
#include "settingswindow/KeyForm.h"
#include "settingswindow/RelativeTime.h"
#include "settingswindow/SectionKit.h"
#include "settingswindow/StatusLine.h"

using TextStyles::Style;

namespace {

const QString kIntro = QStringLiteral(
    "RevenueCat and Shopify can send each purchase to your private Bonk Bell inbox, so the note shows who bought "
    "what. The relay keeps a sale until this computer picks it up, at most 24 hours.");
// Passed through connectedBlock to SectionKit::explanation, which escapes the text and turns each
// **…** pair into bold.
const QString kRevenueCatSteps = QStringLiteral(
    "In RevenueCat: **Project settings \u2192 Integrations \u2192 Webhooks \u2192 + New webhook**. Paste these two, "
    "pick **Production and Sandbox**, save, then press **Send test event**.");
const QString kRevenueCatQuiet =
    QStringLiteral("While this is on, the revenue-watching connection above stays quiet so nothing slaps twice.");
const QString kShopifyKeySteps = QStringLiteral(
    "In your Shopify admin open **Settings \u2192 Notifications \u2192 Webhooks** and copy the signing key shown "
    "there. Paste it here and Bonk Bell gives you the URL to add. The relay keeps that key only to check an order "
    "came from your store; it can't read your store with it.");
const QString kShopifySteps = QStringLiteral(
    "In your Shopify admin: **Settings \u2192 Notifications \u2192 Webhooks \u2192 Create webhook**. Event **Order "
    "payment**, format **JSON**, and the URL below. Orders slap once they're paid.");
// The answer when the watcher is gone before the setup coroutine starts; being a sentence, finish
// shows it as the message and skips the done callback.
const QString kGone = QStringLiteral("Connection cancelled.");

// A source's name, bold, on one line.
QLabel* sourceName(const QString& text, QWidget* parent) {
    QLabel* l = SectionKit::oneLine(text, Style::body, false, parent);
    // Bold is set on a copy of the label's font, so the size and family from the body style stay.
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
}

// A margin-less column installed directly on owner, unlike SectionKit::row, which returns an
// unparented layout the caller must set.
QVBoxLayout* column(QWidget* owner, int spacing) {
    auto* c = new QVBoxLayout(owner);
    c->setContentsMargins(0, 0, 0, 0);
    c->setSpacing(spacing);
    return c;
}

// A value on one line, cut in the middle to the width it is given, the whole
// of it in the tooltip. It can be selected while it is shown whole: a cut
// value selected and pasted into a dashboard would be wrong, so then only
// Copy takes it. The value may come from the relay: it is never read as markup.
class MiddleElidedLabel : public QLabel {
public:
    explicit MiddleElidedLabel(QWidget* parent) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        setWordWrap(false);
        // The Ignored horizontal policy lets the layout give the label less width than its text
        // needs; fit() then cuts the text to that width.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // The 40-pixel floor keeps some of a cut value readable in a narrow row.
        setMinimumWidth(40);
    }
    // full_ keeps the uncut value apart from the shown text, which fit() may shorten.
    void setFullText(const QString& text) {
        full_ = text;
        // Tooltips read text that looks like markup as rich text: escaped, and
        // marked as rich text so the escapes show as the characters they stand for.
        setToolTip(text.isEmpty() ? QString()
                                  : QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() +
                                        QStringLiteral("</p>"));
        // Refits at once, so a new value is cut to the current width without waiting for a resize.
        fit();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // Every width change refits: a wider row can show more of the value, up to all of it.
        fit();
    }

private:
    void fit() {
        // elidedText returns full_ unchanged when it fits in width() and puts an ellipsis in the
        // middle only when it doesn't, which is how the next lines tell the whole case apart.
        const QString shown = fontMetrics().elidedText(full_, Qt::ElideMiddle, width());
        if (shown != text()) setText(shown);
        const bool whole = shown == full_;
        setTextInteractionFlags(whole ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
    }
    QString full_;
};

// The work of a setup, with the watcher held weakly in the coroutine's own frame.
QCoro::Task<std::optional<QString>> revenueCatSetup(QPointer<RelayWatcher> relay) {
    // relay was copied into the coroutine frame as a QPointer, so a watcher destroyed before this
    // point reads as null and is answered with kGone instead of being dereferenced.
    if (!relay) co_return kGone;
    // The watcher's answer passes through as it is: nullopt on success, a sentence otherwise.
    co_return co_await relay->connectRevenueCat();
}

QCoro::Task<std::optional<QString>> shopifySetup(QPointer<RelayWatcher> relay, QString signingKey) {
    if (!relay) co_return kGone;
    // signingKey is a by-value parameter, so it is moved into the watcher's call and later changes
    // to the form's field cannot reach it.
    co_return co_await relay->connectShopify(std::move(signingKey));
}

} // namespace

// CopyRow ---------------------------------------------------------------------

CopyRow::CopyRow(QString label, bool secret, QWidget* parent)
    : QWidget(parent), secret_(secret), valueLabel_(new MiddleElidedLabel(this)),
      copyButton_(new QPushButton(QStringLiteral("Copy"), this)) {
    setObjectName(QStringLiteral("copyRow"));
    QHBoxLayout* row = SectionKit::row(8);
    setLayout(row);
    QLabel* name = SectionKit::oneLine(label, Style::caption, true, this);
    name->setObjectName(QStringLiteral("copyLabel"));
    // A fixed 150-pixel label column makes the values of stacked CopyRows start at the same
    // position.
    name->setFixedWidth(150);
    row->addWidget(name);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system's fixed-width family at the caption style's point size, so the value matches the
    // caption's size.
    mono.setPointSizeF(TextStyles::font(Style::caption).pointSizeF());
    valueLabel_->setFont(mono);
    valueLabel_->setObjectName(QStringLiteral("copyValue"));
    // Stretch 1 gives all spare width to the value, which MiddleElidedLabel then fills or cuts.
    row->addWidget(valueLabel_, 1);
    // A small button, as wide as its word: the room goes to the value.
    copyButton_->setFont(TextStyles::font(Style::caption));
    copyButton_->setObjectName(QStringLiteral("copyButton"));
    // The width is the word's advance plus 16 pixels of padding: a word 40 pixels wide gives a
    // 56-pixel button.
    copyButton_->setFixedWidth(copyButton_->fontMetrics().horizontalAdvance(copyButton_->text()) + 16);
    row->addWidget(copyButton_);
    // Copies value_, the full string, never the label's possibly cut text.
    connect(copyButton_, &QPushButton::clicked, this, [this] { copy(value_, secret_); });
}

void CopyRow::setValue(const QString& value) {
    value_ = value;
    // The cast holds because the constructor always creates valueLabel_ as a MiddleElidedLabel.
    static_cast<MiddleElidedLabel*>(valueLabel_)->setFullText(value);
}

void CopyRow::copy(const QString& value, bool secret) {
    // The clipboard takes ownership of the QMimeData handed to setMimeData, so it is
    // heap-allocated and not deleted here.
    auto* data = new QMimeData;
    data->setText(value);
    // Asks clipboard managers to keep a secret out of their history.
    if (secret) data->setData(passwordManagerHint, QByteArrayLiteral("secret"));
    QGuiApplication::clipboard()->setMimeData(data);
}

// LastWebhook -----------------------------------------------------------------

LastWebhook::LastWebhook(RelativeTimeTicker& ticker, QWidget* parent)
    : QWidget(parent), waiting_(SectionKit::oneLine(waitingText, Style::caption, false, this)),
      age_(new RelativeTimeLabel(ticker, QStringLiteral("last webhook "), QStringLiteral(" ago"), this)) {
    setObjectName(QStringLiteral("lastWebhook"));
    QHBoxLayout* row = SectionKit::row(0);
    setLayout(row);
    // Only the waiting text is tinted; the age label gets the secondary style instead.
    SectionKit::tint(waiting_, SectionKit::warningColor());
    age_->setFont(TextStyles::font(Style::caption));
    TextStyles::makeSecondary(age_);
    row->addWidget(waiting_);
    row->addWidget(age_);
}

void LastWebhook::setDate(std::optional<Instant> date) {
    // With a date, the age label shows itself and waiting hides; with nullopt the age label
    // empties and hides and waiting shows, so one of the two reads at a time.
    age_->setSince(date);
    waiting_->setVisible(!date);
}

// Follows the same test as setDate, so it answers with whichever part is meant to be visible.
QString LastWebhook::text() const { return age_->since() ? age_->text() : waiting_->text(); }

// RelaySection ----------------------------------------------------------------

RelaySection::RelaySection(RelayWatcher& relay, RelativeTimeTicker& ticker, QWidget* parent)
    : SectionFrame(10, parent), relay_(&relay), status_(new StatusLine(ticker, this)) {
    setObjectName(QStringLiteral("relaySection"));
    QHBoxLayout* header = SectionKit::row(6);
    QLabel* heading = SectionKit::title(title, this);
    heading->setWordWrap(false);
    // Heading and status share baseline alignment so their different text styles sit on one line;
    // the stretch pushes the status to the right edge.
    header->addWidget(heading, 0, Qt::AlignBaseline);
    header->addStretch(1);
    status_->setFont(TextStyles::font(Style::callout));
    header->addWidget(status_, 0, Qt::AlignBaseline);
    addRow(header);
    addRow(SectionKit::note(kIntro, this));
    addRow(revenueCatBlock(ticker));
    addRow(SectionKit::divider(this));
    addRow(shopifyBlock(ticker));
    // Starts hidden; setMessage shows it only for a non-empty sentence.
    messageLabel_ = SectionKit::problemLine(this);
    addRow(messageLabel_);

    // Every published value: the sources, their last webhooks and warnings, the state.
    QObject::connect(&relay, &Watcher::changed, this, &SectionFrame::scheduleRedraw);
    // Must come after both blocks are built, since setBusy dereferences setUp_ and shopifyForm_;
    // it also gives the Set up button its first text.
    setBusy(false);
    // Draws at once rather than waiting for the watcher's first change notice.
    redraw();
}

QVBoxLayout* RelaySection::connectedBlock(Block& block, RelaySource source, const QString& steps,
                                          RelativeTimeTicker& ticker, QWidget* parent) {
    // Creates block.connected under parent and returns its column, so the caller appends
    // source-specific rows after the URL row.
    block.connected = new QWidget(parent);
    QVBoxLayout* on = column(block.connected, 6);
    on->addWidget(connectedRow(block, source, ticker, block.connected));
    on->addWidget(SectionKit::explanation(steps, block.connected));
    // The URL is not secret, so Copy puts it on the clipboard without the clipboard-manager hint.
    block.hook = new CopyRow(QStringLiteral("Webhook URL"), false, block.connected);
    on->addWidget(block.hook);
    return on;
}

QWidget* RelaySection::connectedRow(Block& block, RelaySource source, RelativeTimeTicker& ticker, QWidget* parent) {
    auto* row = new QWidget(parent);
    QHBoxLayout* layout = SectionKit::row(8);
    row->setLayout(layout);
    layout->addWidget(sourceName(Relay::title(source), row));
    block.lastWebhook = new LastWebhook(ticker, row);
    layout->addWidget(block.lastWebhook);
    layout->addStretch(1);
    block.disconnect = new QPushButton(QStringLiteral("Disconnect"), row);
    block.disconnect->setObjectName(QStringLiteral("disconnectButton"));
    layout->addWidget(block.disconnect);
    // source is captured by value, so each block's Disconnect removes its own source.
    QObject::connect(block.disconnect, &QPushButton::clicked, this, [this, source] { disconnectSource(source); });
    return row;
}

QWidget* RelaySection::warningRow(Block& block, QWidget* parent) {
    // Starts empty; redraw fills warningText and shows this row only when the relay reports a
    // non-empty warning for the source.
    block.warning = new QWidget(parent);
    block.warning->setObjectName(QStringLiteral("relayWarning"));
    QHBoxLayout* layout = SectionKit::row(6);
    block.warning->setLayout(layout);
    auto* symbol = new StatusSymbol(block.warning);
    symbol->setFont(TextStyles::font(Style::callout));
    symbol->setKind(WatchState::Kind::problem, SectionKit::warningColor());
    layout->addWidget(symbol, 0, Qt::AlignTop);
    // The relay's words: plain text.
    block.warningText = TextStyles::label(QString(), Style::callout, false, block.warning);
    SectionKit::tint(block.warningText, SectionKit::warningColor());
    layout->addWidget(block.warningText, 1);
    return block.warning;
}

QWidget* RelaySection::revenueCatBlock(RelativeTimeTicker& ticker) {
    Block& b = revenueCat_;
    auto* block = new QWidget(this);
    block->setObjectName(QStringLiteral("revenueCatBlock"));
    QVBoxLayout* outer = column(block, 0);

    b.idle = new QWidget(block);
    QHBoxLayout* idle = SectionKit::row(8);
    b.idle->setLayout(idle);
    idle->addWidget(sourceName(Relay::title(RelaySource::revenuecat), b.idle));
    idle->addWidget(SectionKit::oneLine(QStringLiteral("each purchase with customer and product"), Style::body, true,
                                        b.idle));
    idle->addStretch(1);
    // Created without text; setBusy gives it setUpTitle or settingUpTitle.
    setUp_ = new QPushButton(b.idle);
    setUp_->setObjectName(QStringLiteral("setUpButton"));
    idle->addWidget(setUp_);
    QObject::connect(setUp_, &QPushButton::clicked, this, &RelaySection::setUpRevenueCat);
    outer->addWidget(b.idle);

    // connectedBlock fills b.connected, b.hook and b.lastWebhook; the auth row, warning and quiet
    // note then follow the URL in the same column.
    QVBoxLayout* on = connectedBlock(b, RelaySource::revenuecat, kRevenueCatSteps, ticker, block);
    // Shown and copied in full, since it is pasted into RevenueCat; never logged.
    b.auth = new CopyRow(QStringLiteral("Authorization header value"), true, b.connected);
    on->addWidget(b.auth);
    on->addWidget(warningRow(b, b.connected));
    on->addWidget(TextStyles::label(kRevenueCatQuiet, Style::caption, true, b.connected));
    outer->addWidget(b.connected);
    return block;
}

QWidget* RelaySection::shopifyBlock(RelativeTimeTicker& ticker) {
    Block& b = shopify_;
    auto* block = new QWidget(this);
    block->setObjectName(QStringLiteral("shopifyBlock"));
    QVBoxLayout* outer = column(block, 0);

    b.idle = new QWidget(block);
    QVBoxLayout* idle = column(b.idle, 6);
    idle->addWidget(sourceName(Relay::title(RelaySource::shopify), b.idle));
    KeyForm::Texts texts;
    texts.explanation = kShopifyKeySteps;
    texts.placeholder = QStringLiteral("Webhook signing key");
    shopifyForm_ = new KeyForm(texts, b.idle);
    // The watcher answers an empty key: Return starts a setup even then,
    // while the button itself waits for text.
    shopifyForm_->setReturnSubmits(false);
    // Return and the form's submitted signal both lead to connectShopify, which refuses while busy
    // and checks the key itself.
    QObject::connect(shopifyForm_->field(), &QLineEdit::returnPressed, this, &RelaySection::connectShopify);
    QObject::connect(shopifyForm_, &KeyForm::submitted, this, &RelaySection::connectShopify);
    idle->addWidget(shopifyForm_);
    outer->addWidget(b.idle);

    // No auth row is made here, so shopify_.auth stays nullptr and redraw skips it.
    QVBoxLayout* on = connectedBlock(b, RelaySource::shopify, kShopifySteps, ticker, block);
    on->addWidget(warningRow(b, b.connected));
    outer->addWidget(b.connected);
    return block;
}

void RelaySection::redraw() {
    // With the watcher destroyed, the section stays as last drawn.
    if (!relay_) return;
    status_->setState(StatusLine::shownState(relay_->state(), relay_->isConnected()), relay_->lastChecked());
    // The status line is shown only while relay_->isConnected() holds.
    status_->setVisible(relay_->isConnected());
    for (RelaySource source : {RelaySource::revenuecat, RelaySource::shopify}) {
        Block& b = source == RelaySource::revenuecat ? revenueCat_ : shopify_;
        const bool connected = relay_->isConnected(source);
        // idle and connected are set opposite each other, so exactly one part shows per source.
        b.idle->setVisible(!connected);
        b.connected->setVisible(connected);
        // A disconnected source keeps its old values in the hidden connected part; they are
        // overwritten when it connects again.
        if (!connected) continue;
        const auto last = relay_->lastEvent().find(source);
        // No lastEvent entry means no webhook yet, which LastWebhook shows as waiting.
        b.lastWebhook->setDate(last == relay_->lastEvent().end() ? std::nullopt : std::optional(last->second));
        // A missing URL gives an empty row rather than leaving earlier text in place.
        b.hook->setValue(relay_->hookURL(source).value_or(QString()));
        if (b.auth) b.auth->setValue(relay_->revenueCatAuth().value_or(QString()));
        const auto warning = relay_->warnings().find(source);
        // An empty warning string counts as no warning, so the row hides.
        const bool warned = warning != relay_->warnings().end() && !warning->second.isEmpty();
        b.warningText->setText(warned ? warning->second : QString());
        b.warning->setVisible(warned);
    }
}

// Disables only the Set up button and the key form; the Disconnect buttons stay live, since the
// watcher handles those itself.
void RelaySection::setBusy(bool busy) {
    busy_ = busy;
    setUp_->setText(busy ? settingUpTitle : setUpTitle);
    setUp_->setEnabled(!busy);
    shopifyForm_->setBusy(busy);
}

void RelaySection::setMessage(const std::optional<QString>& message) {
    message_ = message;
    // nullopt and an empty sentence both clear and hide the message line.
    SectionKit::setProblem(messageLabel_, message.value_or(QString()));
}

void RelaySection::run(Work work, std::function<void()> done) {
    // A call while busy, or with an empty Work, is dropped without touching the message.
    if (busy_ || !work) return;
    // Busy is set before work() runs, so a click arriving while the setup is pending is refused by
    // the busy_ check above.
    setBusy(true);
    setMessage(std::nullopt);
    // finish starts at once and is not awaited here, so run returns while the setup is still
    // pending.
    finish(QPointer<RelaySection>(this), work(), std::move(done));
}

QCoro::Task<> RelaySection::finish(QPointer<RelaySection> self, QCoro::Task<std::optional<QString>> task,
                                   std::function<void()> done) {
    // finish is static and gets the section as a QPointer, so after the await it reaches the
    // section only through self.
    const std::optional<QString> answer = co_await std::move(task);
    // A section that went away meanwhile is not touched; a hidden one keeps the answer.
    if (!self) co_return;
    self->setMessage(answer);
    self->setBusy(false);
    // done runs only on a nullopt answer; an error sentence leaves, for example, the typed signing
    // key in the field.
    if (!answer && done) done();
}

void RelaySection::setUpRevenueCat() {
    // No done callback: a revenuecat setup has nothing to clear.
    run([relay = relay_] { return revenueCatSetup(relay); }, {});
}

void RelaySection::connectShopify() {
    // Checked here as well, so a refusal cannot overwrite the message while a setup is running.
    if (busy_) return;
    // A key that KeyText::refusal answers with a sentence never reaches the watcher; the sentence
    // becomes the message.
    if (const std::optional<QString> refused = KeyText::refusal(shopifyForm_->key())) {
        setMessage(refused);
        return;
    }
    // A weak pointer to the form, so the success callback does nothing if the form is gone by
    // then.
    QPointer<KeyForm> form(shopifyForm_);
    // The key is read into the capture now, so edits to the field during the setup don't change
    // what is sent.
    run([relay = relay_, key = shopifyForm_->key()] { return shopifySetup(relay, key); },
        [form] {
            if (form) form->clearKey();
        });
}

void RelaySection::disconnectSource(RelaySource source) {
    // The watcher runs the removal by itself and ignores it while a setup runs.
    if (relay_) relay_->disconnect(source);
}
