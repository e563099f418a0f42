// The message templates' formatting and the form of every failing system call's message.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace qlx {

// The system's message text for the calling thread's last error (ends in a line break).
[[nodiscard]] std::string systemErrorText();

// printf-style formatting of the message templates ("Error opening file %s\nReason: %s").
// Only %s and %d are used by the templates.
[[nodiscard]] std::string formatMessage(std::string_view pattern, std::initializer_list<std::string_view> args);

// Shows "template(path, systemErrorText())" with the given caption and the error icon:
// the form of every failing system call's message.
void showSystemError(std::string_view pattern, std::string_view path, std::string_view caption = "Error");

}  // namespace qlx
