/*
 * Keeps a draft of one business (its typed name and ticked connections) over the shared
 * BusinessDirectory and redraws it from the directory on each change. The constructor records what
 * it last saw of the business; directoryChanged compares against that record and uses
 * BusinessEditorRules to carry the draft forward. Applying connections snapshots the ticks and
 * document revision in applySources, optionally asks through a window-modal dialog, then
 * confirmSourceAssignment writes only if the revision is still the one prepared against. detach
 * and the destructor clear attached_ so late callbacks stop acting.
 */
#include "settingswindow/BusinessProfileEditor.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimeZone>
#include <QVBoxLayout>
#include <QWindow>

#include "base/Clock.h"
#include "base/FormatMoney.h"
#include "businessdirectory/BusinessDirectory.h"
#include "platform/Defaults.h"
#include "platform/TextStyles.h"
#include "settings/Settings.h"
#include "settingswindow/BusinessEditorRules.h"
#include "settingswindow/ConnectionLabel.h"
#include "settingswindow/ElidingCheckBox.h"
#include "settingswindow/SectionKit.h"
#include "wincards/WinCardBrandStorage.h"
#include "wincards/WinCardCopy.h"
#include "wincards/WinCardText.h"

using TextStyles::Style;

namespace {

// Order and duplicates of the list are lost; used for comparisons where only membership matters.
QSet<BusinessSource> asSet(const QList<BusinessSource>& list) { return QSet<BusinessSource>(list.cbegin(), list.cend()); }

QLabel* caption(const QString& text) { return TextStyles::label(text, Style::caption, true); }

} // namespace

