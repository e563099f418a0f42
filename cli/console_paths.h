// Paths given on a console command line: made absolute (the jobs resolve relative names
// against the first source's folder, not the shell's), and checked before they go into a
// quoted path list.
#pragma once

#include <string>

namespace qlx::console {

// `path` made absolute against the current folder, with "." components and repeated or
// trailing slashes dropped. A path with a ".." component is resolved on the disk when it
// exists, so a folder's own name is never "..".
[[nodiscard]] std::string absolutePath(const std::string& path);

// Empty when `path` can travel in a quoted path list; otherwise the reason it cannot.
[[nodiscard]] std::string unquotableReason(const std::string& path);

// `text` with control characters shown as \n, \t, \xNN, for messages about odd names.
[[nodiscard]] std::string printable(const std::string& text);

}  // namespace qlx::console
