// Folder handles on Windows. Every name is opened with NtCreateFile relative to the handle
// of the folder it lies in, one component at a time (a name holding a separator is
// refused) and with FILE_OPEN_REPARSE_POINT, so that a junction or symbolic link is opened
// as itself and refused, never followed. Renames and links name their target relative to
// a folder handle too.
#include <winternl.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/dir_handles.h"
#include "platform/error_text.h"
#include "platform/win32/win32_support.h"

namespace qlx::platform {

using win32::ourHandle;
using win32::systemHandle;

namespace {

// Every open lets other handles read, write and delete the same entry meanwhile.
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ULONG kNonDirectoryFile = 0x00000040;  // FILE_NON_DIRECTORY_FILE
constexpr ULONG_PTR kFileCreated = 2;            // FILE_CREATED

// Turns an NTSTATUS into a Win32 error code, so the failure is recorded like any other system
// error.
void recordStatus(NTSTATUS status) {
    win32::recordError(RtlNtStatusToDosError(status));
}

bool plainName(const std::string& name) {
    // Accepts exactly one path component. Empty names, any slash or backslash, "." and ".." fail
    // with EINVAL, so no open can leave its parent folder.
    if (name.empty() || name.find_first_of("/\\") != std::string::npos || name == "." || name == "..") {
        setLastError(EINVAL);
        return false;
    }
    return true;
}

// Opens `name` in `parent`: `disposition` and `options` as NtCreateFile takes them, a
// reparse point always as itself. INVALID_HANDLE_VALUE with the error recorded.
HANDLE openRelative(FolderHandle parent, const std::string& name, ACCESS_MASK access, ULONG disposition, ULONG options,
                    ULONG_PTR* information = nullptr) {
    std::wstring wide;
    if (!plainName(name))
        return INVALID_HANDLE_VALUE;
    if (!win32::toWide(name, wide)) {
        win32::recordError(ERROR_NO_UNICODE_TRANSLATION);
        return INVALID_HANDLE_VALUE;
    }
    UNICODE_STRING unicodeName{};
    unicodeName.Buffer = wide.data();
    // UNICODE_STRING counts bytes, not characters: "a.txt" is 5 wide characters, so Length is 10,
    // and no terminator is counted.
    unicodeName.Length = static_cast<USHORT>(wide.size() * sizeof(wchar_t));
    unicodeName.MaximumLength = unicodeName.Length;
    OBJECT_ATTRIBUTES attributes{};
    // The parent's handle is the root the name is resolved against, and names match
    // case-insensitively.
    InitializeObjectAttributes(&attributes, &unicodeName, OBJ_CASE_INSENSITIVE, systemHandle(parent), nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE handle = INVALID_HANDLE_VALUE;
    // SYNCHRONIZE access together with FILE_SYNCHRONOUS_IO_NONALERT makes I/O on the handle
    // synchronous; FILE_OPEN_REPARSE_POINT opens a link as itself.
    const NTSTATUS status =
        NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, kShareAll,
                     disposition, options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (status < 0) {
        recordStatus(status);
        return INVALID_HANDLE_VALUE;
    }
    // io.Information tells what was done, such as FILE_CREATED, which openChildFolder uses to
    // report a new folder.
    if (information != nullptr)
        *information = io.Information;
    return handle;
}

bool isReparsePoint(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Refuses a link or junction that was opened as itself.
HANDLE refuseLink(HANDLE handle) {
    // An invalid handle passes through unchanged, so refuseLink can wrap an open directly.
    if (handle == INVALID_HANDLE_VALUE || !isReparsePoint(handle))
        return handle;
    // The link is closed and reported as ELOOP, the error for a link that is not followed.
    CloseHandle(handle);
    setLastError(ELOOP);
    return INVALID_HANDLE_VALUE;
}

// FILE_RENAME_INFORMATION and FILE_LINK_INFORMATION share this layout.
std::vector<unsigned char> nameInformation(bool replace, FolderHandle folder, const std::wstring& name) {
    // FILE_RENAME_INFO already holds one character, which leaves a little slack. The name is not
    // terminated; its length in bytes goes into FileNameLength.
    std::vector<unsigned char> bytes(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(bytes.data());
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    // With no folder handle, RootDirectory is null and the name is taken as a full path.
    info->RootDirectory = folder == kNoFolder ? nullptr : systemHandle(folder);
    info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, name.data(), name.size() * sizeof(wchar_t));
    return bytes;
}

// Gives an open handle a new name, as a rename or a hard link according to `kind`, with the same
// one-component check as openRelative.
bool setName(HANDLE handle, FILE_INFORMATION_CLASS kind, bool replace, FolderHandle folder, const std::string& name) {
    std::wstring wide;
    if (!plainName(name))
        return false;
    if (!win32::toWide(name, wide)) {
        win32::recordError(ERROR_NO_UNICODE_TRANSLATION);
        return false;
    }
    std::vector<unsigned char> info = nameInformation(replace, folder, wide);
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = NtSetInformationFile(handle, &io, info.data(), static_cast<ULONG>(info.size()), kind);
    if (status < 0) {
        recordStatus(status);
        return false;
    }
    return true;
}

}  // namespace

FolderHandle openFolder(const std::string& path) {
    std::wstring wide;
    if (!win32::widePath(path, wide))
        return kNoFolder;
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder. Without
    // FILE_FLAG_OPEN_REPARSE_POINT, a link in this starting path is followed, unlike the names
    // opened relative to the handle.
    const HANDLE folder = CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                                      kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return win32::failWithLastError(kNoFolder);
    BY_HANDLE_FILE_INFORMATION info{};
    // A file at the path, or an entry whose attributes cannot be read, is closed and reported as
    // ENOTDIR.
    if (!GetFileInformationByHandle(folder, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        CloseHandle(folder);
        setLastError(ENOTDIR);
        return kNoFolder;
    }
    return ourHandle(folder);
}

FolderHandle openFolderOfFiles(const std::string&) {
    // Files are opened by their whole paths here.
    setLastError(ENOSYS);
    return kNoFolder;
}

// The folder handle and name go unused: the file is opened by the whole path `shownPath`, and its
// identity comes from openFileToRead.
FileHandle openFileToReadIn(FolderHandle, const std::string&, const std::string& shownPath, FileIdentity& opened) {
    return openFileToRead(shownPath, opened);
}

void closeFolder(FolderHandle folder) {
    if (folder != kNoFolder)
        CloseHandle(systemHandle(folder));
}

FolderHandle openChildFolder(FolderHandle parent, const std::string& name, bool create, bool& created,
                             const std::string&) {
    // Cleared first, so every failure reports that no folder was created.
    created = false;
    ULONG_PTR information = 0;
    // FILE_OPEN_IF creates the folder when it is absent; FILE_DIRECTORY_FILE makes the open fail
    // on anything that is not a folder.
    HANDLE folder = openRelative(parent, name, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                                 create ? FILE_OPEN_IF : FILE_OPEN, FILE_DIRECTORY_FILE, &information);
    if (folder == INVALID_HANDLE_VALUE) {
        // Not a folder: a file, or a link to one.
        EntryStatus status;
        // A name that entryStatus reports as SymlinkToFile (any reparse point) becomes ELOOP, like
        // a refused link; some other existing entry becomes ENOTDIR.
        if (lastError() == ENOTDIR && entryStatus(parent, name, status) && status.kind == PathKind::SymlinkToFile) {
            setLastError(ELOOP);
        } else if (status.kind != PathKind::Missing) {
            setLastError(ENOTDIR);
        }
        return kNoFolder;
    }
    created = information == kFileCreated;
    // A junction opened as itself is a folder and passes the open, so it is caught only here and
    // refused with ELOOP.
    folder = refuseLink(folder);
    return folder == INVALID_HANDLE_VALUE ? kNoFolder : ourHandle(folder);
}

bool entryStatus(FolderHandle parent, const std::string& name, EntryStatus& status) {
    status = {};
    // Only attributes are asked for, and the entry is opened as itself, so a link is described and
    // not its target.
    const HANDLE entry = openRelative(parent, name, FILE_READ_ATTRIBUTES, FILE_OPEN, 0);
    if (entry == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(entry, &info) != 0;
    // GetLastError is read before CloseHandle, which could change it, and is recorded only after
    // the close.
    const DWORD error = GetLastError();
    if (known) {
        status.identity = fileIdentity(ourHandle(entry));
        const DWORD attributes = info.dwFileAttributes;
        // Any reparse point counts as SymlinkToFile, since its target is never looked at. The mode
        // is a fixed 0600 because Windows keeps no permission bits.
        status.kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? PathKind::SymlinkToFile
                      : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? PathKind::Folder
                                                                       : PathKind::File;
        status.mode = 0600;
    }
    CloseHandle(entry);
    if (!known)
        win32::recordError(error);
    return known;
}

// Windows has no unnamed files: extraction writes under a name in its own folder.
FileHandle openUnnamedFileIn(FolderHandle, unsigned, const std::string&) {
    setLastError(ENOSYS);
    return kNoFile;
}

// Nor unnamed scratch files: what would go there stays in memory.
FileHandle openScratchFileIn(FolderHandle, const std::string&) {
    setLastError(ENOSYS);
    return kNoFile;
}

// ENOSYS is what the unnamed and scratch opens above set, so a true result lets callers fall back
// to named files or memory.
bool unnamedFilesUnsupported(int errorCode) {
    return errorCode == ENOSYS;
}

FileHandle createFileIn(FolderHandle parent, const std::string& name, unsigned, const std::string&) {
    // FILE_CREATE fails when the name exists, so nothing is ever replaced. DELETE access lets the
    // file be renamed or deleted through this handle. The mode argument is ignored.
    const HANDLE file =
        openRelative(parent, name, FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE, FILE_CREATE, kNonDirectoryFile);
    return file == INVALID_HANDLE_VALUE ? kNoFile : ourHandle(file);
}

FileHandle openFileIn(FolderHandle parent, const std::string& name, const std::string&) {
    // Opens read-only and never a folder; a link opened as itself is closed and refused with
    // ELOOP.
    const HANDLE file = refuseLink(openRelative(parent, name, FILE_GENERIC_READ, FILE_OPEN, kNonDirectoryFile));
    return file == INVALID_HANDLE_VALUE ? kNoFile : ourHandle(file);
}

bool linkUnnamedFileIn(FileHandle, FolderHandle, const std::string&, const std::string&) {
    setLastError(ENOSYS);
    return false;
}

bool linkIn(FolderHandle fromParent, const std::string& from, FolderHandle toParent, const std::string& to,
            const std::string&) {
    // Attribute access is enough to add a hard link. Replace is false, so an existing target name
    // makes it fail.
    const HANDLE file = openRelative(fromParent, from, FILE_READ_ATTRIBUTES, FILE_OPEN, kNonDirectoryFile);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool linked = setName(file, FileLinkInformation, false, toParent, to);
    // The error is kept across CloseHandle, so the caller sees the failure from setName.
    const int error = lastError();
    CloseHandle(file);
    setLastError(error);
    return linked;
}

bool renameIn(FolderHandle fromParent, const std::string& from, FolderHandle toParent, const std::string& to,
              RenameMode mode, const std::string&) {
    if (mode == RenameMode::Exchange) {
        setLastError(EINVAL);  // not offered: callers replace in steps
        return false;
    }
    const bool replace = mode == RenameMode::Replace;
    // With no folder handles, both names are whole paths. MoveFileExW renames them with
    // write-through, so the call returns only once the move has reached the disk.
    if (fromParent == kNoFolder && toParent == kNoFolder) {
        std::wstring wideFrom;
        std::wstring wideTo;
        if (!win32::widePath(from, wideFrom) || !win32::widePath(to, wideTo))
            return false;
        const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
        return MoveFileExW(wideFrom.c_str(), wideTo.c_str(), flags) || win32::failWithLastError(false);
    }
    // DELETE access is required to rename through the handle; the entry is opened as itself, so a
    // link is renamed and not its target.
    const HANDLE entry = openRelative(fromParent, from, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, 0);
    if (entry == INVALID_HANDLE_VALUE)
        return false;
    const bool renamed = setName(entry, FileRenameInformation, replace, toParent, to);
    const int error = lastError();
    CloseHandle(entry);
    setLastError(error);
    return renamed;
}

bool deleteIn(FolderHandle parent, const std::string& name, bool folder, const std::string&) {
    // `folder` picks FILE_DIRECTORY_FILE or its opposite, so asking to delete the wrong kind of
    // entry fails at the open.
    const HANDLE entry = openRelative(parent, name, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN,
                                      folder ? FILE_DIRECTORY_FILE : kNonDirectoryFile);
    if (entry == INVALID_HANDLE_VALUE)
        return false;
    FILE_DISPOSITION_INFO disposition{};
    // Marks the entry for deletion; it disappears once every handle to it is closed, this one
    // included.
    disposition.DeleteFile = TRUE;
    const bool deleted = SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof disposition) != 0;
    const DWORD error = GetLastError();
    CloseHandle(entry);
    if (!deleted)
        win32::recordError(error);
    return deleted;
}

// Folder entries cannot be flushed by handle here; the file system journals them.
bool syncFolderHandle(FolderHandle, const std::string&) {
    return true;
}

// Windows keeps no permission bits.
bool setFileMode(FileHandle, unsigned) {
    return true;
}

FileHandle openForReading(const std::string& path) {
    std::wstring wide;
    if (!win32::widePath(path, wide))
        return kNoFile;
    // Others may keep reading, writing or deleting the file while it is open here.
    const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A folder fails to open as a file and is reported as EISDIR instead of the system's code;
        // other failures keep their own code.
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            setLastError(EISDIR);
        } else {
            win32::recordError(error);
        }
        return kNoFile;
    }
    return ourHandle(file);
}

}  // namespace qlx::platform
