// Pieces both jobs use when they read their page: a wiped copy of a password, the
// password check, and the quoting test of a field.
#pragma once

#include <string>

#include "jobs/job_request.h"

namespace qlx {

inline constexpr char kEmptyPasswordMessage[] = "Please enter a password";
inline constexpr char kLongPasswordMessage[] = "The password is too long: at most 127 characters are allowed";

// A copy of a password, wiped however it goes.
using JobPassword = RequestPassword;

// True when the password can key the cipher and fits the format (1 to 127 bytes);
// otherwise the reason has been shown (caption "quillox Error").
[[nodiscard]] bool passwordUsable(const std::string& password);

// True when the text begins and ends with a double quote.
[[nodiscard]] inline bool isQuotedField(const std::string& text) {
    return text.size() >= 2 && text.front() == '"' && text.back() == '"';
}

}  // namespace qlx
