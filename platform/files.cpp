#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/dir_handles.h"
#include "platform/error_text.h"
#include "platform/fault_injection.h"

namespace qlx::platform {

namespace {

// The path each open handle was opened with, by handle number, so that faults can be aimed
// at one file. A closed handle's entry is emptied but keeps its room: the system hands the
// same small numbers out again, so opening and closing file after file allocates nothing.
std::mutex handleMutex;
std::vector<std::string> handlePaths;

std::string pathOf(FileHandle file) {
    std::lock_guard lock(handleMutex);
    const auto slot = static_cast<std::size_t>(file);
    return file >= 0 && slot < handlePaths.size() ? handlePaths[slot] : std::string{};
}

void notePath(FileHandle file, std::string_view path, std::string_view suffix = {}) {
    std::lock_guard lock(handleMutex);
    const auto slot = static_cast<std::size_t>(file);
    if (slot >= handlePaths.size()) {
        handlePaths.resize(slot + 1);
    }
    handlePaths[slot].assign(path).append(suffix);
}

void forgetPath(FileHandle file) {
    std::lock_guard lock(handleMutex);
    if (const auto slot = static_cast<std::size_t>(file); slot < handlePaths.size()) {
        handlePaths[slot].clear();
    }
}

// The handle's path is looked up (under the lock, copied) only while a fault is armed.
bool injected(FaultOp op, FileHandle file) {
    return faultsArmed() && faultHit(op, pathOf(file));
}

// Records errno as the thread's last error and passes `result` through.
template <typename T>
T failWithErrno(T result) {
    setLastError(errno);
    return result;
}

}  // namespace

namespace {

FileIdentity identityFrom(const struct stat& st);

// openFile of `name` in `folder` (AT_FDCWD: the working folder), with what the check of the
// opened file saw left in `st`; faults and messages go by `path`, the file's whole path.
FileHandle openAndLook(int folder, const std::string& name, const std::string& path, OpenMode mode,
                       unsigned permissions, struct stat& st) {
    if (faultHit(FaultOp::Open, path)) {
        return kNoFile;
    }
    int flags = O_CLOEXEC;
    switch (mode) {
        case OpenMode::Read:
            flags |= O_RDONLY;
            break;
        case OpenMode::ReadWrite:
            flags |= O_RDWR;
            break;
        case OpenMode::CreateTruncate:
            // Emptied below, and only when it holds something: truncating an empty file
            // would make some file systems (ext4) flush the whole new contents at close.
            flags |= O_WRONLY | O_CREAT;
            break;
        case OpenMode::CreateNew:
            flags |= O_WRONLY | O_CREAT | O_EXCL;
            break;
        case OpenMode::WriteExisting:
            flags |= O_WRONLY;
            break;
    }
    // Opening a FIFO for reading would wait for a writer: refuse anything but regular files.
    int fd = ::openat(folder, name.c_str(), flags | O_NONBLOCK, permissions);
    if (fd < 0) {
        return failWithErrno(kNoFile);
    }
    if (::fstat(fd, &st) != 0) {
        int saved = errno;
        ::close(fd);
        setLastError(saved);
        return kNoFile;
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        setLastError(EISDIR);
        return kNoFile;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        setLastError(EINVAL);
        return kNoFile;
    }
    if (mode == OpenMode::CreateTruncate && st.st_size > 0 && ::ftruncate(fd, 0) != 0) {
        const int saved = errno;
        ::close(fd);
        setLastError(saved);
        return kNoFile;
    }
    // O_NONBLOCK stays set: it has no effect on regular files, the only kind kept open.
    notePath(fd, path);
    return fd;
}

}  // namespace

FileHandle openFile(const std::string& path, OpenMode mode, unsigned permissions) {
    struct stat st {};
    return openAndLook(AT_FDCWD, path, path, mode, permissions, st);
}

FileHandle openFileToRead(const std::string& path, FileIdentity& opened) {
    return openFileToReadIn(AT_FDCWD, path, path, opened);
}

FileHandle openFileToReadIn(FolderHandle folder, const std::string& name, const std::string& shownPath,
                            FileIdentity& opened) {
    struct stat st {};
    const FileHandle file = openAndLook(folder, name, shownPath, OpenMode::Read, 0, st);
    opened = file == kNoFile ? FileIdentity{} : identityFrom(st);
    return file;
}

void rememberHandlePath(FileHandle file, const std::string& path) {
    notePath(file, path);
}

bool closeFile(FileHandle file) {
    if (file == kNoFile) {
        return true;
    }
    const bool fault = injected(FaultOp::Close, file);
    forgetPath(file);
    if (::close(file) != 0) {
        return failWithErrno(false);
    }
    return !fault;
}

namespace {

// Repeats `step(done)` (one read or write of what is left, returning the count moved, 0 at
// the end of a file, or -1) until `count` bytes moved, the end is reached, or it fails.
template <typename Step>
std::int64_t moveAll(std::size_t count, bool stopAtEnd, Step step) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = step(done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return failWithErrno(std::int64_t{-1});
        }
        if (n == 0 && stopAtEnd) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

// Writes reach the kernel in pieces of at most 64 KiB. Larger writes into new parts of a
// file make the page cache take large folios, and on virtual machines whose memory is
// backed on first touch those came out several times slower (measured: a 512 MiB file
// written in 1 MiB pieces took 1.0 s of kernel time, in 64 KiB pieces 0.2 s).
constexpr std::size_t kWritePiece = std::size_t{64} << 10;

std::size_t writePiece(std::size_t count, std::size_t done) {
    return std::min(count - done, kWritePiece);
}

}  // namespace

std::int64_t readFile(FileHandle file, void* buffer, std::size_t count) {
    if (injected(FaultOp::Read, file)) {
        return -1;
    }
    auto* out = static_cast<char*>(buffer);
    return moveAll(count, true, [&](std::size_t done) { return ::read(file, out + done, count - done); });
}

std::int64_t readFileAt(FileHandle file, void* buffer, std::size_t count, std::int64_t offset) {
    if (injected(FaultOp::Read, file)) {
        return -1;
    }
    auto* out = static_cast<char*>(buffer);
    return moveAll(count, true, [&](std::size_t done) {
        return ::pread(file, out + done, count - done, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    });
}

bool writeFile(FileHandle file, const void* buffer, std::size_t count) {
    if (injected(FaultOp::Write, file)) {
        return false;
    }
    const auto* in = static_cast<const char*>(buffer);
    return moveAll(count, false, [&](std::size_t done) { return ::write(file, in + done, writePiece(count, done)); }) >=
           0;
}

bool writeFileAt(FileHandle file, const void* buffer, std::size_t count, std::int64_t offset) {
    if (injected(FaultOp::Write, file)) {
        return false;
    }
    const auto* in = static_cast<const char*>(buffer);
    return moveAll(count, false, [&](std::size_t done) {
               return ::pwrite(file, in + done, writePiece(count, done),
                               static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
           }) >= 0;
}

namespace {

// Sets or clears O_DIRECT among the file's status flags.
bool switchDirect(FileHandle file, bool on) {
    const int flags = ::fcntl(file, F_GETFL);
    if (flags < 0) {
        return false;
    }
    const int wanted = on ? flags | O_DIRECT : flags & ~O_DIRECT;
    return wanted == flags || ::fcntl(file, F_SETFL, wanted) == 0;
}

}  // namespace

bool enableDirectWrites(FileHandle file) {
    return switchDirect(file, true);
}

bool disableDirectWrites(FileHandle file) {
    return switchDirect(file, false) || failWithErrno(false);
}

DirectWrite writeFileDirectAt(FileHandle file, const void* buffer, std::size_t count, std::int64_t offset) {
    if (injected(FaultOp::Write, file)) {
        return lastError() == EINVAL ? DirectWrite::Refused : DirectWrite::Failed;
    }
    const auto* in = static_cast<const char*>(buffer);
    // Direct writes bypass the page cache, so the piece size that suits it does not apply:
    // one call per range, repeated only after a short write.
    const std::int64_t written = moveAll(count, false, [&](std::size_t done) {
        return ::pwrite(file, in + done, count - done, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    });
    if (written >= 0) {
        return DirectWrite::Written;
    }
    return lastError() == EINVAL ? DirectWrite::Refused : DirectWrite::Failed;
}

std::int64_t seekFile(FileHandle file, std::int64_t offset, SeekFrom from) {
    if (injected(FaultOp::Seek, file)) {
        return -1;
    }
    const int whence = from == SeekFrom::Start ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
    off_t result = ::lseek(file, static_cast<off_t>(offset), whence);
    if (result < 0) {
        return failWithErrno(std::int64_t{-1});
    }
    return result;
}

std::int64_t fileSize(FileHandle file) {
    struct stat st {};
    if (::fstat(file, &st) != 0) {
        return failWithErrno(std::int64_t{-1});
    }
    return st.st_size;
}

bool truncateFile(FileHandle file, std::int64_t length) {
    if (injected(FaultOp::Truncate, file)) {
        return false;
    }
    if (::ftruncate(file, static_cast<off_t>(length)) != 0) {
        return failWithErrno(false);
    }
    return true;
}

bool syncFile(FileHandle file) {
    if (injected(FaultOp::Sync, file)) {
        return false;
    }
    if (::fsync(file) != 0) {
        return failWithErrno(false);
    }
    return true;
}

FileSystemSync syncFileSystem(FileHandle onIt, const std::string& shownPath) {
    const bool ok = !faultHit(FaultOp::Sync, shownPath) && (::syncfs(onIt) == 0 || failWithErrno(false));
    if (ok) {
        return FileSystemSync::Done;
    }
    // A kernel without the call, or a sandbox that forbids it.
    const int error = lastError();
    return error == ENOSYS || error == EPERM ? FileSystemSync::NotOffered : FileSystemSync::Failed;
}

bool syncFolder(const std::string& folder) {
    if (faultHit(FaultOp::Sync, folder)) {
        return false;
    }
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return failWithErrno(false);
    }
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;  // some file systems cannot sync folders
    const int saved = errno;
    ::close(fd);
    if (!ok) {
        setLastError(saved);
    }
    return ok;
}

void releaseFileRange(FileHandle file, std::int64_t offset, std::int64_t length) {
    if (length > 0) {
        (void)::fallocate(file, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, length);
    }
}

std::int64_t copyFileRange(FileHandle from, std::int64_t fromOffset, FileHandle to, std::int64_t toOffset,
                           std::size_t count) {
    if (injected(FaultOp::Read, from) || injected(FaultOp::Write, to)) {
        return -1;
    }
    loff_t in = fromOffset;
    loff_t out = toOffset;
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::copy_file_range(from, &in, to, &out, count - done, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) {
                break;  // fall back to reading and writing below
            }
            return failWithErrno(std::int64_t{-1});
        }
        if (n == 0) {
            return static_cast<std::int64_t>(done);
        }
        done += static_cast<std::size_t>(n);
    }
    if (done < count) {
        std::string buffer(std::min<std::size_t>(count - done, std::size_t{1} << 20), '\0');
        while (done < count) {
            const std::size_t want = std::min(buffer.size(), count - done);
            ssize_t n = ::pread(from, buffer.data(), want, in);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return failWithErrno(std::int64_t{-1});
            }
            if (n == 0) {
                break;
            }
            std::size_t written = 0;
            while (written < static_cast<std::size_t>(n)) {
                ssize_t w = ::pwrite(to, buffer.data() + written, static_cast<std::size_t>(n) - written, out);
                if (w < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    return failWithErrno(std::int64_t{-1});
                }
                written += static_cast<std::size_t>(w);
                out += w;
            }
            in += n;
            done += static_cast<std::size_t>(n);
        }
    }
    return static_cast<std::int64_t>(done);
}

