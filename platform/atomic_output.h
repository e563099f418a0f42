// An output file that appears under its final name only when whole. It is written as an
// unnamed file in the final folder where the file system offers them (a kill at any moment
// leaves nothing), else under a hidden temporary name beside the final one. commit()
// flushes it and gives it the final name; an output never committed is removed.
#pragma once

#include <string>

#include "platform/files.h"

namespace qlx::platform {

enum class ExistingOutput {
    Keep,     // commit fails (EEXIST) when something stands at the final name
    Replace,  // commit replaces a file at the final name atomically
};

class AtomicOutput {
public:
    AtomicOutput() = default;
    AtomicOutput(AtomicOutput&& other) noexcept;
    AtomicOutput& operator=(AtomicOutput&& other) noexcept;
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;
    // Discards an output that was not committed (quietly: the last error stays).
    ~AtomicOutput();

    // Starts an output for `finalPath`, open for writing, that gets
    // `permissions` (less the umask). False when no file could be made (error recorded).
    [[nodiscard]] bool open(const std::string& finalPath, unsigned permissions = 0600);

    [[nodiscard]] bool isOpen() const { return file_ != kNoFile; }
    [[nodiscard]] FileHandle handle() const { return file_; }
    // Where the output can be opened again by name until it is committed or discarded: the
    // hidden temporary name, or the process's own entry for the unnamed file (which
    // messages name as the final path).
    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] const std::string& finalPath() const { return finalPath_; }
    [[nodiscard]] bool isUnnamed() const { return unnamed_; }

    // Flushes the output to the disk and gives it its final name, closing it. False on
    // failure (error recorded); the output then stays uncommitted.
    [[nodiscard]] bool commit(ExistingOutput existing = ExistingOutput::Keep);
    // Closes and removes an uncommitted output. False only when a hidden temporary file
    // could not be removed (error recorded; path() still names it). Nothing to discard is
    // success.
    [[nodiscard]] bool discard();

private:
    [[nodiscard]] bool giveFinalName(ExistingOutput existing);
    void clear();

    FileHandle file_ = kNoFile;
    std::string path_;
    std::string finalPath_;
    bool unnamed_ = false;
};

}  // namespace qlx::platform
