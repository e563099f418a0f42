// Command-line paths for the console front ends.

#include "cli/console_paths.h"

#include <cstdio>
#include <vector>

#include "bundle/path_helpers.h"
#include "platform/files.h"

namespace qlx::console {

std::string absolutePath(const std::string& path) {
    if (path.empty()) {
        return path;
    }
    std::string full = path;
    if (full.front() != '/') {
        const std::string here = platform::workingFolder();
        if (!here.empty()) {
            full = here + "/" + full;
        }
    }
    std::vector<std::string> parts;
    bool parentStep = false;
    std::size_t start = 0;
    while (start <= full.size()) {
        const std::size_t end = std::min(full.find('/', start), full.size());
        const std::string part = full.substr(start, end - start);
        if (!part.empty() && part != ".") {
            parentStep = parentStep || part == "..";
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string joined;
    for (const std::string& part : parts) {
        joined += "/" + part;
    }
    if (joined.empty()) {
        joined = "/";
    }
    if (parentStep) {
        std::string resolved = platform::canonicalPath(joined);
        if (!resolved.empty()) {
            return resolved;
        }
    }
    return joined;
}

std::string unquotableReason(const std::string& path) {
    if (quotablePath(path)) {
        return {};
    }
    return "the path " + printable(path) +
           " holds a double quote or a line break, which a quoted path list cannot carry; rename it first";
}

std::string printable(const std::string& text) {
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            shown += "\\n";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", byte);
            shown += code;
        } else {
            shown += c;
        }
    }
    return shown;
}

}  // namespace qlx::console