BusinessProfileEditor::BusinessProfileEditor(BusinessDirectory& directory, const QUuid& businessID,
                                             std::function<void(bool)> onDraftChanged, BusinessEditorOptions options,
                                             QWidget* parent)
    : QWidget(parent), directory_(&directory), businessID_(businessID), onDraftChanged_(std::move(onDraftChanged)),
      options_(std::move(options)) {
    setObjectName(QStringLiteral("businessEditor"));
    // Filling defaults here lets sampleCard and the brand block call the clock and preview maker
    // without null checks; the sleeper is passed on unchanged.
    if (!options_.previewImage) options_.previewImage = &WinCardBrandStorage::previewImage;
    if (!options_.clock) options_.clock = &Clock::system();
    // The seen* snapshot is what directoryChanged later diffs against; starting the ticks equal to
    // the saved sources means a fresh editor reports no unsaved edits.
    const BusinessProfile* b = business();
    seenPresent_ = b != nullptr;
    seenName_ = b ? b->name : QString();
    seenSources_ = b ? b->sources : QList<BusinessSource>();
    seenRevision_ = directory.document().revision;
    sourceSelection_ = asSet(seenSources_);
    // Without settings the seen stamp stays empty and amounts false, and settingsChanged is never
    // connected (see below), so its settings dereference is not reached.
    if (options_.settings) {
        seenStamp_ = options_.settings->winCardLogoStamp();
        seenAmounts_ = options_.settings->showWinAmounts();
    }

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Every row lives inside content_, so redraw can hide the whole editor at once when the
    // business disappears.
    content_ = new QWidget;
    outer->addWidget(content_);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    // 1. The name row and its lettering note.
    QHBoxLayout* nameRow = SectionKit::row();
    // The field is filled before textChanged is connected further down, so construction triggers
    // no nameEdited.
    nameField_ = new QLineEdit(seenName_);
    nameField_->setObjectName(QStringLiteral("businessName"));
    nameField_->setPlaceholderText(QStringLiteral("Business name"));
    nameRow->addWidget(nameField_, 1);
    saveName_ = new QPushButton(QStringLiteral("Save name"));
    saveName_->setObjectName(QStringLiteral("saveName"));
    nameRow->addWidget(saveName_);
    column->addLayout(nameRow);
    letteringNote_ = caption(lettering);
    letteringNote_->setObjectName(QStringLiteral("letteringNote"));
    column->addWidget(letteringNote_);

    // 2. The connections.
    column->addWidget(SectionKit::title(QStringLiteral("Connections")));
    togglesColumn_ = new QVBoxLayout;
    togglesColumn_->setSpacing(4);
    column->addLayout(togglesColumn_);
    noChoices_ = caption(QStringLiteral("Connect a sales provider in its section above, then assign it here."));
    noChoices_->setObjectName(QStringLiteral("noChoices"));
    column->addWidget(noChoices_);
    apply_ = new QPushButton(QStringLiteral("Apply connections"));
    apply_->setObjectName(QStringLiteral("applyConnections"));
    column->addWidget(apply_, 0, Qt::AlignLeft);
    unavailable_ = caption(QStringLiteral("Unavailable connections keep their saved assignments and sales history."));
    unavailable_->setObjectName(QStringLiteral("unavailableNote"));
    column->addWidget(unavailable_);
    message_ = SectionKit::note(QString());
    message_->setObjectName(QStringLiteral("editorMessage"));
    column->addWidget(message_);

    // 3. and 4. The logo row with its notes, and the sample card.
    WinCardBrandSource source;
    // These lambdas query the directory on every call, so the block always sees the current logo;
    // the brand uses the typed, unsaved name, which lets the preview show a name before it is
    // saved.
    source.brand = [this] { return typedBrand(); };
    source.previewImage = options_.previewImage;
    source.logoImage = [this] { return directory_->logoImage(businessID_); };
    source.sourceIsSmall = [this] { return directory_->logoSourceIsSmall(businessID_); };
    source.hasLogo = [this] {
        const auto brand = directory_->brand(businessID_);
        return brand && brand->logo.has_value();
    };
    source.importLogo = [this](const QString& path) { return importLogo(path); };
    source.removeLogo = [this] { directory_->removeLogo(businessID_); };
    WinCardBrandBlock::Texts texts;
    texts.choose = QStringLiteral("Choose business logo\u2026");
    texts.remove = QStringLiteral("Remove logo");
    texts.logoLabel = QStringLiteral("Business logo");
    texts.previewLabel = QStringLiteral("Business card preview");
    texts.smallSource = QStringLiteral("Use a logo at least 300 px wide for a sharp card.");
    // With the business gone the block gets no card spec to draw.
    block_ = new WinCardBrandBlock(std::move(source), [this]() -> std::optional<WinCardSpec> {
        if (!business()) return std::nullopt;
        return sampleCard();
    }, texts, options_.sleeper);
    block_->addMiddle(block_->errorLine());
    block_->addMiddle(caption(QStringLiteral(
        "The logo is copied into Bonk Bell. Your business logo is separate from the combined Win cards settings "
        "below.")));
    legacyNote_ = caption(QStringLiteral(
        "This business currently uses your existing logo. Choose or remove a logo to customize it."));
    legacyNote_->setObjectName(QStringLiteral("legacyLogoNote"));
    block_->addMiddle(legacyNote_);
    block_->addMiddle(block_->smallSourceNote());
    column->addWidget(block_);
    caption_ = caption(sampleCaption);
    caption_->setObjectName(QStringLiteral("previewCaption"));
    column->addWidget(caption_);

    // 5. The default business's note, or the removal.
    defaultNote_ = caption(QStringLiteral(
        "The default business keeps connections that have not been assigned to another business. It cannot be "
        "removed."));
    defaultNote_->setObjectName(QStringLiteral("defaultNote"));
    column->addWidget(defaultNote_);
    remove_ = new QPushButton(QStringLiteral("Remove business\u2026"));
    remove_->setObjectName(QStringLiteral("removeBusiness"));
    column->addWidget(remove_, 0, Qt::AlignLeft);

    connect(nameField_, &QLineEdit::textChanged, this, &BusinessProfileEditor::nameEdited);
    connect(nameField_, &QLineEdit::returnPressed, this, &BusinessProfileEditor::saveName);
    connect(saveName_, &QPushButton::clicked, this, &BusinessProfileEditor::saveName);
    connect(apply_, &QPushButton::clicked, this, &BusinessProfileEditor::applySources);
    connect(remove_, &QPushButton::clicked, this, &BusinessProfileEditor::askRemoval);
    // All following of saved state starts from this signal; detach disconnects it.
    connect(directory_, &BusinessDirectory::changed, this, &BusinessProfileEditor::directoryChanged);
    if (options_.settings)
        connect(&options_.settings->defaults(), &Defaults::changed, this, &BusinessProfileEditor::settingsChanged,
                Qt::QueuedConnection);
    // A null focused window, as when the application loses focus, is ignored; hidden editors do
    // not rebuild.
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focused) {
        if (focused && isVisible()) rebuildPreview();
    });
    // The first redraw sets visibility, button states and the toggles from the initial snapshot.
    redraw();
}

