// The folders from a root down to the one in use, held open and reached without following
// links, for making or finding entries below a destination or a packed folder.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

#include "bundle/undo_log.h"
#include "platform/dir_handles.h"

namespace qlx {

// The parts of a '/'-separated path below a root ("a//b" has an empty part).
[[nodiscard]] std::vector<std::string> splitComponents(const std::string& relative);
// `name` in `folder` below `root`, as messages name it.
[[nodiscard]] std::string shownPath(const std::string& root, const std::string& folder, const std::string& name);

// Entries of one folder come together, so moving to the next entry's folder reopens only
// what differs. Folders it makes are logged in `log` (none when it only opens).
class FolderChain {
public:
    FolderChain(std::string root, UndoLog* log) : root_(std::move(root)), log_(log) {}
    ~FolderChain();
    FolderChain(const FolderChain&) = delete;
    FolderChain& operator=(const FolderChain&) = delete;

    [[nodiscard]] bool openRoot();
    [[nodiscard]] platform::FolderHandle root() const { return rootHandle_; }

    // The handle of `folder` below the root; with `create`, missing folders are made (and
    // logged). kNoFolder with the error recorded when a part is missing, a link or not a
    // folder (ELOOP or ENOTDIR).
    platform::FolderHandle open(const std::string& folder, bool create);

    // True when the folder the last open() gave was made by it and `name` has not been
    // noted there since: nothing stands at that name unless someone else put it there
    // meanwhile, which a new name that never replaces still finds out.
    [[nodiscard]] bool knownFree(const std::string& name) const {
        return madeDeepest_ && placedNames_.count(name) == 0;
    }
    // Notes that `name` is taken in the folder the last open() gave. Past a few thousand
    // names the folder's names are looked at again instead, so that the names kept stay few
    // however many entries one folder gets.
    void noteTaken(const std::string& name);

private:
    void logCreated(platform::FolderHandle parent, const std::string& above, const std::string& name,
                    platform::FolderHandle child);
    void closeFrom(std::size_t depth);

    static constexpr std::size_t kPlacedNamesKept = 4096;

    std::string root_;
    UndoLog* log_;
    platform::FolderHandle rootHandle_ = platform::kNoFolder;
    std::vector<std::string> names_;
    std::vector<platform::FolderHandle> handles_;
    std::string openPath_;  // what the last open() gave, while it is held (openValid_)
    bool openValid_ = false;
    bool madeDeepest_ = false;
    std::unordered_set<std::string> placedNames_;
};

}  // namespace qlx
