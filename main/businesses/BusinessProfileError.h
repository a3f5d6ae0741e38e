#pragma once

#include <exception>

// The one error of the business model, store and directory. The directory
// turns each case into the sentence shown to the user.
class BusinessProfileError : public std::exception {
public:
    enum Case {
        unsupportedVersion,
        invalidSource,
        invalidName,
        duplicateID,
        sourceAlreadyAssigned,
        unknownBusiness,
        sourceNotInInventory,
        duplicateInventorySource,
        revisionOverflow,
        staleDocument,
        defaultBusinessRequired,
        cannotRemoveDefault,
        importConflict,
    };

    BusinessProfileError(Case c) : case_(c) {}
    Case value() const { return case_; }
    const char* what() const noexcept override;

    friend bool operator==(const BusinessProfileError& a, const BusinessProfileError& b) {
        return a.case_ == b.case_;
    }

private:
    Case case_;
};
