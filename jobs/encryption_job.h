// The encryption pipeline: runs an EncryptRequest against a job context and returns what
// it made. Messages and questions go through the window operations; the front end applies
// the outcome to its page or console.
#pragma once

#include <optional>

#include "jobs/job_request.h"
#include "platform/job_context.h"

namespace qlx {

// Every listed file can be read and no two share a name (folder mode checks nothing here);
// otherwise the message has been shown and the outcome to end with is returned.
[[nodiscard]] std::optional<EncryptOutcome> refuseSources(const EncryptRequest& request);

// The work once the sources are checked (the desktop page locks itself in between): settles
// the output, packs, encrypts, places the output and deletes the sources when asked.
[[nodiscard]] EncryptOutcome encryptCheckedSources(const JobContext& ctx, const EncryptRequest& request);

// The whole job: the password, the sources, then the work.
[[nodiscard]] EncryptOutcome runEncryption(const JobContext& ctx, const EncryptRequest& request);

}  // namespace qlx
