// The decryption pipeline: runs a DecryptRequest against a job context. A .qlx file is
// deciphered as it is read and never changed; the data inside a self-decrypting file the
// same way, from the stretch of the file that holds it.
#pragma once

#include <optional>
#include <string>

#include "jobs/job_request.h"
#include "platform/job_context.h"

namespace qlx {

// A file whose name does not end in ".qlx" is taken as a self-decrypting file when it ends
// in a valid trailer, whatever its name: `embedded` is set to the data it names. An outcome
// only when the file cannot be read (message shown); otherwise refuseFile decides.
[[nodiscard]] std::optional<DecryptOutcome> takeSelfDecryptingFile(DecryptRequest& request);

// A .qlx file must end in ".qlx" (letter case matters; data inside a self-decrypting file
// is not named); otherwise the message has been shown and the outcome to end with returned.
[[nodiscard]] std::optional<DecryptOutcome> refuseFile(const DecryptRequest& request);

// The folder the entries go to, ending in '/': the request's destination when it can be
// entered, else the file's own folder (the current folder for a bare file name).
[[nodiscard]] std::string settleDestination(const DecryptRequest& request);

// The work once the file is accepted (the desktop page locks itself in between): the
// password check, the extraction into `destination` from the deciphered data
// with the undo of a failed one, and the deletion of the .qlx file when asked.
[[nodiscard]] DecryptOutcome decryptAcceptedFile(const JobContext& ctx, const DecryptRequest& request,
                                                 const std::string& destination);

// The whole job: the password, the file, the destination, then the work.
[[nodiscard]] DecryptOutcome runDecryption(const JobContext& ctx, const DecryptRequest& request);

}  // namespace qlx
