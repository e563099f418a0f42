// What a parser of the file layouts found wrong with the bytes it was given. The layouts
// carry no text of their own: each caller turns a fault into the message it documents.
#pragma once

#include <optional>
#include <utility>

namespace qlx {

enum class FormatError {
    Truncated,              // fewer bytes than the layout needs
    BadStartMarker,         // a bundle that does not begin with "start"
    BadDataMarker,          // no "data" after the entry table
    BadEndMarker,           // no "end" at the end of the bundle
    NegativeCount,          // an entry count below zero
    TableDoesNotFit,        // the entry table and the markers are longer than the bundle
    NegativeSize,           // an entry or a body size below zero
    SizesDoNotAddUp,        // the entry sizes do not fill the data area exactly
    BadMagic,               // a header without its magic text (wrong password or no .qlx data)
    PadCountMismatch,       // a header whose filler count does not fit its plain size
    BodyLengthMismatch,     // a header that does not name the body before it
    BadTrailerMagic,        // the last bytes are no self-decrypting trailer
    TrailerSizeOutOfRange,  // a trailer whose .qlx size does not fit the file
};

// The fault's name as the tests print it ("Truncated", ...).
[[nodiscard]] const char* formatErrorName(FormatError error);

// A parsed value, or the fault that kept it from being parsed.
template <class T>
class [[nodiscard]] Parsed {
public:
    Parsed(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
    Parsed(FormatError error) : error_(error) {}   // NOLINT(google-explicit-constructor)

    [[nodiscard]] bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    // Only when ok().
    [[nodiscard]] T& operator*() { return *value_; }
    [[nodiscard]] const T& operator*() const { return *value_; }
    [[nodiscard]] T* operator->() { return &*value_; }
    [[nodiscard]] const T* operator->() const { return &*value_; }
    // Only when !ok().
    [[nodiscard]] FormatError error() const { return error_; }

private:
    std::optional<T> value_;
    FormatError error_ = FormatError::Truncated;
};

// The fault a check found, or nothing when the bytes hold.
using FormatFault = std::optional<FormatError>;

}  // namespace qlx
