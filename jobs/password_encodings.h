// The encodings a password is tried in when it does not open a file as typed: old Windows
// programs keyed with the bytes of the Windows code page, not with UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qlx {

// The settings file's value naming them, and what it holds unless the user changed it.
inline constexpr char kLegacyEncodingsKey[] = "LegacyPasswordEncodings";
inline constexpr char kDefaultLegacyEncodings[] = "WINDOWS-1252";

// The names in a list such as "WINDOWS-1252, ISO-8859-2" (commas or spaces between them).
[[nodiscard]] std::vector<std::string> parseEncodingList(std::string_view list);

// True when the password holds a byte outside ASCII: only then can another encoding give
// other bytes.
[[nodiscard]] bool holdsNonAscii(std::string_view password);

}  // namespace qlx
