// Writing a bundle: begin a writer with a capacity, add entries, write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bundle/bundle_format.h"
#include "bundle/entry_list.h"
#include "platform/dir_handles.h"
#include "platform/files.h"
#include "platform/job_context.h"

namespace qlx {

// What addBundleEntry made of one source.
enum class EntryResult {
    Added,    // recorded in the table
    Skipped,  // not recorded (message shown: cannot be opened, a folder, a special file, or the table is full)
    Refused,  // the format cannot hold it (message shown): the whole build must stop
};

// One bundle being built: its entry table, then, once written, what each source was when it
// was copied and the digest of every byte written.
struct BundleWriter {
    EntryList entries;
    std::size_t capacity = 0;
    std::int64_t totalSize = kBundleOverhead;  // the length the bundle will have
    // Room a self-decrypting file needs around the bundle (the stub, the .qlx header and
    // padding, the trailer); 0 for a plain .qlx output. When set, a source that would make the
    // self-decrypting file 2 GiB or larger is refused like one the format cannot hold.
    std::int64_t selfDecryptingOverhead = 0;
    // For each entry copied, in order, what its source was when it was opened for copying.
    IdentityList identities;
    // The folder where the lists move past their memory ("": they stay in memory), and how
    // much each holds in memory.
    std::string spillFolder;
    std::size_t listMemoryBytes = RecordLog::kDefaultMemoryBytes;
    // Every byte of the bundle, once written successfully into a sink that keeps it (empty
    // after a failed write, or when the sink does not keep it).
    BundleDigest digest;
};

// How a sink took a piece of the bundle.
enum class SinkWrite {
    Written,
    Failed,     // the piece, or one before it, could not be written (error recorded on the calling thread)
    Cancelled,  // the job was cancelled while the sink waited to take it
};

// Where a bundle's bytes go, front to back: a file, or anything that passes them on (the
// encryption job's cipher stream into the output). `write` takes the next `size` bytes.
struct BundleSink {
    std::function<SinkWrite(const unsigned char* data, std::size_t size)> write;
    // Whether the writer keeps the digest of every byte written. Only the read-back check
    // before sources are deleted needs it; without it the digest stays empty, which no
    // read-back matches.
    bool keepsDigest = true;
};

// What opening a source listed as a regular file found: its size, or the error that refused
// the open. Taken ahead of time, on another thread, while the walk reports the files before.
struct SourceLook {
    std::int64_t size = -1;
    int error = 0;
};
// Opens a source listed as a regular file and closes it again; shows nothing. It is the file
// `name` in the open folder `folder`, or with kNoFolder the file at its whole path
// `sourcePath`, which names it in any case.
[[nodiscard]] SourceLook lookAtListedFileIn(platform::FolderHandle folder, const std::string& name,
                                            const std::string& sourcePath);

// A fresh writer whose table takes at most `capacity` entries.
[[nodiscard]] BundleWriter beginBundle(int capacity, std::int64_t selfDecryptingOverhead = 0);
// Lets the writer's lists move to unnamed files in `folder` once they hold more than
// `memoryBytes` each. Before the first entry.
void keepListsIn(BundleWriter& writer, const std::string& folder,
                 std::size_t memoryBytes = RecordLog::kDefaultMemoryBytes);
// Records one source file under `name`.
// `listedKind` is what a folder listing just said the source is; a regular file there is not
// looked at a second time before it is opened (Missing: nothing known, it is looked at).
// `look`, for a regular file, is what opening it found already: it is not opened again.
[[nodiscard]] EntryResult addBundleEntry(BundleWriter& writer, const std::string& sourcePath, const std::string& name,
                                         platform::PathKind listedKind = platform::PathKind::Missing,
                                         const SourceLook* look = nullptr);
// Writes the bundle file from the writer's table; Failed with its message shown. A source
// whose size differs from the recorded one fails with a message naming it.
[[nodiscard]] StepResult writeBundle(const JobContext& ctx, BundleWriter& writer, const std::string& bundlePath);
// The same into `sink`; messages about the bundle itself name `bundleName`.
[[nodiscard]] StepResult writeBundleTo(const JobContext& ctx, BundleWriter& writer, const BundleSink& sink,
                                       const std::string& bundleName);

}  // namespace qlx
