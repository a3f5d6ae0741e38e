/*
 * Window-free decisions for the business editor. Each function reads only its arguments and
 * returns a fresh value, and none keeps state between calls. The editor passes in the directory's
 * inventory and saved document alongside its own draft (the typed name and the ticked set). It
 * uses the results to lay out the connection list, word the confirmation, report unsaved edits and
 * carry the draft across saved changes.
 */
#include "settingswindow/BusinessEditorRules.h"

#include <algorithm>

namespace BusinessEditorRules {

QList<BusinessSource> sortedByID(QList<BusinessSource> sources) {
    // Stable and keyed on revenueSourceID alone, so sources with equal IDs keep their input order
    // and the result is repeatable for a given list.
    std::stable_sort(sources.begin(), sources.end(), [](const BusinessSource& a, const BusinessSource& b) {
        return a.revenueSourceID() < b.revenueSourceID();
    });
    return sources;
}

QList<ExistingBusinessSource> sourceChoices(const QList<ExistingBusinessSource>& inventory,
                                            const QList<BusinessSource>& saved,
                                            const QSet<BusinessSource>& selection) {
    QList<ExistingBusinessSource> choices = inventory;
    // Saved entries go first and a ticked source that is already saved is not added again, so each
    // source appears once in known.
    QList<BusinessSource> known = saved;
    for (const BusinessSource& s : selection)
        if (!known.contains(s)) known.append(s);
    // QSet iteration order is unspecified; sorting by ID fixes the order in which unavailable
    // entries are appended after the inventory.
    for (const BusinessSource& s : sortedByID(known)) {
        // Whole-source equality, not just the ID, decides whether the inventory already lists this
        // source.
        const bool listed = std::any_of(choices.cbegin(), choices.cend(),
                                        [&](const ExistingBusinessSource& e) { return e.source == s; });
        if (!listed)
            choices.append({s, QStringLiteral("Saved ") + s.revenueSourceID() + QStringLiteral(" (unavailable)")});
    }
    return choices;
}

QString assignmentConfirmation(const QList<BusinessProfile>& businesses, const QList<QUuid>& moveOwners,
                               bool returnsToDefault, const std::optional<QString>& businessName) {
    QStringList sentences;
    if (!moveOwners.isEmpty()) {
        QStringList names;
        // Names come out in the order of businesses, not of moveOwners, and an owner ID with no
        // matching profile contributes no name.
        for (const BusinessProfile& b : businesses)
            if (moveOwners.contains(b.id)) names << b.name;
        sentences << QStringLiteral("Selected connections move from ") + names.join(QStringLiteral(", ")) +
                         QStringLiteral(" to ") + businessName.value_or(QStringLiteral("this business")) +
                         QStringLiteral(", along with their attributable history.");
    }
    if (returnsToDefault)
        sentences << QStringLiteral(
            "Connections you unchecked return to the default business with their attributable history.");
    sentences << QStringLiteral("The providers stay connected and all sales history is kept.");
    return sentences.join(QLatin1Char(' '));
}

bool hasUnsavedEdits(const QString& name, const QSet<BusinessSource>& selection, const BusinessProfile* business) {
    // A null business counts as an empty name with no sources, so any typed text or any tick then
    // reads as unsaved.
    const QString saved = business ? business->name : QString();
    const QSet<BusinessSource> sources =
        business ? QSet<BusinessSource>(business->sources.cbegin(), business->sources.cend()) : QSet<BusinessSource>();
    return name != saved || selection != sources;
}

QString followedName(const QString& typed, const QString& oldSaved, const QString& newSaved) {
    // Example: typed "Acme", old "Acme", new "Acme Co" gives "Acme Co"; typed "Acm" stays "Acm".
    return typed == oldSaved ? newSaved : typed;
}

QSet<BusinessSource> followedSelection(const QSet<BusinessSource>& selection, const QList<BusinessSource>& oldList,
                                       const QList<BusinessSource>& newList, bool isDefault) {
    const QSet<BusinessSource> oldSet(oldList.cbegin(), oldList.cend());
    const QSet<BusinessSource> newSet(newList.cbegin(), newList.cend());
    // Example of untouched ticks: selection {a,b}, old [a,b], new [b,c] gives {b,c}. For the
    // default business with selection {a,d}, a was lost so it goes, d stays, and b and c are
    // added, giving {d,b,c}.
    if (selection == oldSet) return newSet;
    if (!isDefault) return selection;
    QSet<BusinessSource> out = selection;
    for (const BusinessSource& s : oldSet)
        if (!newSet.contains(s)) out.remove(s);
    out.unite(newSet);
    return out;
}

Switch selectionGuard(const std::optional<QUuid>& wanted, const std::optional<QUuid>& current,
                      bool editorHasUnsavedChanges) {
    // Two empty optionals compare equal, so re-choosing "nothing" also goes through.
    if (wanted == current) return Switch::select;
    return editorHasUnsavedChanges ? Switch::refuse : Switch::select;
}

} // namespace BusinessEditorRules
