/*
 * Implements the folder-handle calls on the Linux system interface, each acting on one name
 * relative to a held folder descriptor, with O_NOFOLLOW or AT_SYMLINK_NOFOLLOW wherever a link
 * must not be followed. Every call first asks the fault-injection switch under its shown path, and
 * a hit returns failure before the system is touched. Failures go through failWithErrno, which
 * records errno as the last error. Opened files are registered with rememberHandlePath under the
 * shown path.
 */
#include "platform/dir_handles.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error_text.h"
#include "platform/fault_injection.h"

namespace qlx::platform {

namespace {

// Records errno as the last error and hands back the caller's failure value, so each failing
// branch is a single return.
template <typename T>
T failWithErrno(T result) {
    setLastError(errno);
    return result;
}

// A folder opened for use as a handle: readable (so it can also be flushed), never a link.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Calls renameat2 through syscall so the flags reach the kernel; where the headers define no such
// call it fails with ENOSYS, which renameIn turns into EINVAL.
int renameAt2(int fromParent, const char* from, int toParent, const char* to, unsigned flags) {
#ifdef SYS_renameat2
    return static_cast<int>(::syscall(SYS_renameat2, fromParent, from, toParent, to, flags));
#else
    errno = ENOSYS;
    return -1;
#endif
}

}  // namespace

FolderHandle openFolder(const std::string& path) {
    if (faultHit(FaultOp::Open, path)) {
        return kNoFolder;
    }
    return openFolderOfFiles(path);
}

FolderHandle openFolderOfFiles(const std::string& path) {
    // An empty path opens the working folder.
    const int fd = ::open(path.empty() ? "." : path.c_str(), kFolderFlags);
    return fd < 0 ? failWithErrno(kNoFolder) : fd;
}

void closeFolder(FolderHandle folder) {
    if (folder != kNoFolder) {
        ::close(folder);
    }
}

FolderHandle openChildFolder(FolderHandle parent, const std::string& name, bool create, bool& created,
                             const std::string& shownPath) {
    created = false;
    if (create) {
        struct stat st {};
        // A folder is made only when the lookup says ENOENT; any other lookup failure falls
        // through to the open, which reports its own error.
        if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
            if (faultHit(FaultOp::MakeFolder, shownPath)) {
                return kNoFolder;
            }
            if (::mkdirat(parent, name.c_str(), 0700) == 0) {
                created = true;
            } else if (errno != EEXIST) {
                return failWithErrno(kNoFolder);
            }
        }
    }
    if (faultHit(FaultOp::Open, shownPath)) {
        return kNoFolder;
    }
    // O_NOFOLLOW makes a link at the name fail with ELOOP, and O_DIRECTORY makes any other
    // non-folder fail with ENOTDIR.
    const int fd = ::openat(parent, name.c_str(), kFolderFlags | O_NOFOLLOW);
    if (fd < 0) {
        return failWithErrno(kNoFolder);
    }
    return fd;
}

bool entryStatus(FolderHandle parent, const std::string& name, EntryStatus& status) {
    status = {};
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return failWithErrno(false);
    }
    status.kind = S_ISLNK(st.st_mode)   ? PathKind::SymlinkToFile
                  : S_ISDIR(st.st_mode) ? PathKind::Folder
                  : S_ISREG(st.st_mode) ? PathKind::File
                                        : PathKind::Special;
    status.identity.device = static_cast<std::uint64_t>(st.st_dev);
    status.identity.inode = static_cast<std::uint64_t>(st.st_ino);
    status.identity.size = static_cast<std::int64_t>(st.st_size);
    // Seconds and nanoseconds are joined into one count: 2 s and 5 ns give 2000000005.
    status.identity.modifiedNanoseconds =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    // Keeps the permission bits together with setuid, setgid and sticky, dropping the file type.
    status.mode = static_cast<unsigned>(st.st_mode & 07777);
    return true;
}

namespace {

FileHandle openUnnamed(FolderHandle parent, int access, unsigned permissions, const std::string& shownPath) {
    if (faultHit(FaultOp::Open, shownPath)) {
        return kNoFile;
    }
    // Opening "." under the parent with O_TMPFILE makes a file with no name in that folder.
    const int fd = ::openat(parent, ".", O_TMPFILE | access | O_CLOEXEC, permissions);
    if (fd < 0) {
        return failWithErrno(kNoFile);
    }
    rememberHandlePath(fd, shownPath);
    return fd;
}

}  // namespace

FileHandle openUnnamedFileIn(FolderHandle parent, unsigned permissions, const std::string& shownPath) {
    return openUnnamed(parent, O_WRONLY, permissions, shownPath);
}

FileHandle openScratchFileIn(FolderHandle parent, const std::string& shownPath) {
    return openUnnamed(parent, O_RDWR, 0600, shownPath);
}

bool unnamedFilesUnsupported(int errorCode) {
    // Any code outside these four counts as a real failure, not as missing support.
    return errorCode == EOPNOTSUPP || errorCode == EISDIR || errorCode == EINVAL || errorCode == ENOSYS;
}