BusinessProfileEditor::~BusinessProfileEditor() {
    // Cleared before cancelling, so anything reached during teardown sees the editor as detached.
    attached_ = false;
    cancelPendingWork();
}

void BusinessProfileEditor::detach() {
    attached_ = false;
    // Drops every directory connection to this editor; the focus and settings connections stay.
    disconnect(directory_, nullptr, this, nullptr);
    cancelPendingWork();
}

const BusinessProfile* BusinessProfileEditor::business() const { return directory_->document().business(businessID_); }

bool BusinessProfileEditor::isDefault() const { return directory_->document().defaultBusinessID == businessID_; }

QString BusinessProfileEditor::name() const { return nameField_->text(); }

QList<ExistingBusinessSource> BusinessProfileEditor::sourceChoices() const {
    const BusinessProfile* b = business();
    return BusinessEditorRules::sourceChoices(directory_->inventory(), b ? b->sources : QList<BusinessSource>(),
                                              sourceSelection_);
}

QString BusinessProfileEditor::sourceLabel(const ExistingBusinessSource& choice) const {
    std::optional<QString> usedBy;
    // Only an owner other than this business is named, and an owner ID with no profile leaves
    // usedBy empty.
    if (const auto owner = directory_->document().owner(choice.source); owner && *owner != businessID_)
        if (const BusinessProfile* other = directory_->document().business(*owner)) usedBy = other->name;
    return ConnectionLabel::text(ConnectionLabel::providerName(choice.source), ConnectionLabel::accountName(choice),
                                 usedBy);
}

QString BusinessProfileEditor::assignmentConfirmation() const {
    const BusinessProfile* b = business();
    // Reads the owners and default-return flag prepared by applySources; with nothing prepared the
    // text is only the closing sentence.
    return BusinessEditorRules::assignmentConfirmation(directory_->businesses(), pendingMoveOwners_,
                                                       pendingReturnsToDefault_,
                                                       b ? std::optional(b->name) : std::nullopt);
}

void BusinessProfileEditor::setTicked(const BusinessSource& source, bool ticked) {
    const bool had = sourceSelection_.contains(source);
    // No change means no draft report and no redraw.
    if (had == ticked) return;
    if (ticked) sourceSelection_.insert(source);
    else sourceSelection_.remove(source);
    reportDraftState();
    redraw();
}

// ---- connections ----

