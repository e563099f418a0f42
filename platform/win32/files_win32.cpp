// The file operations on Windows: the wide API over UTF-8 paths. Every open shares reading,
// writing and deleting, as files are shared on Linux (a file that is deleted on close can
// be opened again by name while it lives). Faults are not injected here.
#include <algorithm>
#include <cerrno>
#include <random>

#include "platform/error_text.h"
#include "platform/files.h"
#include "platform/win32/win32_support.h"

namespace qlx::platform {

using win32::failWithLastError;
using win32::ourHandle;
using win32::systemHandle;
using win32::widePath;

namespace {

// Every open shares all three access kinds, so another handle, a rename or a delete by name is not
// refused while this handle is open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Attributes of what stands at `path` itself (a link or junction is not followed).
bool attributesOf(const std::string& path, DWORD& attributes) {
    std::wstring wide;
    if (!widePath(path, wide))
        return false;
    // GetFileAttributesW reports a reparse point's own attributes rather than its target's, which
    // is what lets kindFrom tell links apart.
    attributes = GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES || failWithLastError(false);
}

PathKind kindFrom(DWORD attributes) {
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Any reparse point counts as a link, whatever its tag, and the directory bit picks which of
    // the two link kinds it is.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return folder ? PathKind::SymlinkToFolder : PathKind::SymlinkToFile;
    if (folder)
        return PathKind::Folder;
    // Device entries are reported as Special; everything else that is not a folder is a plain
    // file.
    return (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? PathKind::Special : PathKind::File;
}

std::string randomLetters(int count) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // One generator per thread, seeded once from random_device, so threads draw names without
    // sharing state.
    thread_local std::mt19937 generator{std::random_device{}()};
    // The upper bound is the last letter's index: the array holds 36 characters plus the
    // terminator, so sizeof is 37 and 37 - 2 = 35, which keeps the terminator from being drawn.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    std::string letters;
    for (int i = 0; i < count; ++i)
        letters += kLetters[pick(generator)];
    return letters;
}

// Creates a new file with a random name after `prefix` (a path): the handle and its path.
FileHandle createUniqueFile(const std::string& prefix, DWORD flags, std::string& path) {
    // Up to 100 names are tried; only a name clash leads to another try, and any other failure
    // ends the search at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = prefix + randomLetters(8);
        std::wstring wide;
        if (!widePath(candidate, wide))
            return kNoFile;
        // CREATE_NEW fails if the name is already taken, so an existing file is never opened under
        // a drawn name.
        const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, kShareAll, nullptr,
                                        CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | flags, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            path = candidate;
            return ourHandle(file);
        }
        // ERROR_FILE_EXISTS and ERROR_ALREADY_EXISTS both mean the random name clashed, so the
        // loop draws again.
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            return failWithLastError(kNoFile);
    }
    // After 100 clashes the clash is still the thread's last system error when this fails.
    return failWithLastError(kNoFile);
}

FileIdentity identityFrom(const BY_HANDLE_FILE_INFORMATION& info) {
    FileIdentity identity;
    identity.device = info.dwVolumeSerialNumber;
    // The volume serial and the 64-bit file index, joined from its high and low halves, together
    // identify the file, as device and inode do.
    identity.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    identity.size =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
    // FILETIME counts 100-nanosecond ticks, hence the factor of 100.
    identity.modifiedNanoseconds = static_cast<std::int64_t>(ticks) * 100;  // 100 ns ticks
    return identity;
}

}  // namespace

