#include "platform/error_text.h"

#include <cstring>

namespace qlx::platform {

namespace {
thread_local int lastErrorCode = 0;
}

void setLastError(int code) {
    lastErrorCode = code;
}

int lastError() {
    return lastErrorCode;
}

std::string errorText(int code) {
    char buffer[256] = {};
    // The GNU strerror_r returns a pointer that may or may not be `buffer`.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    std::string result = (text != nullptr && *text != '\0') ? text : "";
    if (result.empty() || result.rfind("Unknown error", 0) == 0) {
        result = "Unknown error " + std::to_string(code);
    }
    return result + "\n";
}

}  // namespace qlx::platform