void BusinessProfileEditor::applySources() {
    // Each attempt clears the previous message, including a stale-choice notice.
    editorMessage_.reset();
    const BusinessProfile* b = business();
    if (!b) {
        redraw();
        return;
    }
    // Ticks equal to the saved set leave nothing to apply.
    if (sourceSelection_ == asSet(b->sources)) {
        redraw();
        return;
    }
    const BusinessProfilesDocument& document = directory_->document();
    // The ticks and the revision are frozen here; confirmSourceAssignment refuses if the document
    // has moved since.
    pendingAssignment_ = sourceSelection_;
    expectedAssignmentRevision_ = document.revision;
    pendingSourceOwners_.clear();
    // Sources with no owner, or already owned by this business, need no move and are not recorded.
    for (const BusinessSource& s : sourceSelection_)
        if (const auto owner = document.owner(s); owner && *owner != businessID_) pendingSourceOwners_.insert(s, *owner);
    const QList<QUuid> owners = pendingSourceOwners_.values();
    pendingMoveOwners_.clear();
    // Owners may repeat in the hash values; walking the directory's businesses lists each once, in
    // its order. Example: a and b owned by X, c by Y give values [X,X,Y] and owners X then Y as
    // the directory lists them.
    for (const BusinessProfile& other : directory_->businesses())
        if (owners.contains(other.id)) pendingMoveOwners_.append(other.id);
    pendingReturnsToDefault_ = false;
    // Unticking in the default business is not a return to it, so only other businesses set the
    // flag, and any saved source left unticked does.
    if (!isDefault())
        for (const BusinessSource& s : b->sources)
            if (!sourceSelection_.contains(s)) pendingReturnsToDefault_ = true;
    redraw();
    // Adding only unowned sources writes at once; moves or returns ask first.
    if (!pendingSourceOwners_.isEmpty() || pendingReturnsToDefault_) askAssignment();
    else confirmSourceAssignment();
}

void BusinessProfileEditor::confirmSourceAssignment() {
    // When editing is paused the prepared change is dropped silently; the ticks stay.
    if (!directory_->canEdit()) {
        clearPendingAssignment();
        return;
    }
    // A call with nothing prepared, for example after the dialog's change was cleared, does
    // nothing.
    if (!pendingAssignment_ || !expectedAssignmentRevision_) return;
    // A document another writer stored behind this window counts as a new
    // revision: the change was prepared against what is no longer there.
    const bool storedElsewhere = directory_->followStoredDocument();
    // Any of the three conditions means the change was prepared against something no longer there;
    // the ticks are kept and the stale message asks for another apply.
    if (storedElsewhere || directory_->selectedBusinessID() != businessID_ ||
        directory_->document().revision != *expectedAssignmentRevision_) {
        editorMessage_ = BusinessEditorRules::staleChoice;
        clearPendingAssignment();
        redraw();
        return;
    }
    // Sorted so the list written does not depend on QSet order.
    const QList<BusinessSource> list =
        BusinessEditorRules::sortedByID(QList<BusinessSource>(pendingAssignment_->cbegin(), pendingAssignment_->cend()));
    const QHash<BusinessSource, QUuid> owners = pendingSourceOwners_;
    const std::uint64_t revision = *expectedAssignmentRevision_;
    // On success the ticks are reset to what the directory stored, which can differ from the
    // prepared set; on failure they stay as ticked.
    if (directory_->setSources(list, businessID_, owners, revision)) {
        const BusinessProfile* b = business();
        sourceSelection_ = b ? asSet(b->sources) : QSet<BusinessSource>();
        reportDraftState();
    }
    // The prepared change is cleared whether or not the write succeeded.
    clearPendingAssignment();
    redraw();
}

void BusinessProfileEditor::clearPendingAssignment() {
    pendingAssignment_.reset();
    expectedAssignmentRevision_.reset();
    pendingSourceOwners_.clear();
    pendingMoveOwners_.clear();
    pendingReturnsToDefault_ = false;
}

void BusinessProfileEditor::reportDraftState() {
    // Passes true when the typed name or ticks differ from the saved business.
    if (onDraftChanged_) onDraftChanged_(BusinessEditorRules::hasUnsavedEdits(name(), sourceSelection_, business()));
}

