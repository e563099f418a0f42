// The folder chain: each folder is opened from the one above it, never through a link.
#include "bundle/folder_chain.h"

namespace qlx {

namespace {

using platform::FolderHandle;
using platform::kNoFolder;

// An empty folder gives the name alone, so a part directly below the root has no leading slash:
// ("", "a") gives "a" and ("a", "b") gives "a/b".
std::string joinPath(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

}  // namespace

// The loop runs while start <= size, so a trailing slash or an empty string yields an empty last
// part: "a/" gives {"a", ""}, and "" gives {""}.
std::vector<std::string> splitComponents(const std::string& relative) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos)
            end = relative.size();
        parts.push_back(relative.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Adds a slash only when root lacks one: ("/d", "a", "b") gives "/d/a/b", and ("/", "", "x") gives
// "/x".
std::string shownPath(const std::string& root, const std::string& folder, const std::string& name) {
    std::string path = root;
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path + joinPath(folder, name);
}

FolderChain::~FolderChain() {
    closeFrom(0);
    platform::closeFolder(rootHandle_);
}

bool FolderChain::openRoot() {
    rootHandle_ = platform::openFolder(root_);
    return rootHandle_ != kNoFolder;
}

FolderHandle FolderChain::open(const std::string& folder, bool create) {
    // A repeated open of the same folder returns the held handle and keeps the noted names, so
    // knownFree stays meaningful across one folder's entries.
    if (openValid_ && folder == openPath_)
        return handles_.empty() ? rootHandle_ : handles_.back();  // the folder of the entry before
    // Reset before any work, so a failed open leaves no cached path and no claim of free names.
    openValid_ = false;
    madeDeepest_ = false;
    placedNames_.clear();
    const std::vector<std::string> parts = folder.empty() ? std::vector<std::string>{} : splitComponents(folder);
    // Keeps the shared leading parts: moving from "a/b/c" to "a/b/d" gives same = 2, so only c is
    // closed and only d is opened.
    std::size_t same = 0;
    while (same < parts.size() && same < names_.size() && parts[same] == names_[same])
        ++same;
    closeFrom(same);
    std::string above;
    for (std::size_t j = 0; j < same; ++j)
        above = joinPath(above, parts[j]);
    for (std::size_t i = same; i < parts.size(); ++i) {
        const FolderHandle parent = i == 0 ? rootHandle_ : handles_[i - 1];
        bool created = false;
        const FolderHandle child =
            platform::openChildFolder(parent, parts[i], create, created, shownPath(root_, above, parts[i]));
        // Logged before the failure check, so a folder that was made is recorded even when no
        // handle came back.
        if (created)
            logCreated(parent, above, parts[i], child);
        // The parts opened so far stay held, and openValid_ stays false, so the next call compares
        // again.
        if (child == kNoFolder)
            return kNoFolder;
        names_.push_back(parts[i]);
        handles_.push_back(child);
        above = joinPath(above, parts[i]);
        // Only the deepest part's flag survives, and it stays false when no part needed opening.
        madeDeepest_ = created;
    }
    openPath_ = folder;
    openValid_ = true;
    return handles_.empty() ? rootHandle_ : handles_.back();
}

void FolderChain::noteTaken(const std::string& name) {
    if (!madeDeepest_)
        return;
    // Past the limit, tracking stops, and knownFree is false for every name until a different
    // folder is opened.
    if (placedNames_.size() >= kPlacedNamesKept) {
        madeDeepest_ = false;
        placedNames_.clear();
        return;
    }
    placedNames_.insert(name);
}

// Logged before anything else can fail, so the undo always knows it.
void FolderChain::logCreated(FolderHandle parent, const std::string& above, const std::string& name,
                             FolderHandle child) {
    if (log_ == nullptr)
        return;
    UndoStep step{UndoStep::Kind::CreatedFolder, root_, above, name, {}, {}};
    platform::EntryStatus status;
    // Takes the identity from the new handle, else from the parent's entry; when both fail, it
    // stays empty.
    if (child != kNoFolder) {
        step.identity = platform::fileIdentity(child);
    } else if (platform::entryStatus(parent, name, status)) {
        step.identity = status.identity;
    }
    log_->add(step);
}

void FolderChain::closeFrom(std::size_t depth) {
    // Pops names_ with handles_ so the two always stay the same length.
    while (handles_.size() > depth) {
        platform::closeFolder(handles_.back());
        handles_.pop_back();
        names_.pop_back();
    }
}

}  // namespace qlx
