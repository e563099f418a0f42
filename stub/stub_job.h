// The extraction a self-decrypting file runs on itself: the decryption pipeline, applied to
// the .qlx data embedded in the stub's own executable.
#pragma once

#include <string>

#include "jobs/job_request.h"

namespace qlx::stub {

// The request for the .qlx data held at `offset` (`size` bytes) in `executable`, extracted
// into `destination` (an existing folder ending in '/') with `password`, tried also in
// Windows-1252 when it holds non-ASCII bytes.
[[nodiscard]] DecryptRequest embeddedRequest(const std::string& executable, long long offset, long long size,
                                             const std::string& destination, const std::string& password);

// True when the file ends in something that looks like a self-decrypting trailer that is
// not where it belongs: the file was cut (or grew) after it was made, so its data is
// damaged rather than absent.
[[nodiscard]] bool trailerLooksCut(const std::string& executable);
// Shows "The qlx file %s is damaged and cannot be decrypted." for the file.
void reportDamagedFile(const std::string& executable);

}  // namespace qlx::stub
