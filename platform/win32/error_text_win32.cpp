// The last error on Windows: the errno value our callers compare against, and the system's
// own code, whose message text FormatMessage gives.
#include <cstring>

#include "platform/error_text.h"
#include "platform/win32/win32_support.h"

namespace qlx::platform {

namespace {
thread_local int lastErrorCode = 0;
thread_local DWORD lastSystemCode = 0;

std::string systemMessage(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = length > 0 && text != nullptr ? win32::fromWide({text, length}) : std::string{};
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message;
}

}  // namespace

namespace win32 {

void recordError(DWORD code) {
    lastSystemCode = code;
    lastErrorCode = errnoFor(code);
}

}  // namespace win32

void setLastError(int code) {
    lastErrorCode = code;
    lastSystemCode = win32::systemCodeFor(code);
}

int lastError() {
    return lastErrorCode;
}

std::string errorText(int code) {
    // The system's text for the error recorded last, else for the code the value stands for.
    const DWORD system = code == lastErrorCode && lastSystemCode != 0 ? lastSystemCode : win32::systemCodeFor(code);
    std::string result = system != 0 ? systemMessage(system) : std::string{};
    if (result.empty() && code != 0) {
        const char* text = std::strerror(code);
        result = text != nullptr ? text : "";
    }
    if (result.empty() || result.rfind("Unknown error", 0) == 0)
        result = "Unknown error " + std::to_string(code);
    return result + "\n";
}

}  // namespace qlx::platform
