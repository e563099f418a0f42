/*
 * Closes an owned handle quietly, then restores the thread's last error so an earlier failure
 * stays reported.
 */
#include "platform/file.h"

#include "platform/error_text.h"

namespace qlx::platform {

void File::reset() {
    if (handle_ == kNoFile)
        return;
    const int error = lastError();
    (void)closeFile(release());
    setLastError(error);
}

}  // namespace qlx::platform
