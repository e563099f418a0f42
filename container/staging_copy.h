// The temporary copy of a .qlx file that decryption works on.
#pragma once

#include <string>

namespace qlx {

// Copies `length` bytes (-1: to the end) of `sourcePath` from `offset` into a new
// temporary file; `copyPath` receives its path as soon as it exists.
// 0 done, 1 failed (message shown).
[[nodiscard]] int makeStagingCopy(const std::string& sourcePath, std::string& copyPath, long long offset = 0,
                                  long long length = -1);

}  // namespace qlx
