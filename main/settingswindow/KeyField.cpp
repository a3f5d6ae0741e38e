#include "settingswindow/KeyField.h"

#include <QLineEdit>
#include <QValidator>

namespace {

// Refuses a text past the bound. The field itself stops one character past it,
// which cuts a long paste short before anything is laid out; this check then
// refuses that whole change, so the field undoes it rather than keeping a
// piece of it.
class LengthBound final : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override {
        return input.size() > KeyField::kMaxLength ? Invalid : Acceptable;
    }
};

} // namespace

void KeyField::bound(QLineEdit* field, std::function<void()> refused) {
    field->setMaxLength(kMaxLength + 1);
    field->setValidator(new LengthBound(field));
    QObject::connect(field, &QLineEdit::inputRejected, field, std::move(refused));
}
