// A path under which an open file can be opened again, also one that has no name of its
// own (an unnamed file from openUnnamedFile).
#pragma once

#include <string>

#include "platform/files.h"

namespace qlx::platform {

// The path that opens the same file as `file` again (the process's own entry for the
// descriptor), or "" when the system offers none. Valid while `file` stays open.
[[nodiscard]] std::string openFilePath(FileHandle file);

}  // namespace qlx::platform
