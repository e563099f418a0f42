// The quoted path list and the other small path operations shared by pages and jobs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qlx {

// Appends the chooser's multi-selection (folder, then names) to `list` as quoted paths,
// each followed by a space; raises `sourceCount` per path and returns it. A path that
// cannot travel in a quoted list is left out with a message.
int joinMultiSelection(const std::string& folder, const std::vector<std::string>& names, std::string& list);
// Fills the first `count` slots from the quoted path list; 1 when it runs out of quotes.
[[nodiscard]] int extractQuotedPaths(std::vector<std::string>& slots, std::string_view list, int count);
// Default name of the encrypted output for `firstPath` (.qlx, or .exe when !plainQlx).
[[nodiscard]] std::string defaultOutputPath(const std::string& firstPath, bool plainQlx);
// 1 when the last four bytes of `path` equal `extension` exactly (case matters).
[[nodiscard]] int endsWithExtension(std::string_view path, std::string_view extension);
// True when the path can travel in a quoted path list (no double quote, no line break).
[[nodiscard]] bool quotablePath(std::string_view path);
// The message (caption "quillox Error") for a path that cannot be quoted, and showing it.
inline constexpr char kUnquotablePathMessage[] =
    "The path %s holds a double quote or a line break and cannot be used by quillox";
void showUnquotablePath(const std::string& path);
// `path` in double quotes.
[[nodiscard]] std::string quotePath(std::string_view path);
// Number of quoted paths in a list.
[[nodiscard]] int countQuotedPaths(std::string_view list);
// Everything before the last '/', or "" when there is none; "/" for a file in the root.
[[nodiscard]] std::string folderOf(const std::string& path);
// The part after the last '/' (the whole path when it has none).
[[nodiscard]] std::string lastComponent(const std::string& path);

// Deletes every file and subfolder below `folder`, then the folder itself; never follows
// a symbolic link. 0 when the folder was removed, 1 when not (messages shown).
[[nodiscard]] int deleteFolderTree(const std::string& folder);

}  // namespace qlx
