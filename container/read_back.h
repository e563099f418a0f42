// Proof that a finished .qlx output is on the disk and decrypts to what was packed,
// before any source is deleted.
#pragma once

#include <string>

namespace qlx {

// Decrypts the .qlx data of `path` (a .qlx file, or a self-decrypting file when
// `selfDecrypting`) in memory, chunk by chunk, writing nothing, and checks that it gives
// exactly the bundle last written (entries and contents digest). True when it does;
// otherwise `reason` says why.
[[nodiscard]] bool verifyOutputReadsBack(const std::string& path, const std::string& password, bool selfDecrypting,
                                         std::string& reason);

}  // namespace qlx
