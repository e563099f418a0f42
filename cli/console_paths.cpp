// Command-line paths for the console front ends.

#include "cli/console_paths.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "bundle/path_helpers.h"
#include "platform/files.h"

namespace qlx::console {

namespace {

// How much of an absolute path is its root: "/" here; on Windows "C:/" or
// "//server/share/". 0 for a relative path.
std::size_t rootLength(const std::string& path) {
#ifdef _WIN32
    // A drive root such as "C:/"; rooted has already turned every backslash into a slash.
    if (path.size() >= 3 && path[1] == ':' && path[2] == '/') {
        return 3;
    }
    // A share root: for "//srv/sh/a" the server name ends at index 5 and the share name at 8, so
    // the root is the 9 bytes "//srv/sh/"; with no slash after the share name, the whole path is
    // root.
    if (path.rfind("//", 0) == 0) {
        const std::size_t server = path.find('/', 2);
        const std::size_t share = server == std::string::npos ? server : path.find('/', server + 1);
        return share == std::string::npos ? path.size() : share + 1;
    }
    return 0;
#else
    return !path.empty() && path.front() == '/' ? 1 : 0;
#endif
}

// `path` with a root of its own: relative paths start from the working folder.
std::string rooted(std::string path) {
#ifdef _WIN32
    // Backslashes become slashes first, so rootLength and the splitting in absolutePath see only
    // one separator.
    std::replace(path.begin(), path.end(), '\\', '/');
    const std::string here = platform::workingFolder();
    if (path.size() >= 2 && path[1] == ':' && (path.size() == 2 || path[2] != '/')) {
        path.insert(2, "/");  // "C:docs": the drive's root is meant
    } else if (path.front() == '/' && path.rfind("//", 0) != 0 && here.size() >= 2) {
        path = here.substr(0, 2) + path;  // the working folder's drive
    }
#else
    // On POSIX the working folder is looked up only for a relative path; when it comes back empty,
    // the path stays relative.
    const std::string here = rootLength(path) == 0 ? platform::workingFolder() : std::string{};
#endif
    if (rootLength(path) == 0 && !here.empty()) {
        path = here + "/" + path;
    }
    return path;
}

}  // namespace

std::string absolutePath(const std::string& path) {
    if (path.empty()) {
        return path;
    }
    const std::string full = rooted(path);
    const std::size_t root = rootLength(full);
    std::vector<std::string> parts;
    bool parentStep = false;
    // Splits what follows the root at each slash. start may reach full.size(), so the last part is
    // read. Empty parts (from repeated or trailing slashes) and "." are dropped, so "/a//./b/"
    // gives a and b, joined as "/a/b".
    std::size_t start = root;
    while (start <= full.size()) {
        const std::size_t end = std::min(full.find('/', start), full.size());
        const std::string part = full.substr(start, end - start);
        if (!part.empty() && part != ".") {
            parentStep = parentStep || part == "..";
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string joined = root == 0 ? "/" : full.substr(0, root);
    for (const std::string& part : parts) {
        if (joined.back() != '/') {
            joined += '/';
        }
        joined += part;
    }
    // Only a ".." needs the disk; when canonicalPath gives nothing, the joined text is returned
    // with its ".." parts still in it.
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

// Bytes from 0x80 up pass unchanged, so UTF-8 names stay readable; byte 0x1b, for example, is
// shown as \x1b.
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
