#pragma once

#include <stdexcept>
#include <string>

// A stored or received JSON value that does not have the expected shape: a
// required member is missing, a member has the wrong type, or a value is not
// one the reader knows. Readers of whole documents catch it and refuse the
// document as a whole.
class DecodingError : public std::runtime_error {
public:
    enum class Kind { keyNotFound, typeMismatch, dataCorrupted };
    DecodingError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};
