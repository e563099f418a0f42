// The command handed over at start, without the settings store: the keyword (the command
// line's first word), the decimal number after it, the case of the keyword, and the path
// text that case works with. Kept free of the user interface so it can be tested and
// fuzzed on its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qlx {

// Cases by keyword (letter case matters), compared in this order.
inline constexpr int kHandOffCaseEncrypt = 1;            // "dll_encrypt"
inline constexpr int kHandOffCaseSelfDecrypt = 2;        // "dll_selfdecrypt"
inline constexpr int kHandOffCaseQlxFile = 3;            // "qlx_file"
inline constexpr int kHandOffCaseEncryptFolder = 4;      // "dll_encryptf"
inline constexpr int kHandOffCaseSelfDecryptFolder = 5;  // "dll_selfdecryptf"
inline constexpr int kHandOffCaseOther = 6;              // anything else, also an empty line

struct HandedOverCommand {
    std::string keyword;
    std::optional<int> number;  // the decimal number after the keyword, when there is one
    int handOffCase = kHandOffCaseOther;
};

// Reads the keyword and the number (as a "%s %d" scan would: blanks skipped, an optional
// sign, digits; a number out of the int range counts as none) and the keyword's case.
[[nodiscard]] HandedOverCommand parseHandedOverCommand(std::string_view commandLine);

// The path text of a case: the handed-over list (`cmdLineValue`) for the "dll_" keywords;
// for "qlx_file" the command line from its first double quote on ("" without one); for any
// other keyword the whole command line.
[[nodiscard]] std::string handedOverPathText(int handOffCase, std::string_view commandLine,
                                             std::string_view cmdLineValue);

}  // namespace qlx