FileHandle createFileIn(FolderHandle parent, const std::string& name, unsigned permissions,
                        const std::string& shownPath) {
    if (faultHit(FaultOp::Open, shownPath)) {
        return kNoFile;
    }
    // O_EXCL with O_CREAT fails with EEXIST on any existing entry, and O_NOFOLLOW refuses a link
    // at the name as well.
    const int fd = ::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions);
    if (fd < 0) {
        return failWithErrno(kNoFile);
    }
    rememberHandlePath(fd, shownPath);
    return fd;
}

FileHandle openFileIn(FolderHandle parent, const std::string& name, const std::string& shownPath) {
    if (faultHit(FaultOp::Open, shownPath)) {
        return kNoFile;
    }
    // O_NONBLOCK keeps the open of a pipe or device from waiting for a writer before the
    // regular-file check below refuses it.
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return failWithErrno(kNoFile);
    }
    struct stat st {};
    const bool looked = ::fstat(fd, &st) == 0;
    if (!looked || !S_ISREG(st.st_mode)) {
        // The error code is taken before close so the close cannot change it; a non-regular file
        // is reported as EINVAL.
        const int code = looked ? EINVAL : errno;
        ::close(fd);
        setLastError(code);
        return kNoFile;
    }
    rememberHandlePath(fd, shownPath);
    return fd;
}

bool linkUnnamedFileIn(FileHandle file, FolderHandle parent, const std::string& name, const std::string& shownPath) {
    if (faultHit(FaultOp::Rename, shownPath)) {
        return false;
    }
    if (::linkat(file, "", parent, name.c_str(), AT_EMPTY_PATH) == 0) {
        return true;
    }
    // Only ENOENT and EPERM lead to the /proc fallback; any other failure, EEXIST included, is
    // returned as is.
    if (errno != ENOENT && errno != EPERM) {
        return failWithErrno(false);
    }
    // AT_EMPTY_PATH needs a capability most users lack; the file's entry under /proc links
    // the same inode for its owner.
    const std::string procPath = "/proc/self/fd/" + std::to_string(file);
    if (::linkat(AT_FDCWD, procPath.c_str(), parent, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        return failWithErrno(false);
    }
    return true;
}

bool linkIn(FolderHandle fromParent, const std::string& from, FolderHandle toParent, const std::string& to,
            const std::string& shownPath) {
    if (faultHit(FaultOp::Rename, shownPath)) {
        return false;
    }
    if (::linkat(fromParent, from.c_str(), toParent, to.c_str(), 0) != 0) {
        return failWithErrno(false);
    }
    return true;
}

bool renameIn(FolderHandle fromParent, const std::string& from, FolderHandle toParent, const std::string& to,
              RenameMode mode, const std::string& shownPath) {
    if (faultHit(FaultOp::Rename, shownPath)) {
        return false;
    }
    int result = 0;
    switch (mode) {
        case RenameMode::Replace:
            // Plain renameat replaces the target; only the two other modes need renameat2 flags.
            result = ::renameat(fromParent, from.c_str(), toParent, to.c_str());
            break;
        case RenameMode::NoReplace:
            result = renameAt2(fromParent, from.c_str(), toParent, to.c_str(), RENAME_NOREPLACE);
            break;
        case RenameMode::Exchange:
            result = renameAt2(fromParent, from.c_str(), toParent, to.c_str(), RENAME_EXCHANGE);
            break;
    }
    if (result != 0) {
        if (errno == ENOSYS) {
            // A missing renameat2 is reported as EINVAL, so callers see one code for a mode that
            // is not offered.
            errno = EINVAL;
        }
        return failWithErrno(false);
    }
    return true;
}

bool deleteIn(FolderHandle parent, const std::string& name, bool folder, const std::string& shownPath) {
    if (faultHit(folder ? FaultOp::RemoveFolder : FaultOp::Delete, shownPath)) {
        return false;
    }
    // AT_REMOVEDIR removes only an empty folder; without it unlinkat removes a file, link or
    // special file.
    if (::unlinkat(parent, name.c_str(), folder ? AT_REMOVEDIR : 0) != 0) {
        return failWithErrno(false);
    }
    return true;
}

bool syncFolderHandle(FolderHandle folder, const std::string& shownPath) {
    if (faultHit(FaultOp::Sync, shownPath)) {
        return false;
    }
    if (::fsync(folder) != 0 && errno != EINVAL) {  // some file systems cannot sync folders
        return failWithErrno(false);
    }
    return true;
}

bool setFileMode(FileHandle file, unsigned permissions) {
    if (::fchmod(file, permissions) != 0) {
        return failWithErrno(false);
    }
    return true;
}

FileHandle openForReading(const std::string& path) {
    if (faultHit(FaultOp::Open, path)) {
        return kNoFile;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return failWithErrno(kNoFile);
    }
    struct stat st {};
    // A read-only open of a folder succeeds, so a folder is refused here afterwards with EISDIR.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        setLastError(EISDIR);
        return kNoFile;
    }
    rememberHandlePath(fd, path);
    return fd;
}

}  // namespace qlx::platform
