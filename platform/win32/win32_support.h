// What the Windows side of the platform layer shares: UTF-8 paths as the wide paths the
// system takes and back, our integer handles as the system's handles, and the system's
// error codes recorded as the thread's last error.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <string_view>

namespace qlx::platform::win32 {

// UTF-8 text as UTF-16; false when it is not valid UTF-8.
[[nodiscard]] bool toWide(std::string_view text, std::wstring& wide);
// UTF-16 text as UTF-8 (unpaired surrogates become U+FFFD).
[[nodiscard]] std::string fromWide(std::wstring_view wide);
// A path of ours ('/' separators, UTF-8) as the system's ('\'); false when not UTF-8
// (ERROR_NO_UNICODE_TRANSLATION recorded).
[[nodiscard]] bool widePath(const std::string& path, std::wstring& wide);
// A path from the system as ours: '/' separators, no "\\?\" prefix.
[[nodiscard]] std::string ourPath(std::wstring_view wide);

// The system's handles fit in 32 bits (they are shared with 32-bit processes), so ours are
// the same values as ints; 0 stands for standard input.
[[nodiscard]] HANDLE systemHandle(int handle);
[[nodiscard]] int ourHandle(HANDLE handle);

// Records `code` (a system error code) as the thread's last error.
void recordError(DWORD code);
// Records GetLastError() and passes `result` through.
template <typename T>
T failWithLastError(T result) {
    recordError(GetLastError());
    return result;
}

// The errno value our callers compare against for a system error code, and back.
[[nodiscard]] int errnoFor(DWORD code);
[[nodiscard]] DWORD systemCodeFor(int errnoValue);

}  // namespace qlx::platform::win32
