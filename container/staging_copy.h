// The temporary copy of a .qlx file that decryption works on.
#pragma once

#include <string>

#include "format/qlx_header_layout.h"
#include "platform/file.h"
#include "platform/job_context.h"

namespace qlx {

// The working copy: held open while it is in use. Where the file system offers it the copy
// has no name at all (a kill at any moment leaves nothing behind) and is reached through
// its handle's entry under /proc; elsewhere it is a named owner-only file.
struct StagingCopy {
    platform::File handle;
    std::string path;  // where the copy can be opened; "" while none exists
    bool unnamed = false;

    // How messages name it: the file, or for an unnamed copy the temporary folder.
    [[nodiscard]] std::string shownName() const;
};

// Copies `length` bytes (-1: to the end) of `sourcePath` from `offset` into a new
// temporary copy in the temporary folder; `copy` is filled as soon as the copy exists.
// Failed: message shown. The copy cannot be cancelled.
[[nodiscard]] StepResult makeStagingCopy(const JobContext& ctx, const std::string& sourcePath, StagingCopy& copy,
                                         long long offset = 0, long long length = -1);

// How making a decrypted copy ended.
enum class DecryptedCopy {
    Done,
    CopyFailed,     // the copy could not be made or the file not read (message shown)
    DecryptFailed,  // the decrypted data could not be written (message shown)
    Cancelled,
};

// Makes the working copy already decrypted, in one pass over the .qlx data that starts at
// `offset` in `sourcePath` (only read): its body is deciphered with `password` on its way
// into a new temporary copy, which holds the plain bundle (header.plainSize bytes) once Done.
// The header must have been checked under `password` and fit the body exactly. `copy` is
// filled as soon as the copy exists.
[[nodiscard]] DecryptedCopy makeDecryptedCopy(const JobContext& ctx, const std::string& sourcePath, long long offset,
                                              const std::string& password, const QlxHeader& header, StagingCopy& copy);

// Lets the copy go: closes it and deletes a named one. False when the named copy could not
// be deleted (error recorded); the copy is forgotten either way.
[[nodiscard]] bool removeStagingCopy(StagingCopy& copy);

}  // namespace qlx
