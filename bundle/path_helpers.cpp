// The quoted path list, default output names, the extension test, and folder-tree deletion.
#include "bundle/path_helpers.h"

#include <cerrno>

#include "bundle/gathering.h"
#include "jobs/job_settings.h"
#include "platform/error_text.h"
#include "platform/files.h"

namespace qlx {

int joinMultiSelection(const std::string& folder, const std::vector<std::string>& names, std::string& list) {
    const bool endsInSlash = !folder.empty() && folder.back() == '/';
    for (const std::string& name : names) {
        const std::string path = endsInSlash ? folder + name : folder + "/" + name;
        if (!quotablePath(path)) {
            showUnquotablePath(path);
            continue;
        }
        list += quotePath(path);
        list += ' ';
        ++jobSettings.sourceCount;
    }
    return jobSettings.sourceCount;
}

int extractQuotedPaths(std::vector<std::string>& slots, std::string_view list, int count) {
    if (count <= 0) {
        return 0;
    }
    if (slots.size() < static_cast<std::size_t>(count)) {
        slots.resize(static_cast<std::size_t>(count));
    }
    std::string_view rest = list;
    for (int i = 0; i < count; ++i) {
        const std::size_t quote = rest.find('"');
        if (quote == std::string_view::npos) {
            return 1;
        }
        // A quote followed by a space closes the previous path: this path starts after the
        // space and the next opening quote.
        std::size_t start = quote + 1;
        if (start < rest.size() && rest[start] == ' ') {
            start += 2;
        }
        if (start > rest.size()) {
            return 1;
        }
        const std::size_t end = rest.find('"', start);
        if (end == std::string_view::npos) {
            return 1;
        }
        const std::string_view path = rest.substr(start, end - start);
        if (path != " ") {
            slots[static_cast<std::size_t>(i)] = std::string(path);
        }
        rest = rest.substr(start);
    }
    return 0;
}

std::string defaultOutputPath(const std::string& firstPath, bool plainQlx) {
    std::string output = firstPath;
    if (platform::canEnterFolder(firstPath)) {
        if (output.size() > 1 && output.back() == '/') {
            output.pop_back();
        }
    } else if (endsWithExtension(output, ".qlx") == 0) {
        // The last dot anywhere in the path, as in /my.docs/README -> /my.
        const std::size_t dot = output.rfind('.');
        if (dot != std::string::npos) {
            output.erase(dot);
        }
    } else {
        output += ".qlx";
    }
    output += plainQlx ? ".qlx" : ".exe";
    return output;
}

int endsWithExtension(std::string_view path, std::string_view extension) {
    if (path.size() < 4 || extension.size() != 4) {
        return 0;
    }
    return path.substr(path.size() - 4) == extension ? 1 : 0;
}

bool quotablePath(std::string_view path) {
    return path.find_first_of("\"\n\r") == std::string_view::npos;
}

std::string quotePath(std::string_view path) {
    std::string quoted;
    quoted.reserve(path.size() + 2);
    quoted += '"';
    quoted += path;
    quoted += '"';
    return quoted;
}

int countQuotedPaths(std::string_view list) {
    std::size_t quotes = 0;
    for (const char c : list) {
        if (c == '"') {
            ++quotes;
        }
    }
    return static_cast<int>(quotes / 2);
}

void showUnquotablePath(const std::string& path) {
    ui::showMessage(formatMessage(kUnquotablePathMessage, {path}), "quillox Error", ui::Icon::Error);
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string lastComponent(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int deleteFolderTree(const std::string& folder) {
    jobSettings.cancelRequested = false;
    const std::string top = folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
    // A symbolic link given as the folder is not entered: what it points to is not ours.
    if (platform::pathKind(top) == platform::PathKind::SymlinkToFolder) {
        platform::setLastError(ENOTDIR);
        showSystemError("Error removing directory %s\nReason: %s", folder);
        return 1;
    }

    walkMode = WalkMode::DeleteFiles;
    (void)walkFolder(folder, "*", false);
    walkMode = WalkMode::Add;

    walkMode = WalkMode::RemoveFolders;
    (void)walkFolder(folder, "*", false);
    walkMode = WalkMode::Add;

    if (!platform::removeFolder(folder)) {
        showSystemError("Error removing directory %s\nReason: %s", folder);
        return 1;
    }
    return 0;
}

}  // namespace qlx
