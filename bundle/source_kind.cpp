/*
 * Classifies a path as special (a pipe, socket or device) from its own kind, or from what a
 * symbolic link to a file resolves to, and shows the two messages for such files: an error when
 * one is named as a source, a warning when one is met in a folder.
 */
#include "bundle/source_kind.h"

#include "platform/files.h"
#include "platform/messages.h"
#include "platform/window_ops.h"

namespace qlx {

bool isSpecialFile(const std::string& path) {
    return isSpecialKind(path, platform::pathKind(path));
}

bool isSpecialKind(const std::string& path, platform::PathKind kind) {
    if (kind == platform::PathKind::Special) {
        return true;
    }
    if (kind == platform::PathKind::SymlinkToFile) {
        const std::string target = platform::canonicalPath(path);
        // A link whose canonical path comes back empty is treated as not special.
        return !target.empty() && platform::pathKind(target) == platform::PathKind::Special;
    }
    return false;
}

void showSpecialFileRefused(const std::string& path) {
    ui::showMessage(
        formatMessage("File %s is not a regular file (a pipe, socket or device) and cannot be encrypted", {path}),
        "quillox Error", ui::Icon::Error);
}

void showSpecialFileLeftOut(const std::string& path) {
    ui::showMessage(formatMessage("File %s is not a regular file (a pipe, socket or device) and is left out", {path}),
                    "quillox", ui::Icon::Warning);
}

}  // namespace qlx
