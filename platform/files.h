// File-system operations of the platform layer. Every call that can fail records the
// error code for `systemErrorText` (thread-local, like the last-error value of a thread)
// and passes through the fault-injection switch, so tests can make any of them fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qlx::platform {

// A file descriptor; kNoFile when nothing is open.
using FileHandle = int;
inline constexpr FileHandle kNoFile = -1;

enum class OpenMode {
    Read,            // existing file, read only
    ReadWrite,       // existing file, read and write
    CreateTruncate,  // create or replace, write only (the file is emptied)
    CreateNew,       // create a new file for writing; fails when the path exists
    WriteExisting,   // existing file, write only, never truncated
};

// Opens `path`; returns kNoFile on failure (error recorded). New files get mode 0666 less
// the umask unless `permissions` says otherwise.
[[nodiscard]] FileHandle openFile(const std::string& path, OpenMode mode, unsigned permissions = 0666);
struct FileIdentity;
// Opens a file for reading like openFile, and gives the identity (its size included) of what
// was opened, from the same look that checked it: no second look is needed.
[[nodiscard]] FileHandle openFileToRead(const std::string& path, FileIdentity& opened);
// Remembers the path a handle opened elsewhere in the platform layer stands for, so that
// faults can be aimed at it like at handles from openFile.
void rememberHandlePath(FileHandle file, const std::string& path);
// Closes the handle (a no-op for kNoFile). Returns false when the close reported an error.
bool closeFile(FileHandle file);

// Reads up to `count` bytes at the current position, looping over short reads until
// `count` bytes or the end of the file. Returns the number read, or -1 on failure.
[[nodiscard]] std::int64_t readFile(FileHandle file, void* buffer, std::size_t count);
// Same at an absolute offset, without moving the position.
[[nodiscard]] std::int64_t readFileAt(FileHandle file, void* buffer, std::size_t count, std::int64_t offset);
// Writes all `count` bytes at the current position (or at `offset`); false on failure.
[[nodiscard]] bool writeFile(FileHandle file, const void* buffer, std::size_t count);
[[nodiscard]] bool writeFileAt(FileHandle file, const void* buffer, std::size_t count, std::int64_t offset);

enum class SeekFrom { Start, Current, End };
// Moves the position; returns the new absolute position, or -1 on failure.
[[nodiscard]] std::int64_t seekFile(FileHandle file, std::int64_t offset, SeekFrom from);
// Size of the open file in bytes, or -1 on failure.
[[nodiscard]] std::int64_t fileSize(FileHandle file);
// Cuts or extends the file to `length` bytes.
[[nodiscard]] bool truncateFile(FileHandle file, std::int64_t length);
// Flushes the file's data and metadata to the disk.
[[nodiscard]] bool syncFile(FileHandle file);
// Flushes a folder's entries (after a create, rename or delete inside it).
[[nodiscard]] bool syncFolder(const std::string& folder);
// How flushing a whole file system ended. NotOffered: the system cannot do it (nothing was
// flushed; flush file by file instead).
enum class FileSystemSync { Done, Failed, NotOffered };
// Flushes everything written to the file system that holds `onIt` (any open file or folder
// there) to the disk: one call for any number of files and folders. The error is recorded
// unless Done. Counted as Sync, under `shownPath`.
[[nodiscard]] FileSystemSync syncFileSystem(FileHandle onIt, const std::string& shownPath);
// Copies `count` bytes from `from` (at `fromOffset`) to `to` (at `toOffset`), using the
// kernel's copy where the file system allows. Returns the number copied or -1.
[[nodiscard]] std::int64_t copyFileRange(FileHandle from, std::int64_t fromOffset, FileHandle to, std::int64_t toOffset,
                                         std::size_t count);

// Direct writes go from the caller's memory to the disk without passing through the page
// cache: no cache pages are taken for new data, and what was written has been handed to the
// device when the call returns (a flush still makes it durable). Buffer addresses, file
// offsets and lengths of a direct write must be multiples of kDirectAlignment.
inline constexpr std::size_t kDirectAlignment = 4096;
// Makes later writes through `file` direct. False when the file system does not take direct
// writes (nothing changes and no error is recorded: write as usual).
[[nodiscard]] bool enableDirectWrites(FileHandle file);
// Makes later writes through `file` go through the page cache again; false on failure
// (error recorded).
[[nodiscard]] bool disableDirectWrites(FileHandle file);
// Refused: the system would not write these bytes direct (EINVAL: a file system that takes
// the switch but not the write, or a misaligned range); write them again through the page
// cache after disableDirectWrites. Some of them may have been written.
enum class DirectWrite { Written, Refused, Failed };
// Writes all `count` bytes at `offset` through a file made direct, in as few calls as the
// system allows. Counted as Write for fault injection (an injected EINVAL is a refusal).
// The error is recorded unless Written.
[[nodiscard]] DirectWrite writeFileDirectAt(FileHandle file, const void* buffer, std::size_t count,
                                            std::int64_t offset);

// Gives back the disk space and memory of a byte range the program has finished with; the
// range then reads as zeros. Best effort: where the file system cannot do it the bytes stay.
void releaseFileRange(FileHandle file, std::int64_t offset, std::int64_t length);

