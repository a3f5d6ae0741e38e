/*
 * Builds the businesses section of the Settings window and keeps it in step with a
 * BusinessDirectory, which holds the list, the selection and the last error. The picker, each
 * row's "Edit" button, the add row and "Dismiss" all act on the directory. Changing the selection
 * or adding a business is checked first against the editor's last unsaved-edits report. The
 * directory's changed signal comes back through directoryChanged, which schedules a redraw. redraw
 * then rebuilds the picker, the rows and the editor from the directory's state. Besides the
 * widgets, the section keeps only the feedback line, the unsaved flag and the last selection it
 * saw.
 */
#include "settingswindow/BusinessSettingsSection.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "businessdirectory/BusinessDirectory.h"
#include "platform/Pickers.h"
#include "platform/TextStyles.h"
#include "settingswindow/BusinessEditorRules.h"
#include "platform/ElidedLabel.h"
#include "settingswindow/SectionKit.h"

using TextStyles::Style;

namespace {

// Side of a row's logo box in device-independent pixels. The image is scaled by the device pixel
// ratio, so on a 2x screen a 56-pixel image fills the 28-point box.
constexpr int kRowLogoSide = 28;

// The object name that row() searches for: "business.row." followed by the business id's text.
QString rowName(const QUuid& id) { return QStringLiteral("business.row.") + BusinessText::uuidText(id); }

} // namespace

// seenSelection_ starts at the current selection, so directoryChanged clears the unsaved flag only
// when the selection really moves.
BusinessSettingsSection::BusinessSettingsSection(BusinessDirectory& directory, BusinessEditorOptions editorOptions,
                                                 QWidget* parent)
    : SectionFrame(12, parent), directory_(directory), editorOptions_(std::move(editorOptions)),
      seenSelection_(directory.selectedBusinessID()) {
    setObjectName(QStringLiteral("businessSection"));
    QVBoxLayout* column = rows();

    headline_ = SectionKit::title(QString());
    headline_->setObjectName(QStringLiteral("businessesHeadline"));
    column->addWidget(headline_);

    QHBoxLayout* pickerRow = SectionKit::row();
    pickerRow->addWidget(SectionKit::oneLine(QStringLiteral("View"), Style::body));
    picker_ = new QComboBox;
    picker_->setObjectName(QStringLiteral("businessView"));
    Pickers::takeWheelOnlyWithFocus(picker_);
    // A long business name must not widen the section past the window.
    Pickers::keepNarrow(picker_);
    pickerRow->addWidget(picker_, 1);
    column->addLayout(pickerRow);
    // activated fires only on a user's choice. The "All businesses" item carries an invalid
    // QVariant, which becomes nullopt, meaning no selection.
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        const QVariant tag = picker_->itemData(index);
        selectBusiness(tag.isValid() ? std::optional(tag.toUuid()) : std::nullopt);
        // The picker shows the directory's selection, also after a refusal.
        scheduleRedraw();
    });

    rowsColumn_ = new QVBoxLayout;
    rowsColumn_->setSpacing(6);
    column->addLayout(rowsColumn_);

    addRow_ = new QWidget;
    QHBoxLayout* add = SectionKit::row();
    addRow_->setLayout(add);
    newName_ = new QLineEdit;
    newName_->setObjectName(QStringLiteral("newBusinessName"));
    newName_->setPlaceholderText(QStringLiteral("New business name"));
    add->addWidget(newName_, 1, Qt::AlignVCenter);
    add_ = new QPushButton(QStringLiteral("Add business"));
    add_->setObjectName(QStringLiteral("addBusiness"));
    add->addWidget(add_, 0, Qt::AlignVCenter);
    column->addWidget(addRow_);
    connect(newName_, &QLineEdit::returnPressed, this, &BusinessSettingsSection::createBusiness);
    connect(add_, &QPushButton::clicked, this, &BusinessSettingsSection::createBusiness);
    // Redraws on each keystroke so the add button's enabled state follows whether the trimmed name
    // is empty.
    connect(newName_, &QLineEdit::textChanged, this, [this] { scheduleRedraw(); });

    creation_ = SectionKit::note(QString());
    creation_->setObjectName(QStringLiteral("creationMessage"));
    column->addWidget(creation_);

    errorRow_ = new QWidget;
    QHBoxLayout* errorLayout = SectionKit::row();
    errorRow_->setLayout(errorLayout);
    error_ = SectionKit::problemLine();
    error_->setObjectName(QStringLiteral("businessError"));
    errorLayout->addWidget(error_, 1, Qt::AlignTop);
    errorLayout->addSpacing(8);
    dismiss_ = new QPushButton(QStringLiteral("Dismiss"));
    dismiss_->setObjectName(QStringLiteral("dismissError"));
    errorLayout->addWidget(dismiss_, 0, Qt::AlignTop);
    column->addWidget(errorRow_);
    // The error row is hidden by a later redraw, once the directory reports no error.
    connect(dismiss_, &QPushButton::clicked, this, [this] { directory_.clearError(); });

    divider_ = SectionKit::divider();
    column->addWidget(divider_);
    editorSlot_ = new QVBoxLayout;
    editorSlot_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(editorSlot_);
    allNote_ = SectionKit::note(allBusinessesHelp);
    allNote_->setObjectName(QStringLiteral("allBusinessesNote"));
    column->addWidget(allNote_);

    column->addWidget(TextStyles::label(
        QStringLiteral("Activity without a matching connection stays unassigned in All businesses. Each connection "
                       "belongs to one business at a time."),
        Style::caption, true));

    // Selection, list and error changes made anywhere reach the section through this signal. The
    // redraw below fills every widget before the section is first shown.
    connect(&directory_, &BusinessDirectory::changed, this, &BusinessSettingsSection::directoryChanged);
    redraw();
}

