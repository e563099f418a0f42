// The undo log of an extraction: every change it made on the disk, in the order it was made.
// Steps are packed into a few dozen bytes each; past a few MiB they move to an unnamed file
// in the destination, so an extraction of any number of entries holds little memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/dir_handles.h"
#include "platform/file.h"
#include "platform/files.h"

namespace qlx {

// One change on the disk, with what the undo needs to find it again: the folder it was made
// in (the root, opened as the user named it, and the folders below it, opened without
// following links), its name there and its identity.
struct UndoStep {
    enum class Kind : std::uint8_t { CreatedFolder, CreatedFile, ReplacedFile } kind = Kind::CreatedFile;
    std::string root;
    std::string folder;  // below root, '/'-separated; "" for root itself
    std::string name;
    platform::FileIdentity identity;  // what was made (created folder or file, new file)
    std::string keptName;             // ReplacedFile: the old one's name in the kept folder
};

// How many bytes of packed steps a log holds in memory before it moves them to its file.
inline constexpr std::size_t kUndoLogMemoryBytes = std::size_t{16} << 20;

class UndoLog {
public:
    UndoLog() : UndoLog(kUndoLogMemoryBytes) {}
    explicit UndoLog(std::size_t memoryBytes);

    // Adds a step. Past the memory limit the steps held so far move to an unnamed file made
    // in `spillFolder`; with no folder, or where that file cannot be made or written, they
    // stay in memory.
    void add(const UndoStep& step, platform::FolderHandle spillFolder, const std::string& spillShownPath);
    [[nodiscard]] std::size_t size() const { return count_; }
    [[nodiscard]] bool empty() const { return count_ == 0; }
    [[nodiscard]] std::size_t memoryLimit() const { return memoryBytes_; }
    // How messages name the log's file ("" while there is none).
    [[nodiscard]] const std::string& fileShownPath() const { return shownPath_; }
    // Hands every step to `visit`, oldest first (or newest first). False when steps kept in
    // the file could not be read back (error recorded): the steps of that part are skipped,
    // all others are visited.
    [[nodiscard]] bool forEach(const std::function<void(const UndoStep&)>& visit, bool newestFirst = false) const;

private:
    // A run of packed steps in the file.
    struct Spilled {
        std::int64_t offset = 0;
        std::size_t length = 0;
    };

    void spillHeld(platform::FolderHandle folder, const std::string& shownPath);
    [[nodiscard]] bool visitSpilled(const Spilled& part, const std::function<void(const UndoStep&)>& visit,
                                    bool newestFirst) const;

    std::size_t memoryBytes_;
    std::size_t chunkBytes_;
    std::vector<Spilled> spilled_;   // older than every chunk held
    std::vector<std::string> held_;  // packed chunks, oldest first
    std::size_t heldBytes_ = 0;
    std::size_t count_ = 0;
    platform::File file_;
    std::string shownPath_;
    std::int64_t fileLength_ = 0;
    bool spillRefused_ = false;
};

}  // namespace qlx