// Renames `from` to `to`, replacing `to` atomically when it exists.
[[nodiscard]] bool renamePath(const std::string& from, const std::string& to);
// Deletes a file (or a symbolic link itself). Fails on folders.
[[nodiscard]] bool deleteFile(const std::string& path);
// Creates one folder (mode 0777 less the umask); fails when it exists.
[[nodiscard]] bool makeFolder(const std::string& path);
// Removes an empty folder.
[[nodiscard]] bool removeFolder(const std::string& path);
// Sets the permission bits of a path.
[[nodiscard]] bool setPermissions(const std::string& path, unsigned permissions);

enum class PathKind { Missing, File, Folder, SymlinkToFile, SymlinkToFolder, BrokenSymlink, Special };
// What stands at `path`, without following a final symbolic link (but telling what it
// points to). Never blocks on FIFOs or devices.
[[nodiscard]] PathKind pathKind(const std::string& path);
// True when something (anything, also a dangling link) stands at `path`.
[[nodiscard]] bool pathExists(const std::string& path);
// A folder that can be entered: the platform's meaning of "can be made the current
// directory". Follows symbolic links, like entering a folder does.
[[nodiscard]] bool canEnterFolder(const std::string& path);
// Canonical absolute form of an existing path (symbolic links resolved), or "" on failure.
[[nodiscard]] std::string canonicalPath(const std::string& path);
// The process's working folder as an absolute path, or "" when it cannot be found.
[[nodiscard]] std::string workingFolder();

// What makes a file the same file: its device and inode, and what its contents looked like
// (size and modification time) when it was looked at.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = -1;  // -1: nothing could be looked at
    std::int64_t modifiedNanoseconds = 0;

    [[nodiscard]] bool known() const { return size >= 0; }
    // The same file on the disk, whatever happened to its contents.
    [[nodiscard]] bool sameFile(const FileIdentity& other) const {
        return known() && other.known() && device == other.device && inode == other.inode;
    }
    // The same file, and unchanged as far as its size and modification time tell.
    [[nodiscard]] bool unchangedFrom(const FileIdentity& other) const {
        return sameFile(other) && size == other.size && modifiedNanoseconds == other.modifiedNanoseconds;
    }
};
// The identity of what stands at `path` (a final symbolic link itself, unless
// `followLink`); not known() when nothing can be looked at (error recorded).
[[nodiscard]] FileIdentity fileIdentity(const std::string& path, bool followLink = false);
// The identity of an open file.
[[nodiscard]] FileIdentity fileIdentity(FileHandle file);

struct FolderEntry {
    std::string name;
    PathKind kind = PathKind::Missing;  // as pathKind() tells for folder/name
};
// Lists a folder's entries ("." and ".." left out) in the order the system returns them.
// Returns false when the folder cannot be opened (error recorded).
[[nodiscard]] bool listFolder(const std::string& folder, std::vector<FolderEntry>& entries);

// The same listing read a batch at a time, so that a folder of any size is walked in little
// memory. (On Windows the listing is read whole when opened and handed out in batches.)
class FolderListing {
public:
    FolderListing() = default;
    ~FolderListing();
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;

    // Opens `folder`; false when it cannot be opened (error recorded).
    [[nodiscard]] bool open(const std::string& folder);
    // The next entries, at most `most`, into `batch` (emptied first); an empty batch at the
    // end. False when reading failed (error recorded).
    [[nodiscard]] bool next(std::vector<FolderEntry>& batch, std::size_t most);

private:
    void* stream_ = nullptr;
    std::string prefix_;
    std::vector<FolderEntry> whole_;  // Windows: the listing read when opened
    std::size_t handedOut_ = 0;
};

// An unnamed file in `folder` (O_TMPFILE), open for reading and writing, owner-only: it
// has no name until linkUnnamedFile gives it one, so a kill at any moment leaves nothing
// behind. Returns kNoFile when the file system cannot make one (error recorded; callers
// then fall back to a named temporary file).
[[nodiscard]] FileHandle openUnnamedFile(const std::string& folder);
// Gives the unnamed file `file` the name `path` (as linkUnnamedFileIn does relative to the
// working folder); fails (EEXIST) when the path is taken,
// so nothing is ever replaced by this call. Counted as a Rename for fault injection.
[[nodiscard]] bool linkUnnamedFile(FileHandle file, const std::string& path);

// Creates a new, uniquely named empty file in the temporary folder ($TMPDIR, else /tmp)
// whose name starts with `prefix`; returns its path, or "" on failure.
[[nodiscard]] std::string makeTempFile(const std::string& prefix);
// The temporary folder, without a trailing slash.
[[nodiscard]] std::string tempFolder();
// Full path of the running program's executable.
[[nodiscard]] std::string executablePath();
// Where a file that ships with the programs lies. Installed, the programs are in PREFIX/bin
// and the file in PREFIX/`installedFolder` ("lib/quillox", "share/quillox"); in the build
// tree it lies beside the program, which is where it is looked for when the installed
// place holds nothing.
[[nodiscard]] std::string companionFile(const std::string& installedFolder, const std::string& name);

}  // namespace qlx::platform
