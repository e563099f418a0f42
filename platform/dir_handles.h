// Folder handles: creating, opening, linking and renaming relative to a folder that is held
// open, so that nothing on the way can be swapped for a symbolic link between a check and
// its use. Every call that can fail records the error code and passes through the
// fault-injection switch with the `shownPath` it is given (the path the caller would name
// in a message); the system itself only ever sees the handle and the single name.
#pragma once

#include <string>

#include "platform/files.h"

namespace qlx::platform {

// An open folder (a file descriptor); kNoFolder when nothing is open.
using FolderHandle = int;
inline constexpr FolderHandle kNoFolder = -1;

// Opens the folder at `path` (a final symbolic link is followed: the user named it).
[[nodiscard]] FolderHandle openFolder(const std::string& path);
void closeFolder(FolderHandle folder);

// Opens the folder at `path` (a final symbolic link is followed) only to open the files in it
// by their names, as their whole paths would open them. Not counted for fault injection,
// which counts the opens of the files themselves. kNoFolder (error recorded) where the
// system offers no such handles: the files are then opened by their whole paths.
[[nodiscard]] FolderHandle openFolderOfFiles(const std::string& path);
// Opens the file `name` in `folder` for reading as openFileToRead opens its whole path
// `shownPath`: a final link is followed, only a regular file is kept open, and `opened` is
// the identity of what was opened. Counted as Open under `shownPath`.
[[nodiscard]] FileHandle openFileToReadIn(FolderHandle folder, const std::string& name, const std::string& shownPath,
                                          FileIdentity& opened);

// Opens the folder `name` inside `parent` without following a symbolic link (ELOOP when
// one stands there, ENOTDIR for anything else that is not a folder). With `create`, a
// missing folder is made first, mode 0700 less the umask; `created` tells whether it was.
// Counted as MakeFolder (when it creates) and Open for fault injection.
[[nodiscard]] FolderHandle openChildFolder(FolderHandle parent, const std::string& name, bool create, bool& created,
                                           const std::string& shownPath);

// What stands at `name` in `parent`, never following a symbolic link.
struct EntryStatus {
    PathKind kind = PathKind::Missing;  // File, Folder, Special, or SymlinkToFile for any link
    FileIdentity identity;
    unsigned mode = 0;  // permission bits
};
// False when nothing is there (ENOENT recorded) or it cannot be looked at.
[[nodiscard]] bool entryStatus(FolderHandle parent, const std::string& name, EntryStatus& status);

// A new unnamed file in `parent` (O_TMPFILE), open for writing, with `permissions` less the
// umask. kNoFile when the file system cannot make one (error recorded). Counted as Open.
[[nodiscard]] FileHandle openUnnamedFileIn(FolderHandle parent, unsigned permissions, const std::string& shownPath);
// A new unnamed file in `parent` for the program's own scratch data, open for reading and
// writing, mode 0600; it is gone when closed. kNoFile with the error recorded when the file
// system cannot make one. Counted as Open.
[[nodiscard]] FileHandle openScratchFileIn(FolderHandle parent, const std::string& shownPath);
// True when the last openUnnamedFileIn failed only because unnamed files are not offered.
[[nodiscard]] bool unnamedFilesUnsupported(int errorCode);
// Creates `name` in `parent` as a new file for writing (never an existing path, never
// through a link), with `permissions` less the umask. Counted as Open.
[[nodiscard]] FileHandle createFileIn(FolderHandle parent, const std::string& name, unsigned permissions,
                                      const std::string& shownPath);
// Opens the regular file `name` in `parent` for reading, without following a link.
[[nodiscard]] FileHandle openFileIn(FolderHandle parent, const std::string& name, const std::string& shownPath);
// Gives the unnamed file `file` the name `name` in `parent`; EEXIST when it is taken, so
// nothing is replaced. Counted as Rename.
[[nodiscard]] bool linkUnnamedFileIn(FileHandle file, FolderHandle parent, const std::string& name,
                                     const std::string& shownPath);
// Makes `to` in `toParent` a second name of what stands at `from` in `fromParent` (a link
// itself, not what it points to); never replaces. Counted as Rename.
[[nodiscard]] bool linkIn(FolderHandle fromParent, const std::string& from, FolderHandle toParent,
                          const std::string& to, const std::string& shownPath);

enum class RenameMode {
    NoReplace,  // fails with EEXIST when `to` is taken
    Replace,    // replaces `to` atomically
    Exchange,   // swaps the two entries atomically; both must exist
};
// Renames between two folders (of one file system). Exchange and NoReplace fail with EINVAL
// where the file system does not offer them. Counted as Rename.
[[nodiscard]] bool renameIn(FolderHandle fromParent, const std::string& from, FolderHandle toParent,
                            const std::string& to, RenameMode mode, const std::string& shownPath);
// Removes `name` from `parent`: a file, link or special file, or with `folder` an empty
// folder. Counted as Delete or RemoveFolder.
[[nodiscard]] bool deleteIn(FolderHandle parent, const std::string& name, bool folder, const std::string& shownPath);
// Flushes a folder's entries to the disk. Counted as Sync.
[[nodiscard]] bool syncFolderHandle(FolderHandle folder, const std::string& shownPath);
// Sets the permission bits of an open file.
[[nodiscard]] bool setFileMode(FileHandle file, unsigned permissions);

// Opens anything readable at `path` for reading: a regular file, a pipe (also a process
// substitution), a terminal or /dev/stdin; blocking like any reader would. Folders are
// refused (EISDIR). Counted as Open.
[[nodiscard]] FileHandle openForReading(const std::string& path);

}  // namespace qlx::platform
