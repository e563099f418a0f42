// Gathering a list of files or one folder tree into a bundle, with the folder walk that
// counts and adds the files of a tree.
#include "bundle/gathering.h"

#include "bundle/bundle_writer.h"
#include "bundle/path_helpers.h"
#include "bundle/source_kind.h"
#include "format/qlx_header_layout.h"
#include "jobs/job_settings.h"
#include "platform/files.h"

namespace qlx {

std::int32_t fileTotal = 0;
std::int32_t walkPosition = 0;
WalkMode walkMode = WalkMode::Add;

namespace {

// State of one walk run: the folder given to its top-level call and its last component.
struct WalkRun {
    std::string root;
    std::string rootName;
    int depth = 0;
    bool refused = false;  // a file the format cannot hold was met: the run stops
};
WalkRun walkRun;
int leftOut = 0;

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string joinPath(const std::string& folder, const std::string& name) {
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The entry name of a file below the walk root: the root's name, a backslash and the path
// below the root, with the bundle's backslashes as separators.
std::string entryNameFor(const std::string& fullPath) {
    const std::size_t skip = walkRun.root == "/" ? 1 : walkRun.root.size() + 1;
    std::string name = walkRun.rootName + "\\" + fullPath.substr(skip);
    for (std::size_t i = walkRun.rootName.size() + 1; i < name.size(); ++i) {
        if (name[i] == '/') {
            name[i] = '\\';
        }
    }
    return name;
}

int walkIn(const std::string& folder, const std::string& pattern, bool filesPass);

void handleFile(const std::string& path) {
    switch (walkMode) {
        case WalkMode::Count:
            ++fileTotal;
            break;
        case WalkMode::Add: {
            const std::string name = entryNameFor(path);
            setJobStatus(formatMessage("Preparing file: %s", {name}));
            setJobProgressPosition(walkPosition);
            ++walkPosition;
            const int added = addBundleEntry(path, name);
            if (added == kBundleRefused) {
                walkRun.refused = true;
            } else if (added != kDone) {
                ++leftOut;
            }
            break;
        }
    }
}

// One entry of the file pass. Subfolders are skipped (the folder pass walked them);
// symbolic links to folders are never followed; special files are never opened.
void handleFilePassEntry(const std::string& folder, const platform::FolderEntry& entry) {
    const std::string path = joinPath(folder, entry.name);
    if ((entry.kind == platform::PathKind::Folder && platform::canEnterFolder(path)) ||
        entry.kind == platform::PathKind::SymlinkToFolder) {
        return;
    }
    if (entry.kind == platform::PathKind::Special ||
        (entry.kind == platform::PathKind::SymlinkToFile && isSpecialFile(path))) {
        if (walkMode == WalkMode::Add) {
            showSpecialFileLeftOut(path);
        }
        return;
    }
    handleFile(path);
}

int walkIn(const std::string& folder, const std::string& pattern, bool filesPass) {
    if (!platform::canEnterFolder(folder)) {
        return kFailed;
    }
    if (walkMode != WalkMode::Count) {
        setJobProgressRange(fileTotal, ui::ProgressUnit::Items);
    }
    if (cancelSeen()) {
        return kCancelled;
    }
    if (walkRun.refused) {
        return kFailed;
    }
    std::vector<platform::FolderEntry> entries;
    if (!platform::listFolder(folder, entries)) {
        // A folder that cannot be listed: what it holds is not in the bundle.
        if (walkMode == WalkMode::Add) {
            showSystemError("Error opening file %s\nReason: %s", folder);
            ++leftOut;
        }
        return kFailed;
    }
    if (!filesPass) {
        for (const platform::FolderEntry& entry : entries) {
            if (entry.kind != platform::PathKind::Folder) {
                continue;
            }
            const std::string path = joinPath(folder, entry.name);
            if (platform::canEnterFolder(path)) {
                (void)walkIn(path, pattern, false);
            }
        }
        (void)walkIn(folder, pattern, true);
    } else {
        for (const platform::FolderEntry& entry : entries) {
            if (walkRun.refused) {
                break;
            }
            handleFilePassEntry(folder, entry);
        }
    }
    setJobProgressPosition(0);
    walkPosition = 0;
    return kDone;
}

int buildFromList(const std::vector<std::string>& sources, const std::string& bundlePath) {
    fileTotal = static_cast<std::int32_t>(sources.size());
    beginBundle(fileTotal);
    for (const std::string& path : sources) {
        const std::string name = lastComponent(path);
        if (cancelSeen()) {
            return kCancelled;
        }
        if (platform::canEnterFolder(path)) {
            ui::showMessage("This is a directory, and not a file, double check your options in quillox",
                            "quillox Error", ui::Icon::Error);
            return kFailed;
        }
        if (addBundleEntry(path, name) != kDone) {
            return kFailed;
        }
    }
    const int written = writeBundle(bundlePath);
    if (written != kDone) {
        return written;
    }
    endBundle();
    return kDone;
}

int buildFromFolder(const std::string& folder, const std::string& bundlePath) {
    if (!platform::canEnterFolder(folder)) {
        ui::showMessage("This is not a valid directory, double check your options in quillox", "quillox Error",
                        ui::Icon::Error);
        return kFailed;
    }
    if (cancelSeen()) {
        return kCancelled;
    }
    fileTotal = 0;
    walkMode = WalkMode::Count;
    (void)walkFolder(folder, "*", false);
    walkMode = WalkMode::Add;
    if (cancelSeen()) {
        return kCancelled;
    }

    beginBundle(fileTotal);
    (void)walkFolder(folder, "*", false);
    if (walkRun.refused) {
        return kFailed;
    }
    if (cancelSeen()) {
        return kCancelled;
    }
    const int written = writeBundle(bundlePath);
    if (written != kDone) {
        return written;
    }
    endBundle();
    return kDone;
}

}  // namespace

int filesLeftOut() {
    return leftOut;
}

int buildBundle(const std::vector<std::string>& sources, bool folderMode, const std::string& bundlePath,
                QlxHeader* header) {
    leftOut = 0;
    const int built = folderMode ? buildFromFolder(sources.empty() ? std::string() : sources.front(), bundlePath)
                                 : buildFromList(sources, bundlePath);
    if (built == kDone && header != nullptr) {
        header->entryCount = static_cast<std::int32_t>(writerEntries().size());
        header->fromFolder = folderMode ? 1 : 0;
    }
    return built;
}

int walkFolder(const std::string& folder, const std::string& pattern, bool filesPass) {
    if (walkRun.depth != 0) {
        return walkIn(folder, pattern, filesPass);
    }
    // A top-level call starts a run: its folder is the walk root. Trailing slashes are
    // dropped so that "/data/photos/" names its files photos\... like "/data/photos".
    walkRun.root = withoutTrailingSlashes(folder);
    walkRun.rootName = walkRun.root == "/" ? std::string() : lastComponent(walkRun.root);
    walkRun.refused = false;
    ++walkRun.depth;
    const int result = walkIn(walkRun.root, pattern, filesPass);
    --walkRun.depth;
    return result;
}

}  // namespace qlx
