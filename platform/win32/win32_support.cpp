/*
 * Converts between the program's UTF-8 and the UTF-16 text the wide Windows API takes, turns
 * slash-separated UTF-8 paths into backslashed wide paths and back, carries handles as ints, and
 * maps system error codes to errno values both ways. widePath runs toWide, swaps the separators
 * and lifts the length limit. ourPath undoes the extended prefix and the separators on paths the
 * system hands back. errnoFor and systemCodeFor both scan the one kCodes table, so the two
 * directions stay in step.
 */
#include "platform/win32/win32_support.h"

#include <cerrno>

namespace qlx::platform::win32 {

bool toWide(std::string_view text, std::wstring& wide) {
    wide.clear();
    // Empty text is answered here, since the converter fails on zero-length input.
    if (text.empty())
        return true;
    // The first call measures the UTF-16 length and the second fills the buffer;
    // MB_ERR_INVALID_CHARS makes malformed UTF-8 fail instead of being replaced.
    const int length =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0)
        return false;
    wide.resize(static_cast<std::size_t>(length));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), wide.data(),
                               length) == length;
}

std::string fromWide(std::wstring_view wide) {
    if (wide.empty())
        return {};
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    // Without an error flag, unconvertible text is replaced rather than refused; a failed size
    // query gives an empty string.
    std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length, nullptr,
                            nullptr);
    return text;
}

namespace {

// A "." or ".." step or a doubled separator, which only the system's normal form resolves.
bool needsNormalForm(const std::wstring& wide) {
    for (const std::wstring_view step : {L"\\.\\", L"\\..\\"}) {
        if (wide.find(step) != std::wstring::npos)
            return true;
    }
    // The search for a doubled separator starts at 2 so the leading "\\" of a network path is not
    // counted.
    return wide.ends_with(L"\\.") || wide.ends_with(L"\\..") || wide.find(L"\\\\", 2) != std::wstring::npos;
}

// A path longer than the system's old limit (folders: 248 characters) is given in the form
// that lifts it ("\\?\C:\...", "\\?\UNC\server\..."), which the system takes as it is:
// only for an absolute path without "." or ".." steps.
void liftLengthLimit(std::wstring& wide) {
    constexpr std::size_t kOldLimit = 248;
    // Paths under 248 characters are left as they are, and so are paths that need normalising,
    // since the extended form is taken literally.
    if (wide.size() < kOldLimit || needsNormalForm(wide))
        return;
    if (wide.size() >= 3 && wide[1] == L':' && wide[2] == L'\\') {
        wide.insert(0, L"\\\\?\\");
    } else if (wide.starts_with(L"\\\\") && !wide.starts_with(L"\\\\?\\") && !wide.starts_with(L"\\\\.\\")) {
        // "\\server\share\..." becomes "\\?\UNC\server\share\..."; "\\?\" and "\\.\" paths are
        // already in a system form.
        wide = L"\\\\?\\UNC\\" + wide.substr(2);
    }
}

}  // namespace

bool widePath(const std::string& path, std::wstring& wide) {
    if (!toWide(path, wide)) {
        // The error is recorded here, as EILSEQ, so callers can just return false.
        recordError(ERROR_NO_UNICODE_TRANSLATION);
        return false;
    }
    for (wchar_t& c : wide) {
        if (c == L'/')
            c = L'\\';
    }
    // "C:" alone names the drive's current folder; its root is meant.
    if (wide.size() == 2 && wide[1] == L':')
        wide += L'\\';
    // Runs after the separator swap because the extended form accepts only backslashes.
    liftLengthLimit(wide);
    return true;
}

std::string ourPath(std::wstring_view wide) {
    if (wide.substr(0, 8) == L"\\\\?\\UNC\\") {
        wide.remove_prefix(8);
        // "\\?\UNC\server\share" comes back as "//server/share".
        return "//" + ourPath(wide);
    }
    if (wide.substr(0, 4) == L"\\\\?\\")
        wide.remove_prefix(4);
    std::string path = fromWide(wide);
    for (char& c : path) {
        if (c == '\\')
            c = '/';
    }
    return path;
}

HANDLE systemHandle(int handle) {
    // Handle 0 means standard input; other values are turned back into the handle they came from.
    return handle == 0 ? GetStdHandle(STD_INPUT_HANDLE) : LongToHandle(handle);
}

int ourHandle(HANDLE handle) {
    return HandleToLong(handle);
}

namespace {

struct CodePair {
    DWORD code;
    int errnoValue;
};

// The first pair of an errno value gives its system code.
constexpr CodePair kCodes[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT},
    {ERROR_PATH_NOT_FOUND, ENOENT},
    {ERROR_INVALID_DRIVE, ENOENT},
    {ERROR_BAD_NETPATH, ENOENT},
    {ERROR_FILE_EXISTS, EEXIST},
    {ERROR_ALREADY_EXISTS, EEXIST},
    {ERROR_ACCESS_DENIED, EACCES},
    {ERROR_SHARING_VIOLATION, EACCES},
    {ERROR_LOCK_VIOLATION, EACCES},
    {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
    {ERROR_DIRECTORY, ENOTDIR},
    {ERROR_CANT_RESOLVE_FILENAME, ELOOP},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
    {ERROR_OUTOFMEMORY, ENOMEM},
    {ERROR_DISK_FULL, ENOSPC},
    {ERROR_HANDLE_DISK_FULL, ENOSPC},
    {ERROR_FILE_TOO_LARGE, EFBIG},
    {ERROR_INVALID_PARAMETER, EINVAL},
    {ERROR_INVALID_NAME, EINVAL},
    {ERROR_BAD_PATHNAME, EINVAL},
    {ERROR_INVALID_HANDLE, EBADF},
    {ERROR_NOT_SUPPORTED, ENOSYS},
    {ERROR_CALL_NOT_IMPLEMENTED, ENOSYS},
    {ERROR_NOT_SAME_DEVICE, EXDEV},
    {ERROR_READ_FAULT, EIO},
    {ERROR_WRITE_FAULT, EIO},
    {ERROR_CRC, EIO},
    {ERROR_HANDLE_EOF, EIO},
    {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
    {ERROR_BUFFER_OVERFLOW, ENAMETOOLONG},
    {ERROR_OPERATION_ABORTED, EINTR},
    {ERROR_NO_UNICODE_TRANSLATION, EILSEQ},
};

}  // namespace

int errnoFor(DWORD code) {
    for (const CodePair& pair : kCodes) {
        if (pair.code == code)
            return pair.errnoValue;
    }
    // Unlisted codes become EIO; 0 stays 0 for no error.
    return code == 0 ? 0 : EIO;
}

DWORD systemCodeFor(int errnoValue) {
    for (const CodePair& pair : kCodes) {
        // The first pair wins: ENOENT gives ERROR_FILE_NOT_FOUND, not one of its other three
        // codes.
        if (pair.errnoValue == errnoValue)
            return pair.code;
    }
    constexpr DWORD kDirectoryNotSupported = 336;  // ERROR_DIRECTORY_NOT_SUPPORTED
    // Any other unlisted value gives 0, for which errorText falls back to strerror.
    return errnoValue == EISDIR ? kDirectoryNotSupported : 0;
}

}  // namespace qlx::platform::win32
