/*
 * Splits a configured list of encoding names and tells whether a password holds any non-ASCII
 * byte.
 */
#include "jobs/password_encodings.h"

#include <algorithm>

namespace qlx {

std::vector<std::string> parseEncodingList(std::string_view list) {
    std::vector<std::string> names;
    std::string name;
    auto endName = [&] {
        // Empty names from doubled separators and exact repeats are dropped: "A,, B A" gives A and
        // B.
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
        name.clear();
    };
    for (const char c : list) {
        if (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            endName();
        } else {
            name.push_back(c);
        }
    }
    // Ends a name left at the list's end.
    endName();
    return names;
}

bool holdsNonAscii(std::string_view password) {
    return std::any_of(password.begin(), password.end(),
                       [](char c) { return (static_cast<unsigned char>(c) & 0x80) != 0; });
}

}  // namespace qlx
