// The desktop program's settings store, $XDG_CONFIG_HOME/quillox/quillox.conf, which Qt's
// QSettings keeps in its INI format. quillox-cli writes the hand-off value into it without
// Qt, in the syntax QSettings reads, leaving every other line of the file as it was, and
// reads the values it shares with the desktop program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qlx::cli {

// $XDG_CONFIG_HOME/quillox/quillox.conf, with ~/.config when the variable is unset,
// empty or not absolute.
[[nodiscard]] std::string settingsFilePath();

// `value` as QSettings reads a string from its INI file: in double quotes, with backslash,
// double quote and control characters escaped. `value` is UTF-8.
[[nodiscard]] std::string iniQuotedString(std::string_view value);

// Sets `key` of the [General] section to the already escaped `rawValue` (creating the
// file, its folder and the section as needed; mode 0600). With `remove`, deletes the key
// instead. False with `error` set when the file cannot be read or written.
[[nodiscard]] bool writeGeneralValue(const std::string& file, const std::string& key, const std::string& rawValue,
                                     bool remove, std::string& error);

// The text value of `key` in the [General] section; std::nullopt when the file or the key
// is missing or the file cannot be read.
[[nodiscard]] std::optional<std::string> readGeneralText(const std::string& file, const std::string& key);

}  // namespace qlx::cli
