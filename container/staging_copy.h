// The temporary copy of a .qlx file that decryption works on.
#pragma once

#include <string>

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

// Lets the copy go: closes it and deletes a named one. False when the named copy could not
// be deleted (error recorded); the copy is forgotten either way.
[[nodiscard]] bool removeStagingCopy(StagingCopy& copy);

}  // namespace qlx
