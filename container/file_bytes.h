// Bytes between files: the copy loop behind the self-decrypting file builder, and the one
// read of the record at the end of a file (the .qlx header, the self-decrypting trailer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/job_context.h"
#include "platform/ticks.h"

namespace qlx {

// How a copy ended. The last error is left as the failing call recorded it.
enum class CopyEnd {
    Done,
    ReadFailed,   // reading the source failed
    SourceEnded,  // the source ended before `count` bytes (no error recorded)
    WriteFailed,  // writing the target failed
    Cancelled,    // the job was cancelled before a chunk
};

// What to copy: `count` bytes (-1: up to the source's end) of `from` at `fromOffset`, to
// `to` at `toOffset`.
struct CopySpan {
    platform::FileHandle from = platform::kNoFile;
    std::int64_t fromOffset = 0;
    platform::FileHandle to = platform::kNoFile;
    std::int64_t toOffset = 0;
    std::int64_t count = -1;
};

// How a copy reports to its job.
struct CopyWatch {
    const JobContext* ctx = nullptr;  // nullptr: no progress, no cancel checks
    bool cancellable = false;         // checks the cancel flag before each chunk
    bool kernelCopy = false;          // lets the kernel copy where the file system allows
    std::int64_t done = 0;            // bytes copied so far: the progress position
    platform::ProgressThrottle throttle{};
};

// Copies `span` through `buffer` (its size is the chunk size), or with the kernel's copy
// while that works; `watch.done` advances with the bytes copied.
[[nodiscard]] CopyEnd copyBytes(const CopySpan& span, std::vector<std::uint8_t>& buffer, CopyWatch& watch);

// How reading the record at the end of a file ended.
enum class TailRead {
    Read,        // the bytes were read
    Unreadable,  // the file cannot be opened or read (message shown)
    TooShort,    // the file does not reach `end`, or holds fewer bytes before it (no message)
};

// Reads the `count` bytes that end at `end` (-1: the file's end) in the file at `path`;
// `fileLength` receives the file's length once it is known.
[[nodiscard]] TailRead readFileTail(const std::string& path, void* bytes, std::size_t count, std::int64_t end,
                                    std::int64_t& fileLength);

}  // namespace qlx
