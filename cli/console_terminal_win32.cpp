// Questions asked on the console (CONIN$ and CONOUT$), so that they work while standard
// input and output are redirected, with echo switched off for passwords.

#include <array>
#include <atomic>
#include <string>

#include "cli/console_ui.h"
#include "platform/secure_clear.h"
#include "platform/win32/win32_support.h"

namespace qlx::console {
namespace {

// The console input whose echo is off and its mode before, for the handler that puts the
// mode back when Ctrl-C ends the program while a password is typed.
std::atomic<HANDLE> echoOffInput{nullptr};
DWORD savedInputMode = 0;

BOOL WINAPI restoreEchoAndEnd(DWORD) {
    const HANDLE input = echoOffInput.load();
    if (input != nullptr) {
        SetConsoleMode(input, savedInputMode);
    }
    return FALSE;  // the next handler (the system's) ends the program
}

class ConsoleHandle {
public:
    explicit ConsoleHandle(const wchar_t* name)
        : handle_(CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr)) {}
    ~ConsoleHandle() {
        if (valid()) {
            CloseHandle(handle_);
        }
    }
    ConsoleHandle(const ConsoleHandle&) = delete;
    ConsoleHandle& operator=(const ConsoleHandle&) = delete;
    [[nodiscard]] bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    [[nodiscard]] HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

bool writeConsole(HANDLE output, std::string_view text) {
    std::wstring wide;
    if (!platform::win32::toWide(text, wide)) {
        return false;
    }
    DWORD written = 0;
    return wide.empty() || WriteConsoleW(output, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

}  // namespace

bool stdinIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

bool terminalAvailable() {
    const ConsoleHandle input(L"CONIN$");
    DWORD mode = 0;
    return input.valid() && GetConsoleMode(input.get(), &mode) != 0;
}

bool askTerminalLine(std::string_view prompt, std::string& answer, bool echo) {
    answer.clear();
    const ConsoleHandle input(L"CONIN$");
    const ConsoleHandle output(L"CONOUT$");
    DWORD mode = 0;
    if (!input.valid() || !output.valid() || !GetConsoleMode(input.get(), &mode) ||
        !writeConsole(output.get(), prompt)) {
        return false;
    }
    bool echoChanged = false;
    if (!echo) {
        savedInputMode = mode;
        echoOffInput.store(input.get());
        SetConsoleCtrlHandler(restoreEchoAndEnd, TRUE);
        echoChanged = SetConsoleMode(input.get(), mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
    }

    // Read into fixed buffers so a password leaves no copies in reallocated memory.
    std::array<wchar_t, 1024> typed{};
    DWORD length = 0;
    const bool read = ReadConsoleW(input.get(), typed.data(), static_cast<DWORD>(typed.size()), &length, nullptr) != 0;
    bool gotLine = false;
    while (length > 0 && (typed[length - 1] == L'\n' || typed[length - 1] == L'\r')) {
        gotLine = gotLine || typed[length - 1] == L'\n';
        --length;
    }
    if (!echo) {
        if (echoChanged) {
            SetConsoleMode(input.get(), mode);
            (void)writeConsole(output.get(), "\r\n");
        }
        echoOffInput.store(nullptr);
        SetConsoleCtrlHandler(restoreEchoAndEnd, FALSE);
    }
    std::array<char, 4096> utf8{};
    const int bytes = length == 0 ? 0
                                  : WideCharToMultiByte(CP_UTF8, 0, typed.data(), static_cast<int>(length), utf8.data(),
                                                        static_cast<int>(utf8.size()), nullptr, nullptr);
    const bool answered = read && gotLine && bytes >= 0;
    if (answered) {
        answer.reserve(utf8.size());
        answer.assign(utf8.data(), static_cast<std::size_t>(bytes));
    }
    platform::secureClear(typed.data(), sizeof typed);
    platform::secureClear(utf8.data(), utf8.size());
    return answered;
}

}  // namespace qlx::console