void BusinessSettingsSection::settingsWindowWillClose() {
    // editor_ is null when no business is selected.
    if (editor_) editor_->cancelPendingWork();
}

void BusinessSettingsSection::directoryChanged() {
    // Any new selection, from here or from anywhere else, ends the last report.
    if (directory_.selectedBusinessID() != seenSelection_) {
        seenSelection_ = directory_.selectedBusinessID();
        editorHasUnsavedChanges_ = false;
    }
    // A redraw is scheduled even when the selection is unchanged, because names, logos or the
    // error may have changed.
    scheduleRedraw();
}

void BusinessSettingsSection::selectBusiness(const std::optional<QUuid>& id) {
    // The guard is given the target, the current selection and the unsaved flag. For example,
    // picking B while A has unsaved edits is refused, and the directory's selection stays on A.
    if (BusinessEditorRules::selectionGuard(id, directory_.selectedBusinessID(), editorHasUnsavedChanges_) ==
        BusinessEditorRules::Switch::refuse) {
        creationMessage_ = BusinessEditorRules::switchRefusal;
        scheduleRedraw();
        return;
    }
    // A refusal shows as the directory's error.
    directory_.select(id);
}

void BusinessSettingsSection::createBusiness() {
    // Adding selects the new business, which would replace the editor, so this is refused while
    // the editor reports unsaved edits.
    if (editorHasUnsavedChanges_) {
        creationMessage_ = BusinessEditorRules::addRefusal;
        scheduleRedraw();
        return;
    }
    const QString typed = newName_->text();
    // The business is created with no source. On nullopt nothing changes here, and the typed name
    // stays in the field.
    const std::optional<QUuid> id = directory_.create(typed, std::optional<BusinessSource>());
    if (!id) return;
    QString name = typed;
    // The stored name is used for the message when the directory has the business, since it may
    // differ from what was typed.
    if (const BusinessProfile* b = directory_.document().business(*id)) name = b->name;
    newName_->clear();
    directory_.select(*id);
    // For example, adding "Acme" as the third business gives "Added Acme. 3 businesses saved."
    creationMessage_ = QStringLiteral("Added ") + name + QStringLiteral(". ") +
                       QString::number(directory_.businesses().size()) + QStringLiteral(" businesses saved.");
    scheduleRedraw();
}

void BusinessSettingsSection::editorReported(const QUuid& id, bool unsaved) {
    // Each editor's callback carries the id it was made for. A late report from the editor of a
    // business that is no longer selected is therefore ignored.
    if (directory_.selectedBusinessID() == id) editorHasUnsavedChanges_ = unsaved;
}

QWidget* BusinessSettingsSection::row(const QUuid& id) const {
    // From the layout: rows made before the last redraw may still await their deletion.
    for (int i = 0; i < rowsColumn_->count(); ++i)
        if (QWidget* w = rowsColumn_->itemAt(i)->widget(); w && w->objectName() == rowName(id)) return w;
    return nullptr;
}

void BusinessSettingsSection::redraw() {
    const bool canEdit = directory_.canEdit();
    const QList<BusinessProfile>& businesses = directory_.businesses();
    headline_->setText(QStringLiteral("Businesses (") + QString::number(businesses.size()) + QLatin1Char(')'));

    {
        // Stops the rebuild and setCurrentIndex below from firing the picker's signals.
        const QSignalBlocker block(picker_);
        QList<std::pair<QString, QVariant>> items{{QStringLiteral("All businesses"), QVariant()}};
        for (const BusinessProfile& b : businesses) items.append({b.name, QVariant(b.id)});
        Pickers::setItems(picker_, items);
        const std::optional<QUuid> selected = directory_.selectedBusinessID();
        // If the selected id is not among the items, findData returns -1 and the picker falls back
        // to "All businesses" at index 0.
        const int at = selected ? picker_->findData(*selected) : 0;
        picker_->setCurrentIndex(at < 0 ? 0 : at);
        picker_->setEnabled(canEdit);
    }

    redrawRows();
    addRow_->setEnabled(canEdit);
    // Needs a name that is not blank after trimming, so a field holding only spaces keeps the
    // button disabled.
    add_->setEnabled(!BusinessText::trimmed(newName_->text()).isEmpty());
    creation_->setText(creationMessage_.value_or(QString()));
    creation_->setVisible(creationMessage_.has_value());
    // An empty string is passed when the directory has no error.
    SectionKit::setProblem(error_, directory_.error().value_or(QString()));
    // "Dismiss" hands the focus to the add row just above it.
    SectionKit::setShown(dismiss_, canEdit, newName_);
    SectionKit::setShown(errorRow_, directory_.error().has_value(), newName_);
    // Runs after the rows are rebuilt, so the editor is added to its slot below them.
    placeEditor();
    // Rows and the editor made now would otherwise come last in the tab chain.
    SectionKit::orderTabs(this);
}

