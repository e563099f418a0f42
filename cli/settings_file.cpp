// Reading and writing one value of the desktop program's QSettings INI file without Qt.

#include "cli/settings_file.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/atomic_output.h"
#include "platform/dir_handles.h"
#include "platform/error_text.h"
#include "platform/file.h"
#include "platform/files.h"

namespace qlx::cli {
namespace {

std::string trimmed(std::string_view text) {
    // "\r" is in the set so that lines of a file with CRLF endings still compare equal to
    // "[General]" and to keys.
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string reasonText() {
    // Trailing newline characters are cut so the reason can end a one-line message.
    std::string reason = platform::errorText(platform::lastError());
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) {
        reason.pop_back();
    }
    return reason;
}

std::string homeFolder() {
    // HOME is taken only when it is absolute. Otherwise the password database entry for the real
    // user id is used, and "/" is the last resort.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return home;
    }
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return "/";
}

// Creates `folder` and every missing folder above it.
bool makeFolders(const std::string& folder) {
    // An empty path or a folder that can already be entered ends the recursion. The parent is made
    // first; `slash > 0` keeps "/a" from recursing into "".
    if (folder.empty() || platform::canEnterFolder(folder)) {
        return true;
    }
    const std::size_t slash = folder.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !makeFolders(folder.substr(0, slash))) {
        return false;
    }
    // A failed makeFolder still counts as success when the folder can be entered afterwards.
    return platform::makeFolder(folder) || platform::canEnterFolder(folder);
}

bool readWholeFile(const std::string& path, std::string& content, bool& missing) {
    content.clear();
    // A missing file is not an error: it yields true with empty content and `missing` set.
    missing = platform::pathKind(path) == platform::PathKind::Missing;
    if (missing) {
        return true;
    }
    const platform::File file = platform::File::open(path, platform::OpenMode::Read);
    if (!file) {
        return false;
    }
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const std::int64_t got = platform::readFile(file.handle(), buffer.data(), buffer.size());
        if (got < 0) {
            return false;
        }
        content.append(buffer.data(), static_cast<std::size_t>(got));
        // A read shorter than the 64 KiB buffer ends the loop. For a 70000-byte file that is 65536
        // then 4464; for exactly 65536 bytes, a second read of 0 ends it.
        if (got < static_cast<std::int64_t>(buffer.size())) {
            break;
        }
    }
    return true;
}

}  // namespace

std::string settingsFilePath() {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    // The base is used only if it is absolute. With HOME=/home/u and no XDG_CONFIG_HOME, the path
    // is /home/u/.config/quillox/quillox.conf.
    const std::string base =
        configHome != nullptr && configHome[0] == '/' ? std::string(configHome) : homeFolder() + "/.config";
    return base + "/quillox/quillox.conf";
}

std::string iniQuotedString(std::string_view value) {
    std::string escaped = "\"";
    bool escapeHexDigit = false;  // a \x escape just ended; a hex digit after it would join it
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        // After "\x1", a following "a" would be read as "\x1a". Such a hex digit is therefore
        // written as its own escape. The flag stays set through `continue`, so a run of hex digits
        // is escaped whole: bytes 01 'b' 'c' give "\x1\x62\x63".
        if (escapeHexDigit && isHexDigit(c)) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%x", byte);
            escaped += code;
            continue;
        }
        escapeHexDigit = false;
        switch (c) {
            case '"':
            case '\\':
                escaped += '\\';
                escaped += c;
                break;
            case '\t':
                escaped += "\\t";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\r':
                escaped += "\\r";
                break;
            default:
                // Only bytes below 0x20 are escaped. Bytes from 0x80 up pass unchanged, so UTF-8
                // text stays as it is.
                if (byte < 0x20) {
                    char code[8];
                    std::snprintf(code, sizeof code, "\\x%x", byte);
                    escaped += code;
                    escapeHexDigit = true;
                } else {
                    escaped += c;
                }
        }
    }
    escaped += '"';
    return escaped;
}