// The unsigned argument is unused: files here carry no permission bits.
FileHandle openFile(const std::string& path, OpenMode mode, unsigned) {
    DWORD access = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    switch (mode) {
        case OpenMode::Read:
            break;
        case OpenMode::ReadWrite:
            access = GENERIC_READ | GENERIC_WRITE;
            break;
        case OpenMode::CreateTruncate:
            access = GENERIC_WRITE;
            // OPEN_ALWAYS creates a missing file or opens an existing one; old contents are cut
            // off by SetEndOfFile below, only after the handle is known to be a disk file.
            disposition = OPEN_ALWAYS;
            break;
        case OpenMode::CreateNew:
            access = GENERIC_WRITE;
            disposition = CREATE_NEW;
            break;
        // GENERIC_WRITE with OPEN_EXISTING: a missing file fails instead of being created.
        case OpenMode::WriteExisting:
            access = GENERIC_WRITE;
            break;
    }
    std::wstring wide;
    if (!widePath(path, wide))
        return kNoFile;
    const HANDLE file =
        CreateFileW(wide.c_str(), access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // A folder cannot be opened as a file.
        DWORD attributes = 0;
        // Captured at once, since attributesOf below makes another system call that can replace
        // the thread's last error.
        const DWORD error = GetLastError();
        // Opening a folder as a file fails with access denied; when the path is a folder, EISDIR
        // is reported instead, and errorText gives it its own system code.
        if (error == ERROR_ACCESS_DENIED && attributesOf(path, attributes) &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            setLastError(EISDIR);
            return kNoFile;
        }
        win32::recordError(error);
        return kNoFile;
    }
    // Pipes, consoles and character devices are refused with EINVAL: only disk files are handed
    // out.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        setLastError(EINVAL);
        return kNoFile;
    }
    // A fresh handle's position is 0, so SetEndOfFile here cuts the file to length zero.
    if (mode == OpenMode::CreateTruncate && !SetEndOfFile(file)) {
        // Read before CloseHandle, which could overwrite it.
        const DWORD error = GetLastError();
        CloseHandle(file);
        win32::recordError(error);
        return kNoFile;
    }
    return ourHandle(file);
}

FileHandle openFileToRead(const std::string& path, FileIdentity& opened) {
    const FileHandle file = openFile(path, OpenMode::Read);
    // A failed open leaves a default identity, so callers need not check the handle before using
    // it.
    opened = file == kNoFile ? FileIdentity{} : fileIdentity(file);
    return file;
}

// Nothing is kept here; openFilePath reads a handle's name back from the system.
void rememberHandlePath(FileHandle, const std::string&) {}

bool closeFile(FileHandle file) {
    // Closing the no-file value succeeds, so cleanup paths can close without checking.
    if (file == kNoFile)
        return true;
    return CloseHandle(systemHandle(file)) || failWithLastError(false);
}

namespace {

// Moves `count` bytes with `step(done, piece, moved)` in pieces a DWORD can count.
template <typename Step>
std::int64_t moveAll(std::size_t count, bool stopAtEnd, Step step) {
    std::size_t done = 0;
    while (done < count) {
        // Each call moves at most 2^30 bytes so the count fits a DWORD; 3 GiB, for instance, goes
        // as three pieces of 1 GiB.
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(count - done, std::size_t{1} << 30));
        DWORD moved = 0;
        if (!step(done, piece, moved)) {
            // End of file on a positioned read and a closed pipe end the transfer, and the bytes
            // moved so far are returned as a short count.
            if (GetLastError() == ERROR_HANDLE_EOF || GetLastError() == ERROR_BROKEN_PIPE)
                break;
            return failWithLastError(std::int64_t{-1});
        }
        // For reads, zero bytes means end of file and the count so far is the result; writes keep
        // going until every byte is written.
        if (moved == 0 && stopAtEnd)
            break;
        done += moved;
    }
    return static_cast<std::int64_t>(done);
}

// Splits a 64-bit offset into the two DWORD halves OVERLAPPED takes: offset 0x100000010 gives
// Offset 0x10 and OffsetHigh 1.
OVERLAPPED at(std::int64_t offset) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xffffffffu);
    where.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    return where;
}

}  // namespace