void BusinessSettingsSection::redrawRows() {
    // A row may go while its own "Edit" is being clicked.
    while (QLayoutItem* item = rowsColumn_->takeAt(0)) {
        if (QWidget* w = item->widget()) SectionKit::dropLater(w);
        delete item;
    }
    const std::optional<QUuid> selected = directory_.selectedBusinessID();
    for (const BusinessProfile& b : directory_.businesses()) {
        auto* rowWidget = new QWidget;
        rowWidget->setObjectName(rowName(b.id));
        rowWidget->setAccessibleName(b.name);
        QHBoxLayout* line = SectionKit::row(10);
        rowWidget->setLayout(line);
        // The logo is shown only when the directory returns an image and that image is not null.
        // Otherwise the row starts with the name.
        if (const auto image = directory_.logoImage(b.id); image && !image->isNull()) {
            auto* logo = new QLabel;
            logo->setObjectName(QStringLiteral("businessLogo"));
            const qreal ratio = devicePixelRatioF();
            QImage fitted = image->scaled(QSize(kRowLogoSide, kRowLogoSide) * ratio, Qt::KeepAspectRatio,
                                          Qt::SmoothTransformation);
            fitted.setDevicePixelRatio(ratio);
            logo->setPixmap(QPixmap::fromImage(fitted));
            logo->setFixedSize(kRowLogoSide, kRowLogoSide);
            logo->setAlignment(Qt::AlignCenter);
            line->addWidget(logo, 0, Qt::AlignVCenter);
        }
        auto* name = new ElidedLabel(b.name, 2);
        name->setObjectName(QStringLiteral("businessName"));
        QFont font = TextStyles::font(Style::body);
        // The selected business's name is drawn demi-bold.
        font.setWeight(selected == b.id ? QFont::DemiBold : QFont::Normal);
        name->setFont(font);
        line->addWidget(name, 1, Qt::AlignVCenter);
        if (directory_.document().defaultBusinessID == b.id) {
            QLabel* mark = SectionKit::oneLine(QStringLiteral("Default"), Style::caption, true);
            mark->setObjectName(QStringLiteral("defaultMark"));
            line->addWidget(mark, 0, Qt::AlignVCenter);
        }
        line->addSpacing(8);
        // The selected row shows "Editing" in place of an "Edit" button, so the open business
        // cannot be chosen again from its own row.
        if (selected == b.id) {
            QLabel* editing = SectionKit::oneLine(QStringLiteral("Editing"), Style::caption, true);
            editing->setObjectName(QStringLiteral("editingMark"));
            line->addWidget(editing, 0, Qt::AlignVCenter);
        } else {
            auto* edit = new QPushButton(QStringLiteral("Edit"));
            edit->setObjectName(QStringLiteral("editBusiness"));
            edit->setEnabled(directory_.canEdit());
            // The id is captured by value, so each button keeps its own business after the loop
            // moves on.
            connect(edit, &QPushButton::clicked, this, [this, id = b.id] { selectBusiness(id); });
            line->addWidget(edit, 0, Qt::AlignVCenter);
        }
        rowsColumn_->addWidget(rowWidget);
    }
}

// The editor of the selected business, made afresh for each business.
void BusinessSettingsSection::placeEditor() {
    const std::optional<QUuid> selected = directory_.selectedBusinessID();
    // An editor is shown only when a selected id still names a business in the document. A
    // selection whose business is gone shows "All businesses" help instead.
    const bool shown = selected && directory_.document().business(*selected);
    // The editor is replaced when it should be hidden or when it belongs to a different business
    // than the one selected.
    if (editor_ && (!shown || editor_->businessID() != *selected)) {
        BusinessProfileEditor* old = editor_.data();
        // The pointer is cleared first, so editor_ is already null while the old editor is
        // detached and hidden. Its deletion is deferred to the event loop.
        editor_.clear();
        old->detach();
        old->hide();
        old->deleteLater();
    }
    if (shown && !editor_) {
        const QUuid id = *selected;
        editor_ = new BusinessProfileEditor(
            directory_, id, [this, id](bool unsaved) { editorReported(id, unsaved); }, editorOptions_);
        editorSlot_->addWidget(editor_);
    }
    divider_->setVisible(shown);
    allNote_->setVisible(!shown);
}
