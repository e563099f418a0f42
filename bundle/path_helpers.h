// The quoted path list and the other small path operations shared by pages and jobs.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bundle/entry_list.h"
#include "platform/files.h"

namespace qlx {

// Appends the chooser's multi-selection (folder, then names) to `list` as quoted paths,
// each followed by a space; raises `sourceCount` (the paths the list holds) per path and
// returns it. A path that cannot travel in a quoted list is left out with a message.
int joinMultiSelection(const std::string& folder, const std::vector<std::string>& names, std::string& list,
                       int& sourceCount);
// Fills the first `count` slots from the quoted path list; 1 when it runs out of quotes.
[[nodiscard]] int extractQuotedPaths(std::vector<std::string>& slots, std::string_view list, int count);
// Default name of the encrypted output for `firstPath` (.qlx, or .exe when !plainQlx).
[[nodiscard]] std::string defaultOutputPath(const std::string& firstPath, bool plainQlx);
// `path` without the extension of its last component: from that component's last '.' on.
// Only the last component is looked at, and a name that starts with its only dots
// (".bashrc") has no extension.
[[nodiscard]] std::string withoutExtension(const std::string& path);
// The output the encryption job makes when the output field is empty: beside the first
// source, its name without the extension (a folder: its own name) and .qlx or .exe.
[[nodiscard]] std::string jobDefaultOutput(const std::string& firstSource, bool folderMode, bool selfDecrypting);
// 1 when the last four bytes of `path` equal `extension` exactly (case matters).
[[nodiscard]] int endsWithExtension(std::string_view path, std::string_view extension);
// True when the path can travel in a quoted path list (no double quote, no line break).
[[nodiscard]] bool quotablePath(std::string_view path);
// The message (caption "quillox Error") for a path that cannot be quoted, and showing it.
inline constexpr char kUnquotablePathMessage[] =
    "The path %s holds a double quote or a line break, which a list of quoted paths cannot carry. "
    "Please rename it or choose another.";
void showUnquotablePath(const std::string& path);
// `path` in double quotes.
[[nodiscard]] std::string quotePath(std::string_view path);
// Number of quoted paths in a list.
[[nodiscard]] int countQuotedPaths(std::string_view list);
// Everything before the last '/', or "" when there is none; "/" for a file in the root.
[[nodiscard]] std::string folderOf(const std::string& path);
// The part after the last '/' (the whole path when it has none).
[[nodiscard]] std::string lastComponent(const std::string& path);

// True when Windows can hold `name` (one component of a path) as a plain file or folder
// name: no ':' (it would name an alternate data stream), no character its file systems
// refuse (<>"/\|?* and control characters), no trailing dot or space (dropped silently,
// so another name would be written), and no reserved device name (CON, PRN, AUX, NUL,
// COM1-9, LPT1-9, CONIN$, CONOUT$, in any case, also with an extension: "con.txt").
[[nodiscard]] bool windowsSafeName(std::string_view name);
// Where the files are written on Windows, extraction refuses every name windowsSafeName
// refuses.
#ifdef _WIN32
inline constexpr bool kWindowsFileNames = true;
#else
inline constexpr bool kWindowsFileNames = false;
#endif

// What each packed file was when it was read, by the path it was read from.
using PackedFiles = std::map<std::string, platform::FileIdentity>;

// Deletes below `folder` the regular files that are still what was packed (`packed`: same
// file, same size and modification time), then every folder left empty, the folder itself
// last; never follows a symbolic link and never stops half-way. Links, special files and
// files not packed or changed since stay, with the folders that hold them; each is added to
// `notDeleted`, as is whatever could not be removed (its message shown). True when the folder
// itself was removed.
[[nodiscard]] bool deleteFolderTree(const std::string& folder, const PackedFiles& packed,
                                    std::vector<std::string>& notDeleted);
// The same for the files a build packed from `folder`: `entries` and `identities` are its
// lists, read front to back, so a tree of any number of files is deleted in little memory.
// Each packed file that is still what was packed is deleted through folders opened from
// `folder` down without following links; then the walk above removes the folders left
// empty and adds what stays to `notDeleted`.
[[nodiscard]] bool deletePackedTree(const std::string& folder, const EntryList& entries, const IdentityList& identities,
                                    std::vector<std::string>& notDeleted);

}  // namespace qlx