std::int64_t readFile(FileHandle file, void* buffer, std::size_t count) {
    auto* out = static_cast<char*>(buffer);
    // Reads from the handle's current position, which each piece advances.
    return moveAll(count, true, [&](std::size_t done, DWORD piece, DWORD& moved) {
        return ReadFile(systemHandle(file), out + done, piece, &moved, nullptr) != 0;
    });
}

std::int64_t readFileAt(FileHandle file, void* buffer, std::size_t count, std::int64_t offset) {
    auto* out = static_cast<char*>(buffer);
    return moveAll(count, true, [&](std::size_t done, DWORD piece, DWORD& moved) {
        // Each piece starts at offset plus the bytes already read, so the pieces follow each other
        // without a seek.
        OVERLAPPED where = at(offset + static_cast<std::int64_t>(done));
        return ReadFile(systemHandle(file), out + done, piece, &moved, &where) != 0;
    });
}

bool writeFile(FileHandle file, const void* buffer, std::size_t count) {
    const auto* in = static_cast<const char*>(buffer);
    // The count from moveAll is reduced to success or failure, since it is -1 only on failure.
    return moveAll(count, false, [&](std::size_t done, DWORD piece, DWORD& moved) {
               return WriteFile(systemHandle(file), in + done, piece, &moved, nullptr) != 0;
           }) >= 0;
}

bool writeFileAt(FileHandle file, const void* buffer, std::size_t count, std::int64_t offset) {
    const auto* in = static_cast<const char*>(buffer);
    return moveAll(count, false, [&](std::size_t done, DWORD piece, DWORD& moved) {
               OVERLAPPED where = at(offset + static_cast<std::int64_t>(done));
               return WriteFile(systemHandle(file), in + done, piece, &moved, &where) != 0;
           }) >= 0;
}

// Unbuffered writes are chosen when a file is opened on Windows and cannot be switched on
// later: files here always write through the cache.
bool enableDirectWrites(FileHandle) {
    // False tells callers unbuffered writes could not be turned on; disabling always succeeds
    // because they are never on.
    return false;
}

bool disableDirectWrites(FileHandle) {
    return true;
}

DirectWrite writeFileDirectAt(FileHandle file, const void* buffer, std::size_t count, std::int64_t offset) {
    // Goes through the ordinary positioned write, since writes here always pass through the cache.
    return writeFileAt(file, buffer, count, offset) ? DirectWrite::Written : DirectWrite::Failed;
}

std::int64_t seekFile(FileHandle file, std::int64_t offset, SeekFrom from) {
    // SeekFrom maps onto FILE_BEGIN, FILE_CURRENT or FILE_END; the new absolute position is
    // returned, -1 on failure.
    const DWORD method = from == SeekFrom::Start ? FILE_BEGIN : from == SeekFrom::Current ? FILE_CURRENT : FILE_END;
    LARGE_INTEGER distance{};
    distance.QuadPart = offset;
    LARGE_INTEGER position{};
    if (!SetFilePointerEx(systemHandle(file), distance, &position, method))
        return failWithLastError(std::int64_t{-1});
    return position.QuadPart;
}

std::int64_t fileSize(FileHandle file) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(systemHandle(file), &size))
        return failWithLastError(std::int64_t{-1});
    return size.QuadPart;
}

bool truncateFile(FileHandle file, std::int64_t length) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = length;
    // Sets the length through the handle without moving the file position; a larger length extends
    // the file.
    return SetFileInformationByHandle(systemHandle(file), FileEndOfFileInfo, &end, sizeof end) ||
           failWithLastError(false);
}

bool syncFile(FileHandle file) {
    return FlushFileBuffers(systemHandle(file)) || failWithLastError(false);
}

// Folders cannot be flushed by handle here; their entries are in the file system's journal.
bool syncFolder(const std::string&) {
    return true;
}

FileSystemSync syncFileSystem(FileHandle, const std::string&) {
    setLastError(ENOSYS);
    return FileSystemSync::NotOffered;
}

std::int64_t copyFileRange(FileHandle, std::int64_t, FileHandle, std::int64_t, std::size_t) {
    setLastError(ENOSYS);  // the callers copy through their buffer
    return -1;
}

