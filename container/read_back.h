// Proof that a finished .qlx output is on the disk and decrypts to what was packed,
// before any source is deleted.
#pragma once

#include <string>

#include "bundle/gathering.h"
#include "platform/job_context.h"

namespace qlx {

// Decrypts the .qlx data of `path` (a .qlx file, or a self-decrypting file when
// `selfDecrypting`) in memory, chunk by chunk, writing nothing, and checks that it gives
// exactly the bundle `packed` describes (its entries and contents digest). True when it
// does; otherwise `reason` says why (also when the job was cancelled during the check).
[[nodiscard]] bool verifyOutputReadsBack(const JobContext& ctx, const std::string& path, const std::string& password,
                                         bool selfDecrypting, const BuiltBundle& packed, std::string& reason);

}  // namespace qlx
