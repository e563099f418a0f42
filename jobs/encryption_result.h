// What the last encryption job of the desktop program made, for front ends that show it (a
// self-decrypting file may have been given a free name other than the one asked for).
#pragma once

#include <string>

namespace qlx {

struct EncryptionResult {
    std::string requested;  // the output name the job settled on
    std::string written;    // the name the output was written under ("" when none was made)
};

// The result of the last encryption run by jobWorker (kept in jobSettings).
[[nodiscard]] const EncryptionResult& lastEncryptionResult();

}  // namespace qlx