void BusinessProfileEditor::cancelPendingWork() {
    // Dialogs are closed without their answer and then the prepared change is dropped, so no
    // dialog can confirm it afterwards.
    block_->cancelPendingWork();
    closeDialog(assignmentDialog_);
    closeDialog(removalDialog_);
    clearPendingAssignment();
}

// Closed without its answer: whatever it was asking is dropped.
void BusinessProfileEditor::closeDialog(QPointer<QMessageBox>& dialog) {
    // The pointer is cleared and the box disconnected before closing, so its finished handler
    // neither confirms nor clears on the way out.
    if (QMessageBox* box = dialog.data()) {
        dialog.clear();
        disconnect(box, nullptr, this, nullptr);
        box->close();
        box->deleteLater();
    }
}

void BusinessProfileEditor::askAssignment() {
    // Only one assignment dialog exists at a time; an earlier one is closed without its answer.
    closeDialog(assignmentDialog_);
    // Parented to the top-level window rather than this editor, so cancelPendingWork is what
    // closes it when the editor goes.
    auto* box = new QMessageBox(window());
    box->setObjectName(QStringLiteral("changeConnections"));
    box->setWindowTitle(QStringLiteral("Change connections?"));
    box->setTextFormat(Qt::PlainText);
    // The text is composed once from the state prepared just before; it is not refreshed while
    // open.
    box->setText(assignmentConfirmation());
    QPushButton* apply = box->addButton(QStringLiteral("Apply connection changes"), QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(apply);
    box->setEscapeButton(cancel);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    assignmentDialog_ = box;
    connect(box, &QMessageBox::finished, this, [this, box, apply] {
        // A finished signal from a box that has been replaced is ignored.
        if (assignmentDialog_ != box) return;
        assignmentDialog_.clear();
        // Cancel and Escape alike drop the prepared change.
        if (box->clickedButton() == apply) confirmSourceAssignment();
        else clearPendingAssignment();
    });
    // open() returns at once; the answer arrives through finished.
    box->open();
}

void BusinessProfileEditor::askRemoval() {
    closeDialog(removalDialog_);
    auto* box = new QMessageBox(window());
    box->setObjectName(QStringLiteral("removeBusinessDialog"));
    box->setWindowTitle(QStringLiteral("Remove business?"));
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("Its connections return to the default business. All connections and sales history "
                                "will be kept, and the view returns to All businesses."));
    QPushButton* remove = box->addButton(QStringLiteral("Remove business"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Cancel is both default and escape, so Enter or Escape never removes the business.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    removalDialog_ = box;
    connect(box, &QMessageBox::finished, this, [this, box, remove] {
        if (removalDialog_ != box) return;
        removalDialog_.clear();
        // A refusal shows in the section's error row.
        if (box->clickedButton() == remove) directory_->remove(businessID_);
    });
    box->open();
}

// ---- name, logo and preview ----

void BusinessProfileEditor::saveName() {
    // On refusal the typed text stays; on success the field shows the stored name, which may
    // differ from what was typed, and the resulting textChanged reports the draft state.
    if (!directory_->rename(businessID_, name())) return;
    if (const BusinessProfile* b = business()) nameField_->setText(b->name);
}

std::optional<WinCardBrand> BusinessProfileEditor::typedBrand() const {
    // Lettering comes from the typed name; an empty result becomes no lettering, while the logo
    // comes from the saved brand.
    const QString lettering = WinCardText::productName(name());
    std::optional<WinCardLogo> logo;
    if (const auto saved = directory_->brand(businessID_)) logo = saved->logo;
    WinCardBrand brand{lettering.isEmpty() ? std::nullopt : std::optional(lettering), logo};
    // Neither lettering nor logo gives no brand.
    if (brand.isEmpty()) return std::nullopt;
    return brand;
}

WinCardSpec BusinessProfileEditor::sampleCard() const {
    WinCardSpec card;
    card.title = QStringLiteral("New sale!");
    // Today's date in the system zone; a fixed 49 USD amount appears only when settings ask for
    // amounts.
    card.dateText = WinCardCopy::dateText(options_.clock->now(), QTimeZone::systemTimeZone());
    if (options_.settings && options_.settings->showWinAmounts())
        card.amountText = formatMoney(49.0, QStringLiteral("USD"));
    return card;
}

std::optional<QString> BusinessProfileEditor::importLogo(const QString& path) {
    // nullopt here means no message beside the logo controls, for both refusals without a sentence
    // and a successful import.
    if (!attached_ || !directory_->canEdit()) return std::nullopt;
    if (directory_->selectedBusinessID() != businessID_ || !business()) return std::nullopt;
    if (directory_->importLogo(path, businessID_)) return std::nullopt;
    // Editing paused meanwhile: that hold concerns the whole section and stays in its row.
    if (!directory_->canEdit()) return std::nullopt;
    // The refusal of this logo shows beside the button that chose it, where
    // the eye is; the section's row, often off screen, keeps section-wide errors.
    std::optional<QString> refusal = directory_->error();
    // Cleared so the same refusal does not also appear in the section's row.
    directory_->clearError();
    return refusal;
}

void BusinessProfileEditor::rebuildPreview() {
    // Nothing to preview for a missing business.
    if (!business()) return;
    block_->refresh();
    redraw();
}

// Typing schedules a refresh instead of rebuilding on every key; other triggers rebuild at once.
void BusinessProfileEditor::schedulePreview() { block_->scheduleRefresh(); }

// ---- what starts work ----

void BusinessProfileEditor::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each showing reports the draft state and rebuilds the preview from current data.
    reportDraftState();
    rebuildPreview();
}

void BusinessProfileEditor::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Hiding drops open dialogs and a prepared change.
    cancelPendingWork();
}