bool writeGeneralValue(const std::string& file, const std::string& key, const std::string& rawValue, bool remove,
                       std::string& error) {
    std::string content;
    bool missing = false;
    if (!readWholeFile(file, content, missing)) {
        error = "cannot read " + file + ": " + reasonText();
        return false;
    }
    // Removing from a file that does not exist needs no write, and no file is created.
    if (missing && remove) {
        return true;
    }

    std::vector<std::string> lines;
    // A final '\n' adds no empty last element, because the loop stops once `start` reaches the
    // size.
    for (std::size_t start = 0; start < content.size();) {
        const std::size_t end = content.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(content.substr(start));
            break;
        }
        lines.push_back(content.substr(start, end - start));
        start = end + 1;
    }

    const std::string newLine = key + "=" + rawValue;
    std::size_t sectionStart = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (trimmed(lines[i]) == "[General]") {
            sectionStart = i;
            break;
        }
    }
    if (sectionStart == lines.size()) {
        if (remove) {
            return true;
        }
        // Without a [General] section, it is put first, with a blank line between it and any
        // existing content.
        std::vector<std::string> head = {"[General]", newLine};
        if (!lines.empty()) {
            head.emplace_back();
        }
        lines.insert(lines.begin(), head.begin(), head.end());
    } else {
        std::size_t sectionEnd = sectionStart + 1;
        // The section runs until the next line that begins with '[' after trimming, or to the end
        // of the file.
        while (sectionEnd < lines.size() && trimmed(lines[sectionEnd]).rfind('[', 0) != 0) {
            ++sectionEnd;
        }
        std::size_t insertAt = std::string::npos;
        for (std::size_t i = sectionEnd; i-- > sectionStart + 1;) {
            const std::size_t equals = lines[i].find('=');
            if (equals != std::string::npos && trimmed(std::string_view(lines[i]).substr(0, equals)) == key) {
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
                --sectionEnd;
                insertAt = i;
            }
        }
        if (!remove) {
            if (insertAt == std::string::npos) {
                // A new key goes after the section's last non-blank line, ahead of the blank lines
                // before the next section.
                insertAt = sectionEnd;
                while (insertAt > sectionStart + 1 && trimmed(lines[insertAt - 1]).empty()) {
                    --insertAt;
                }
            }
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), newLine);
        }
    }

    std::string output;
    // Every line is rejoined with '\n', so a file that lacked a final newline gains one.
    for (const std::string& line : lines) {
        output += line;
        output += '\n';
    }

    const std::size_t slash = file.find_last_of('/');
    // A path without a slash is written in the current folder.
    const std::string folder = slash == std::string::npos ? std::string(".") : file.substr(0, slash);
    if (!makeFolders(folder)) {
        error = "cannot create the folder " + folder + ": " + reasonText();
        return false;
    }
    // Written beside the file and put in its place whole, so a reader never sees half a file.
    platform::AtomicOutput out;
    if (!out.open(file, 0600)) {
        error = "cannot write " + file + ": " + reasonText();
        return false;
    }
    if (!platform::writeFile(out.handle(), output.data(), output.size()) ||
        !platform::setFileMode(out.handle(), 0600) || !out.commit(platform::ExistingOutput::Replace)) {
        error = "cannot write " + file + ": " + reasonText();
        return false;
    }
    (void)platform::syncFolder(folder);
    return true;
}

namespace {

// A value as QSettings writes a text: in double quotes with backslash escapes, or bare (a
// list of texts joined with ", ").
std::string unquotedValue(const std::string& raw) {
    // A value that is not wrapped in double quotes is returned as it stands.
    if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') {
        return raw;
    }
    std::string value;
    for (std::size_t i = 1; i + 1 < raw.size(); ++i) {
        // The character after a backslash is taken literally. A backslash just before the closing
        // quote has nothing after it inside the quotes, so it is kept: "a\\"b" gives a"b.
        if (raw[i] == '\\' && i + 2 < raw.size()) {
            ++i;
        }
        value.push_back(raw[i]);
    }
    return value;
}

}  // namespace

std::optional<std::string> readGeneralText(const std::string& file, const std::string& key) {
    std::string content;
    bool missing = false;
    if (!readWholeFile(file, content, missing) || missing) {
        return std::nullopt;
    }
    bool inGeneral = false;
    // A last line without '\n' is still read, because `end` falls back to the content's size.
    for (std::size_t start = 0; start < content.size();) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) {
            end = content.size();
        }
        const std::string line = trimmed(std::string_view(content).substr(start, end - start));
        start = end + 1;
        // Any section header moves the scan in or out of [General]. Lines before the first header
        // belong to no section and never match.
        if (line.rfind('[', 0) == 0) {
            inGeneral = line == "[General]";
            continue;
        }
        const std::size_t equals = line.find('=');
        // The first matching key in [General] wins, and its value is trimmed before the quotes are
        // removed.
        if (inGeneral && equals != std::string::npos && trimmed(std::string_view(line).substr(0, equals)) == key) {
            return unquotedValue(trimmed(std::string_view(line).substr(equals + 1)));
        }
    }
    return std::nullopt;
}

}  // namespace qlx::cli
