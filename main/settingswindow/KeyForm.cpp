/*
 * Builds the key form's widgets in one column and runs connect attempts as coroutines. The field's
 * text and the busy flag decide the button through updateButton, which both typing and setBusy
 * call. The button and Return only emit submitted, and the owner then calls attempt. attempt
 * checks the key, clears the message, marks the form busy and hands the watcher's task to the
 * static run. run holds the form through a QPointer, so the answer is shown only if the form still
 * exists when the task ends.
 */
#include "settingswindow/KeyForm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/KeyText.h"
#include "settingswindow/KeyField.h"
#include "settingswindow/SectionKit.h"

KeyForm::KeyForm(Texts texts, QWidget* parent)
    : QWidget(parent), idleTitle_(texts.idleTitle), field_(new QLineEdit(this)), button_(new QPushButton(this)),
      keyRow_(SectionKit::row()), messageLabel_(SectionKit::problemLine(this)) {
    setObjectName(QStringLiteral("keyForm"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    if (!texts.explanation.isEmpty()) column->addWidget(SectionKit::explanation(texts.explanation, this));

    field_->setEchoMode(QLineEdit::Password);
    field_->setPlaceholderText(texts.placeholder);
    // Keys are pasted, never suggested or remembered.
    field_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    KeyField::bound(field_, [this] { setMessage(KeyField::tooLong); });
    field_->setObjectName(QStringLiteral("keyField"));
    button_->setObjectName(QStringLiteral("connectButton"));
    // Stretch 1 gives the field the row's spare width, while the button keeps its own size.
    keyRow_->addWidget(field_, 1);
    keyRow_->addWidget(button_);
    column->addLayout(keyRow_);

    if (!texts.links.isEmpty()) {
        QHBoxLayout* links = SectionKit::row(14);
        for (const Link& link : texts.links) links->addWidget(SectionKit::linkButton(link.title, link.url, this));
        links->addStretch(1);
        column->addLayout(links);
    }
    column->addWidget(messageLabel_);

    // Each edit enables or disables the button again, so an emptied field disables it at once.
    connect(field_, &QLineEdit::textChanged, this, &KeyForm::updateButton);
    connect(field_, &QLineEdit::returnPressed, this, [this] {
        // Return is ignored while returnSubmits_ is off, and the enabled test makes Return do
        // nothing while the form is busy or the field is empty.
        if (returnSubmits_ && button_->isEnabled()) Q_EMIT submitted();
    });
    connect(button_, &QPushButton::clicked, this, [this] {
        if (button_->isEnabled()) Q_EMIT submitted();
    });
    // Sets the idle title and disables the button for the field, which starts empty.
    updateButton();
}

QString KeyForm::key() const { return field_->text(); }

void KeyForm::clearKey() { field_->clear(); }

void KeyForm::setMessage(const std::optional<QString>& message) {
    message_ = message;
    // A nullopt message passes an empty text to the problem line; message_ keeps the optional
    // itself, so callers can tell no message apart from an empty one.
    SectionKit::setProblem(messageLabel_, message.value_or(QString()));
}

void KeyForm::setBusy(bool busy) {
    // An unchanged flag leaves the button as it is.
    if (busy_ == busy) return;
    busy_ = busy;
    updateButton();
}

void KeyForm::updateButton() {
    button_->setText(busy_ ? SectionKit::checking : idleTitle_);
    // A key of only spaces passes: the watcher's own trimming answers it.
    button_->setEnabled(!busy_ && !field_->text().isEmpty());
}

void KeyForm::attempt(Connect connect, std::function<void(bool)> done, bool ownBusy) {
    // These cases return without any message, so a busy form, an empty field or a missing connect
    // function changes nothing on screen.
    if (busy_ || field_->text().isEmpty() || !connect) return;
    // A refused key never reaches connect; its sentence replaces whatever message was shown.
    if (const std::optional<QString> refused = KeyText::refusal(field_->text())) {
        setMessage(refused);
        return;
    }
    setMessage(std::nullopt);
    if (ownBusy) setBusy(true);
    // run is started but not awaited, so attempt returns at once and the answer arrives later
    // through the QPointer copy.
    run(QPointer<KeyForm>(this), connect(field_->text()), std::move(done), ownBusy);
}

QCoro::Task<> KeyForm::run(QPointer<KeyForm> form, QCoro::Task<std::optional<QString>> task,
                           std::function<void(bool)> done, bool ownBusy) {
    const std::optional<QString> answer = co_await std::move(task);
    // A form that went away while the check was suspended is not touched again.
    if (!form) co_return;
    // The message is set first and busy is cleared after it; clearing the field on success
    // disables the button through textChanged; done runs last.
    form->setMessage(answer);
    if (ownBusy) form->setBusy(false);
    if (!answer) form->clearKey();
    if (done) done(!answer.has_value());
}