void releaseFileRange(FileHandle, std::int64_t, std::int64_t) {}

bool renamePath(const std::string& from, const std::string& to) {
    std::wstring wideFrom;
    std::wstring wideTo;
    if (!widePath(from, wideFrom) || !widePath(to, wideTo))
        return false;
    // MOVEFILE_REPLACE_EXISTING overwrites a file already at `to`, and MOVEFILE_WRITE_THROUGH
    // returns only once the move has been flushed to disk.
    return MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ||
           failWithLastError(false);
}

bool deleteFile(const std::string& path) {
    std::wstring wide;
    if (!widePath(path, wide))
        return false;
    return DeleteFileW(wide.c_str()) || failWithLastError(false);
}

bool makeFolder(const std::string& path) {
    std::wstring wide;
    if (!widePath(path, wide))
        return false;
    return CreateDirectoryW(wide.c_str(), nullptr) || failWithLastError(false);
}

bool removeFolder(const std::string& path) {
    std::wstring wide;
    if (!widePath(path, wide))
        return false;
    return RemoveDirectoryW(wide.c_str()) || failWithLastError(false);
}

// Windows keeps no permission bits: access follows the folder's access list.
bool setPermissions(const std::string&, unsigned) {
    return true;
}

PathKind pathKind(const std::string& path) {
    DWORD attributes = 0;
    // Any failure to read the attributes, not only a missing path, counts as Missing.
    return attributesOf(path, attributes) ? kindFrom(attributes) : PathKind::Missing;
}

bool pathExists(const std::string& path) {
    return pathKind(path) != PathKind::Missing;
}

bool canEnterFolder(const std::string& path) {
    DWORD attributes = 0;
    // An empty path fails without setting an error.
    if (path.empty() || !attributesOf(path, attributes))
        return false;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        setLastError(ENOTDIR);
        return false;
    }
    return true;
}