bool renamePath(const std::string& from, const std::string& to) {
    if (faultHit(FaultOp::Rename, from) || faultHit(FaultOp::Rename, to)) {
        return false;
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return failWithErrno(false);
    }
    return true;
}

bool deleteFile(const std::string& path) {
    if (faultHit(FaultOp::Delete, path)) {
        return false;
    }
    if (::unlink(path.c_str()) != 0) {
        return failWithErrno(false);
    }
    return true;
}

bool makeFolder(const std::string& path) {
    if (faultHit(FaultOp::MakeFolder, path)) {
        return false;
    }
    if (::mkdir(path.c_str(), 0777) != 0) {
        return failWithErrno(false);
    }
    return true;
}

bool removeFolder(const std::string& path) {
    if (faultHit(FaultOp::RemoveFolder, path)) {
        return false;
    }
    if (::rmdir(path.c_str()) != 0) {
        return failWithErrno(false);
    }
    return true;
}

bool setPermissions(const std::string& path, unsigned permissions) {
    if (::chmod(path.c_str(), permissions) != 0) {
        return failWithErrno(false);
    }
    return true;
}

PathKind pathKind(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        setLastError(errno);
        return PathKind::Missing;
    }
    if (S_ISLNK(st.st_mode)) {
        struct stat target {};
        if (::stat(path.c_str(), &target) != 0) {
            return PathKind::BrokenSymlink;
        }
        if (S_ISDIR(target.st_mode)) {
            return PathKind::SymlinkToFolder;
        }
        return S_ISREG(target.st_mode) ? PathKind::SymlinkToFile : PathKind::Special;
    }
    if (S_ISDIR(st.st_mode)) {
        return PathKind::Folder;
    }
    return S_ISREG(st.st_mode) ? PathKind::File : PathKind::Special;
}

