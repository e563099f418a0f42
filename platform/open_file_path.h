// A path under which an open file can be opened again, also one that has no name of its
// own (an unnamed file from openUnnamedFile), and how messages name such a path.
#pragma once

#include <string>

#include "platform/files.h"

namespace qlx::platform {

// The path that opens the same file as `file` again (the process's own entry for the
// descriptor), or "" when the system offers none. Valid while `file` stays open. Messages
// about that path name `shownAs` (the file the user knows it as) instead.
[[nodiscard]] std::string openFilePath(FileHandle file, const std::string& shownAs);

// How a message names `path`: what a path from openFilePath was shown as, else the path.
[[nodiscard]] std::string nameInMessages(std::string_view path);

}  // namespace qlx::platform