std::string canonicalPath(const std::string& path) {
    std::wstring wide;
    if (!widePath(path, wide))
        return {};
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened too; without FILE_FLAG_OPEN_REPARSE_POINT
    // links are followed, so the final path is the target's.
    const HANDLE file = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return failWithLastError(std::string{});
    // 32768 wide characters is the longest path the system's extended form allows.
    std::wstring resolved(32768, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(file, resolved.data(), static_cast<DWORD>(resolved.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // Taken before CloseHandle, which could replace it.
    const DWORD error = GetLastError();
    CloseHandle(file);
    // A length at or past the buffer size means the buffer was too small, which is handled as a
    // failure.
    if (length == 0 || length >= resolved.size()) {
        win32::recordError(error);
        return {};
    }
    resolved.resize(length);
    // ourPath drops the "\\?\" prefix the system puts on the result and turns backslashes into
    // slashes.
    return win32::ourPath(resolved);
}

std::string workingFolder() {
    std::wstring here(32768, L'\0');
    const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(here.size()), here.data());
    if (length == 0 || length >= here.size())
        return failWithLastError(std::string{});
    here.resize(length);
    std::string folder = win32::ourPath(here);
    // A drive root keeps its slash: "C:/" stays, while "C:/work/" becomes "C:/work".
    if (folder.size() > 3 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

bool listFolder(const std::string& folder, std::vector<FolderEntry>& entries) {
    entries.clear();
    std::wstring pattern;
    // An empty folder name means the working folder.
    if (!widePath(folder.empty() ? "." : folder, pattern))
        return false;
    // The pattern "folder\*" matches every entry; the path may already end in a backslash, as a
    // drive root does after widePath.
    if (pattern.back() != L'\\')
        pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return failWithLastError(false);
    do {
        const std::wstring_view name = found.cFileName;
        // The folder's own "." and ".." entries are skipped.
        if (name == L"." || name == L"..")
            continue;
        entries.push_back({win32::fromWide(name), kindFrom(found.dwFileAttributes)});
    } while (FindNextFileW(search, &found));
    // The loop ends when FindNextFileW fails; ERROR_NO_MORE_FILES means the listing is complete,
    // anything else is a failure with a partial list left in `entries`.
    const DWORD error = GetLastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES) {
        win32::recordError(error);
        return false;
    }
    return true;
}

FolderListing::~FolderListing() = default;

// Reads the whole folder at once; next then hands it out in pieces.
bool FolderListing::open(const std::string& folder) {
    handedOut_ = 0;
    return listFolder(folder, whole_);
}

bool FolderListing::next(std::vector<FolderEntry>& batch, std::size_t most) {
    batch.clear();
    // Entries are moved out as they are handed out, at most `most` per call; an empty batch means
    // all have been given.
    while (handedOut_ < whole_.size() && batch.size() < most)
        batch.push_back(std::move(whole_[handedOut_++]));
    return true;
}

std::string tempFolder() {
    // GetTempPathW's result ends in a backslash and fits MAX_PATH+1 characters, so this size
    // leaves room for it and the terminator; on failure the working folder "." is used.
    std::wstring folder(MAX_PATH + 2, L'\0');
    const DWORD length = GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
    if (length == 0 || length >= folder.size())
        return ".";
    folder.resize(length);
    std::string path = win32::ourPath(folder);
    while (path.size() > 3 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string makeTempFile(const std::string& prefix) {
    std::string path;
    // No flags, so the file stays after it is closed: an empty file under a fresh name is left for
    // the caller.
    const FileHandle file = createUniqueFile(tempFolder() + "/" + prefix, 0, path);
    if (file == kNoFile)
        return {};
    (void)closeFile(file);
    return path;
}

FileIdentity fileIdentity(const std::string& path, bool followLink) {
    std::wstring wide;
    if (!widePath(path, wide))
        return {};
    // Without following, FILE_FLAG_OPEN_REPARSE_POINT opens the link itself, so the identity is
    // the link's; FILE_READ_ATTRIBUTES is all GetFileInformationByHandle needs.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const HANDLE file =
        CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return failWithLastError(FileIdentity{});
    const FileIdentity identity = fileIdentity(ourHandle(file));
    CloseHandle(file);
    return identity;
}

FileIdentity fileIdentity(FileHandle file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(systemHandle(file), &info))
        return failWithLastError(FileIdentity{});
    return identityFrom(info);
}

// The working copy on Windows: a file with a name of its own in `folder` that the system
// deletes when its last handle closes, also when the program is killed.
FileHandle openUnnamedFile(const std::string& folder) {
    std::string path;
    // Names are "qlx" plus eight random letters; FILE_FLAG_DELETE_ON_CLOSE removes the file when
    // its last handle closes.
    return createUniqueFile(folder + "/qlx", FILE_FLAG_DELETE_ON_CLOSE, path);
}

bool linkUnnamedFile(FileHandle, const std::string&) {
    setLastError(ENOSYS);
    return false;
}

std::string executablePath() {
    std::wstring path(32768, L'\0');
    // A null module means the running program's own file.
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size())
        return failWithLastError(std::string{});
    path.resize(length);
    return win32::ourPath(path);
}

std::string companionFile(const std::string& installedFolder, const std::string& name) {
    std::string folder = executablePath();
    // Worked example: executable "C:/app/bin/qlx.exe" gives folder "C:/app/bin/" and prefix
    // "C:/app/", so "C:/app/<installedFolder>/<name>" is tried first and "C:/app/bin/<name>" is
    // the fallback.
    folder.erase(folder.find_last_of('/') + 1);
    std::string prefix = folder.substr(0, folder.size() - 1);
    prefix.erase(prefix.find_last_of('/') + 1);
    const std::string installed = prefix + installedFolder + "/" + name;
    return pathExists(installed) ? installed : folder + name;
}

}  // namespace qlx::platform