bool pathExists(const std::string& path) {
    return pathKind(path) != PathKind::Missing;
}

bool canEnterFolder(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        setLastError(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        setLastError(ENOTDIR);
        return false;
    }
    if (::access(path.c_str(), X_OK) != 0) {
        setLastError(errno);
        return false;
    }
    return true;
}

std::string canonicalPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) {
        setLastError(errno);
        return {};
    }
    return resolved;
}

std::string workingFolder() {
    char* here = ::getcwd(nullptr, 0);  // any length
    if (here == nullptr) {
        setLastError(errno);
        return {};
    }
    std::string folder = here;
    ::free(here);
    return folder;
}

namespace {

// What a folder listing says an entry is, where that is the answer pathKind would give;
// Missing for links and for entries the file system does not type (pathKind tells).
PathKind kindFromListing(unsigned char type) {
    switch (type) {
        case DT_REG:
            return PathKind::File;
        case DT_DIR:
            return PathKind::Folder;
        case DT_FIFO:
        case DT_SOCK:
        case DT_CHR:
        case DT_BLK:
            return PathKind::Special;
        default:
            return PathKind::Missing;
    }
}

}  // namespace

FolderListing::~FolderListing() {
    if (stream_ != nullptr) {
        ::closedir(static_cast<DIR*>(stream_));
    }
}

