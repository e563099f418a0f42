// The undo log of an extraction: every change it made on the disk, in the order it was made.
// Steps are packed into a few dozen bytes each, in a record list: past a few MiB they move to
// an unnamed file in the destination, so an extraction of any number of entries holds little
// memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bundle/record_log.h"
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
inline constexpr std::size_t kUndoLogMemoryBytes = RecordLog::kDefaultMemoryBytes;

class UndoLog {
public:
    UndoLog() : UndoLog(kUndoLogMemoryBytes) {}
    explicit UndoLog(std::size_t memoryBytes) : steps_(memoryBytes) {}

    // Past the memory limit, steps move to an unnamed file made in `folder` (see RecordLog).
    void spillTo(std::string folder, std::string shownPath) { steps_.spillTo(std::move(folder), std::move(shownPath)); }
    void add(const UndoStep& step);
    [[nodiscard]] std::size_t size() const { return steps_.size(); }
    [[nodiscard]] bool empty() const { return steps_.empty(); }
    [[nodiscard]] std::size_t memoryLimit() const { return steps_.memoryLimit(); }
    // How messages name the log's file.
    [[nodiscard]] const std::string& fileShownPath() const { return steps_.fileShownPath(); }
    // Hands every step to `visit`, oldest first (or newest first). False when steps kept in
    // the file could not be read back (error recorded): the steps of that part are skipped,
    // all others are visited.
    [[nodiscard]] bool forEach(const std::function<void(const UndoStep&)>& visit, bool newestFirst = false) const;

private:
    RecordLog steps_;
};

}  // namespace qlx
