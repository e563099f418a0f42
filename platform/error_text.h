// The last error code of the calling thread and its system message text.
#pragma once

#include <string>

namespace qlx::platform {

// Records `code` as the calling thread's last error.
void setLastError(int code);
// The calling thread's last error code (0 when none was recorded).
[[nodiscard]] int lastError();
// The system's message for `code`, ending in a line break; "Unknown error N" (with the line
// break) when the system has none.
[[nodiscard]] std::string errorText(int code);

}  // namespace qlx::platform