void BusinessProfileEditor::nameEdited() {
    reportDraftState();
    schedulePreview();
    redraw();
}

void BusinessProfileEditor::directoryChanged() {
    // Once detached, directory changes are ignored.
    if (!attached_) return;
    const BusinessProfile* b = business();
    const bool present = b != nullptr;
    const QString savedName = b ? b->name : QString();
    const QList<BusinessSource> savedSources = b ? b->sources : QList<BusinessSource>();
    // Compared before seenRevision_ is updated, so the preview rebuilds only for a real document
    // change.
    const bool revisionMoved = directory_->document().revision != seenRevision_;
    seenRevision_ = directory_->document().revision;
    // seenPresent_ is updated only after both checks, so a business appearing or vanishing runs
    // both the ticks block and the name block.
    if (savedSources != seenSources_ || present != seenPresent_) {
        sourceSelection_ =
            BusinessEditorRules::followedSelection(sourceSelection_, seenSources_, savedSources, isDefault());
        seenSources_ = savedSources;
        reportDraftState();
    }
    if (savedName != seenName_ || present != seenPresent_) {
        const QString followed = BusinessEditorRules::followedName(name(), seenName_, savedName);
        seenName_ = savedName;
        seenPresent_ = present;
        // The text is set only when it changes, so textChanged and nameEdited fire only then.
        if (followed != name()) nameField_->setText(followed);
        reportDraftState();
    }
    seenPresent_ = present;
    if (revisionMoved) rebuildPreview();
    redraw();
}

void BusinessProfileEditor::settingsChanged() {
    const QString stamp = options_.settings->winCardLogoStamp();
    const bool amounts = options_.settings->showWinAmounts();
    // Only a real change to the stamp or the amounts setting rebuilds the preview.
    if (stamp == seenStamp_ && amounts == seenAmounts_) return;
    seenStamp_ = stamp;
    seenAmounts_ = amounts;
    rebuildPreview();
}

// ---- drawing ----

