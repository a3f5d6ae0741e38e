#pragma once

#include <optional>

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include "businesses/BusinessProfilesDocument.h"
#include "businesses/BusinessSource.h"

// The business editor's decisions that need no window: which connections it
// offers, what its confirmation says, whether it holds unsaved edits, how its
// fields follow a change made elsewhere, and whether the business section may
// switch away from it.
namespace BusinessEditorRules {

// The configured connections in the directory's order, then every saved or
// ticked connection that is no longer configured, by revenueSourceID, as
// "Saved <id> (unavailable)".
QList<ExistingBusinessSource> sourceChoices(const QList<ExistingBusinessSource>& inventory,
                                            const QList<BusinessSource>& saved,
                                            const QSet<BusinessSource>& selection);

// `sources` ordered by revenueSourceID (stable).
QList<BusinessSource> sortedByID(QList<BusinessSource> sources);

// The "Change connections?" message: the move sentence when connections come
// from other businesses (named in `businesses`' order), the return sentence
// when unticked ones go back to the default business, and the closing
// sentence. `businessName` absent reads "this business".
QString assignmentConfirmation(const QList<BusinessProfile>& businesses, const QList<QUuid>& moveOwners,
                               bool returnsToDefault, const std::optional<QString>& businessName);

// Unsaved edits: the typed name differs from the saved one (exactly) or the
// ticks differ from the saved connections. A missing business has "" and none.
bool hasUnsavedEdits(const QString& name, const QSet<BusinessSource>& selection, const BusinessProfile* business);

// The name field after the saved name went from `oldSaved` to `newSaved`: it
// follows only while it showed the old saved name.
QString followedName(const QString& typed, const QString& oldSaved, const QString& newSaved);

// The ticks after the saved connections went from `oldList` to `newList`:
// untouched ticks follow; in the default business the connections it lost
// are unticked and its new ones ticked, keeping the user's other ticks;
// otherwise the ticks stay.
QSet<BusinessSource> followedSelection(const QSet<BusinessSource>& selection, const QList<BusinessSource>& oldList,
                                       const QList<BusinessSource>& newList, bool isDefault);

// What the business section does when asked to show `wanted` while
// `current` is shown: re-choosing the current one always goes through.
enum class Switch { select, refuse };
Switch selectionGuard(const std::optional<QUuid>& wanted, const std::optional<QUuid>& current,
                      bool editorHasUnsavedChanges);

inline const QString switchRefusal =
    QStringLiteral("Save the business name and apply its connection changes before switching businesses.");
inline const QString addRefusal =
    QStringLiteral("Save the business name and apply its connection changes before adding another business.");
inline const QString staleChoice = QStringLiteral(
    "Business settings changed while you were choosing connections. Your choices were kept; review them and "
    "apply again.");

} // namespace BusinessEditorRules
