#include "platform/atomic_output.h"

#ifndef _WIN32
#include <fcntl.h>
#endif

#include <cerrno>
#include <random>
#include <utility>

#include "platform/dir_handles.h"
#include "platform/error_text.h"
#include "platform/fault_injection.h"
#include "platform/open_file_path.h"

namespace qlx::platform {

namespace {

// The folder part of `path` with its slash ("" when there is none) and the name after it.
void splitPath(const std::string& path, std::string& folder, std::string& name) {
    const std::size_t slash = path.rfind('/');
    folder = slash == std::string::npos ? std::string{} : path.substr(0, slash + 1);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderToOpen(const std::string& folderWithSlash) {
    if (folderWithSlash.empty())
        return ".";
    if (folderWithSlash == "/")
        return "/";
    return folderWithSlash.substr(0, folderWithSlash.size() - 1);
}

// An unnamed file in `folder` with `permissions` (less the umask); counted and aimed at by
// faults like openUnnamedFile (as an Open of the folder, its handle as "folder/").
FileHandle openUnnamedWithPermissions(const std::string& folder, unsigned permissions) {
    if (faultHit(FaultOp::Open, folder))
        return kNoFile;
#ifdef _WIN32
    (void)permissions;
    setLastError(ENOSYS);  // no unnamed files on Windows
    return kNoFile;
#else
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, permissions);
    if (fd < 0) {
        setLastError(errno);
        return kNoFile;
    }
    rememberHandlePath(fd, folder + "/");
    return fd;
#endif
}

// Where a relative path is looked up.
#ifdef _WIN32
constexpr FolderHandle kWorkingFolder = kNoFolder;
#else
constexpr FolderHandle kWorkingFolder = AT_FDCWD;
#endif

// Closes `file` without recording an error over the last one.
void closeQuietly(FileHandle file) {
    const int error = lastError();
    (void)closeFile(file);
    setLastError(error);
}

// Renames `from` to `to` without replacing anything; where the file system cannot promise
// that, only when nothing stands at `to` right before.
bool renameWithoutReplacing(const std::string& from, const std::string& to) {
    if (renameIn(kWorkingFolder, from, kWorkingFolder, to, RenameMode::NoReplace, to))
        return true;
    if (lastError() != EINVAL)
        return false;
    if (pathExists(to)) {
        setLastError(EEXIST);
        return false;
    }
    return renamePath(from, to);
}

// A new, empty file under a hidden temporary name in the folder of `finalPath`
// (".<name>.XXXXXX"), open for writing with `permissions` (less the umask); sets `tempPath`.
FileHandle createTempBeside(const std::string& finalPath, unsigned permissions, std::string& tempPath) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);

    std::string folder;
    std::string name;
    splitPath(finalPath, folder, name);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = folder;
        candidate.append(".").append(name).append(".");
        for (int i = 0; i < 6; ++i)
            candidate += kLetters[pick(generator)];
        const FileHandle file = openFile(candidate, OpenMode::CreateNew, permissions);
        if (file != kNoFile) {
            tempPath = candidate;
            return file;
        }
        if (lastError() != EEXIST)
            return kNoFile;
    }
    return kNoFile;
}

}  // namespace

AtomicOutput::AtomicOutput(AtomicOutput&& other) noexcept
    : file_(std::exchange(other.file_, kNoFile)),
      path_(std::move(other.path_)),
      finalPath_(std::move(other.finalPath_)),
      unnamed_(other.unnamed_) {
    other.clear();
}

AtomicOutput& AtomicOutput::operator=(AtomicOutput&& other) noexcept {
    if (this != &other) {
        const int error = lastError();
        (void)discard();
        setLastError(error);
        file_ = std::exchange(other.file_, kNoFile);
        path_ = std::move(other.path_);
        finalPath_ = std::move(other.finalPath_);
        unnamed_ = other.unnamed_;
        other.clear();
    }
    return *this;
}

AtomicOutput::~AtomicOutput() {
    const int error = lastError();
    (void)discard();
    setLastError(error);
}

void AtomicOutput::clear() {
    file_ = kNoFile;
    path_.clear();
    finalPath_.clear();
    unnamed_ = false;
}

bool AtomicOutput::open(const std::string& finalPath, unsigned permissions) {
    if (!discard())
        return false;
    std::string folder;
    std::string name;
    splitPath(finalPath, folder, name);
    // Unnamed where the file system makes such files and the process can name them again;
    // for any other reason the hidden named file is tried.
    const FileHandle unnamed = openUnnamedWithPermissions(folderToOpen(folder), permissions);
    if (unnamed != kNoFile) {
        std::string reopen = openFilePath(unnamed, finalPath);
        if (!reopen.empty()) {
            file_ = unnamed;
            path_ = std::move(reopen);
            finalPath_ = finalPath;
            unnamed_ = true;
            return true;
        }
        closeQuietly(unnamed);
    }
    std::string temp;
    const FileHandle named = createTempBeside(finalPath, permissions, temp);
    if (named == kNoFile)
        return false;
    file_ = named;
    path_ = std::move(temp);
    finalPath_ = finalPath;
    unnamed_ = false;
    return true;
}

bool AtomicOutput::giveFinalName(ExistingOutput existing) {
    if (!unnamed_) {
        return existing == ExistingOutput::Replace ? renamePath(path_, finalPath_)
                                                   : renameWithoutReplacing(path_, finalPath_);
    }
    if (existing == ExistingOutput::Keep || !pathExists(finalPath_))
        return linkUnnamedFile(file_, finalPath_);
    // A link never replaces: the file gets a hidden second name first, which is then
    // renamed over the existing one.
    std::string folder;
    std::string name;
    splitPath(finalPath_, folder, name);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = folder;
        candidate.append(".").append(name).append(".new").append(std::to_string(attempt));
        if (linkUnnamedFile(file_, candidate)) {
            if (renamePath(candidate, finalPath_))
                return true;
            const int error = lastError();
            (void)deleteFile(candidate);
            setLastError(error);
            return false;
        }
        if (lastError() != EEXIST)
            return false;
    }
    return false;
}

bool AtomicOutput::commit(ExistingOutput existing) {
    if (!isOpen()) {
        setLastError(EBADF);
        return false;
    }
    if (!syncFile(file_))
        return false;
    if (!unnamed_) {
        // A named file is closed, and its close checked, before its name is changed.
        const bool closed = closeFile(file_);
        file_ = kNoFile;
        if (!closed || !giveFinalName(existing))
            return false;
    } else {
        if (!giveFinalName(existing))
            return false;
        // The data reached the disk with the flush: what a close may still report has no
        // bearing on the file now in place.
        closeQuietly(file_);
        file_ = kNoFile;
    }
    clear();
    return true;
}

bool AtomicOutput::discard() {
    if (file_ != kNoFile) {
        // An unnamed file goes with its last handle.
        closeQuietly(file_);
        file_ = kNoFile;
    }
    if (!unnamed_ && !path_.empty() && pathExists(path_) && !deleteFile(path_))
        return false;
    clear();
    return true;
}

}  // namespace qlx::platform
