// --password-encoding and the settings file's "LegacyPasswordEncodings": in which bytes the
// password typed here as UTF-8 keys a file.

#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/console_paths.h"
#include "cli/settings_file.h"
#include "jobs/password_encodings.h"
#include "platform/secure_clear.h"
#include "platform/text_encoding.h"

namespace qlx::cli {

// Gives an empty text when the encoding is acceptable, and an empty encoding counts as acceptable
// (it means the password stays UTF-8). Otherwise it gives a message, with the name passed through
// console::printable so stray bytes cannot disturb the terminal.
std::string passwordEncodingProblem(const std::string& encoding) {
    if (encoding.empty() || platform::encodingKnown(encoding)) {
        return {};
    }
    return "unknown password encoding: " + console::printable(encoding);
}

// An empty encoding leaves `password` untouched. Otherwise the UTF-8 text is wiped on both paths:
// on failure nothing is left in `password`, and on success the converted bytes take its place.
bool encodePassword(const std::string& encoding, std::string& password, std::string& error) {
    if (encoding.empty()) {
        return true;
    }
    std::string converted;
    if (platform::convertFromUtf8(password, encoding, converted) != platform::Conversion::Converted) {
        platform::secureClear(password);
        error = "the password cannot be written in the encoding " + console::printable(encoding);
        return false;
    }
    platform::secureClear(password);
    password = std::move(converted);
    return true;
}

std::vector<std::string> storedLegacyEncodings() {
    // When the file or the key is absent, or the file is unreadable, kDefaultLegacyEncodings is
    // parsed instead.
    const std::optional<std::string> stored = readGeneralText(settingsFilePath(), kLegacyEncodingsKey);
    return parseEncodingList(stored ? *stored : std::string(kDefaultLegacyEncodings));
}

}  // namespace qlx::cli