QList<QCheckBox*> BusinessProfileEditor::toggles() const {
    QList<QCheckBox*> out;
    for (int i = 0; i < togglesColumn_->count(); ++i)
        if (auto* box = qobject_cast<QCheckBox*>(togglesColumn_->itemAt(i)->widget())) out << box;
    return out;
}

QCheckBox* BusinessProfileEditor::toggle(const BusinessSource& source) const {
    for (QCheckBox* box : toggles())
        if (box->property("sourceID").toString() == source.revenueSourceID()) return box;
    return nullptr;
}

void BusinessProfileEditor::redrawToggles() {
    const BusinessProfile* b = business();
    const QList<BusinessSource> saved = b ? b->sources : QList<BusinessSource>();
    QList<std::tuple<BusinessSource, QString, bool>> wanted;
    for (const ExistingBusinessSource& choice : sourceChoices())
        wanted.append({choice.source, sourceLabel(choice), !(isDefault() && saved.contains(choice.source))});
    // Labels and enabled flags take part in the comparison, so a renamed owner also rebuilds the
    // boxes.
    if (wanted != drawnToggles_) {
        // Rebuilt only when the list or a label changed. The box being
        // clicked may be one that goes (unticking a connection that is no
        // longer configured drops it from the list) while it is still inside
        // its own toggled signal.
        for (QCheckBox* box : toggles()) SectionKit::dropLater(box, togglesColumn_);
        for (const auto& [source, label, enabled] : wanted) {
            auto* box = new ElidingCheckBox(label);
            box->setProperty("sourceID", source.revenueSourceID());
            box->setEnabled(enabled);
            // The lambda keeps its own copy of the source, not a reference into wanted.
            connect(box, &QCheckBox::toggled, this, [this, s = source](bool on) { setTicked(s, on); });
            togglesColumn_->addWidget(box);
        }
        drawnToggles_ = wanted;
        // Tab order is reset after the boxes are replaced.
        SectionKit::orderTabs(this);
    }
    // Check states are set on every redraw with signals blocked, so this does not call setTicked
    // back.
    for (const auto& [source, label, enabled] : wanted) {
        QCheckBox* box = toggle(source);
        if (!box) continue;
        const QSignalBlocker block(box);
        box->setChecked(sourceSelection_.contains(source));
    }
    noChoices_->setVisible(wanted.isEmpty());
}

void BusinessProfileEditor::redraw() {
    const BusinessProfile* b = business();
    // The widgets are kept but hidden while the business is missing.
    content_->setVisible(b != nullptr);
    if (!b) return;
    // The whole content is disabled while the directory refuses edits.
    content_->setEnabled(directory_->canEdit());
    const QString typed = name();
    const QString trimmed = BusinessText::trimmed(typed);
    // Enabled for a non-blank name that differs exactly from the saved one; "Acme " against saved
    // "Acme" still enables it.
    saveName_->setEnabled(!trimmed.isEmpty() && typed != b->name);
    // Shown when card lettering would render the typed name differently from its trimmed text.
    letteringNote_->setVisible(WinCardText::productName(typed) != trimmed);
    redrawToggles();
    apply_->setEnabled(sourceSelection_ != asSet(b->sources));
    bool missing = false;
    // A saved source missing from the directory's inventory shows the unavailable note.
    for (const BusinessSource& s : b->sources) {
        bool configured = false;
        for (const ExistingBusinessSource& e : directory_->inventory()) configured = configured || e.source == s;
        missing = missing || !configured;
    }
    unavailable_->setVisible(missing);
    message_->setText(editorMessage_.value_or(QString()));
    message_->setVisible(editorMessage_.has_value());
    legacyNote_->setVisible(b->brand.usesLegacyBrand);
    // Any typed name that differs from the saved one switches the caption to the name-preview
    // wording.
    caption_->setText(typed == b->name ? sampleCaption : namePreviewCaption);
    defaultNote_->setVisible(isDefault());
    remove_->setVisible(!isDefault());
}
