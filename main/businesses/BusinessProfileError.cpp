/*
 * Gives each BusinessProfileError case its own enum name as the text of what().
 */
#include "businesses/BusinessProfileError.h"

const char* BusinessProfileError::what() const noexcept {
    switch (case_) {
    case unsupportedVersion: return "unsupportedVersion";
    case invalidSource: return "invalidSource";
    case invalidName: return "invalidName";
    case duplicateID: return "duplicateID";
    case sourceAlreadyAssigned: return "sourceAlreadyAssigned";
    case unknownBusiness: return "unknownBusiness";
    case sourceNotInInventory: return "sourceNotInInventory";
    case duplicateInventorySource: return "duplicateInventorySource";
    case revisionOverflow: return "revisionOverflow";
    case staleDocument: return "staleDocument";
    case defaultBusinessRequired: return "defaultBusinessRequired";
    case cannotRemoveDefault: return "cannotRemoveDefault";
    case importConflict: return "importConflict";
    }
    // The switch names every case, so this line is reached only by a Case value outside the enum;
    // such a value reports the class name.
    return "BusinessProfileError";
}