bool FolderListing::open(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return failWithErrno(false);
    }
    stream_ = dir;
    prefix_ = (!folder.empty() && folder.back() == '/') ? folder : folder + "/";
    return true;
}

bool FolderListing::next(std::vector<FolderEntry>& batch, std::size_t most) {
    batch.clear();
    auto* dir = static_cast<DIR*>(stream_);
    while (dir != nullptr && batch.size() < most) {
        errno = 0;
        // The stream is this listing's own: no other thread reads it.
        dirent* entry = ::readdir(dir);  // NOLINT(concurrency-mt-unsafe)
        if (entry == nullptr) {
            if (errno != 0) {
                return failWithErrno(false);
            }
            // The end: the folder is let go at once, and the next call asks the system nothing.
            ::closedir(dir);
            stream_ = nullptr;
            break;
        }
        std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        FolderEntry item;
        item.kind = kindFromListing(entry->d_type);
        if (item.kind == PathKind::Missing) {
            item.kind = pathKind(prefix_ + name);
        }
        item.name = std::move(name);
        batch.push_back(std::move(item));
    }
    return true;
}

bool listFolder(const std::string& folder, std::vector<FolderEntry>& entries) {
    entries.clear();
    FolderListing listing;
    return listing.open(folder) && listing.next(entries, entries.max_size());
}

std::string tempFolder() {
    // Nothing in the program changes the environment, so reading it races with no one.
    const char* dir = ::getenv("TMPDIR");  // NOLINT(concurrency-mt-unsafe)
    std::string folder = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder;
}

std::string makeTempFile(const std::string& prefix) {
    std::string pattern = tempFolder() + "/" + prefix + "XXXXXX";
    if (faultHit(FaultOp::Open, pattern)) {
        return {};
    }
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        return failWithErrno(std::string{});
    }
    ::close(fd);
    return pattern;
}

namespace {

FileIdentity identityFrom(const struct stat& st) {
    FileIdentity identity;
    identity.device = static_cast<std::uint64_t>(st.st_dev);
    identity.inode = static_cast<std::uint64_t>(st.st_ino);
    identity.size = static_cast<std::int64_t>(st.st_size);
    identity.modifiedNanoseconds =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    return identity;
}

}  // namespace

FileIdentity fileIdentity(const std::string& path, bool followLink) {
    struct stat st {};
    if ((followLink ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
        return failWithErrno(FileIdentity{});
    }
    return identityFrom(st);
}

FileIdentity fileIdentity(FileHandle file) {
    struct stat st {};
    if (::fstat(file, &st) != 0) {
        return failWithErrno(FileIdentity{});
    }
    return identityFrom(st);
}

FileHandle openUnnamedFile(const std::string& folder) {
    if (faultHit(FaultOp::Open, folder)) {
        return kNoFile;
    }
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        return failWithErrno(kNoFile);
    }
    notePath(fd, folder, "/");
    return fd;
}

bool linkUnnamedFile(FileHandle file, const std::string& path) {
    if (injected(FaultOp::Rename, file)) {
        return false;
    }
    return linkUnnamedFileIn(file, AT_FDCWD, path, path);
}

std::string executablePath() {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n < 0) {
        return failWithErrno(std::string{});
    }
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::string companionFile(const std::string& installedFolder, const std::string& name) {
    std::string folder = executablePath();
    folder.erase(folder.find_last_of('/') + 1);  // ".../bin/"
    std::string prefix = folder.substr(0, folder.size() - 1);
    prefix.erase(prefix.find_last_of('/') + 1);  // ".../"
    const std::string installed = prefix + installedFolder + "/" + name;
    return pathExists(installed) ? installed : folder + name;
}

}  // namespace qlx::platform
