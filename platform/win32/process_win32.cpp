// Secrets and ending signals on Windows.
#include "platform/secure_clear.h"
#include "platform/signals.h"
#include "platform/win32/win32_support.h"

namespace qlx::platform {

void secureClear(void* data, std::size_t size) {
    if (data != nullptr && size != 0)
        SecureZeroMemory(data, size);
}

void secureClear(std::string& text) {
    // The whole buffer: earlier, longer contents may still stand behind the terminator.
    text.resize(text.capacity());
    secureClear(text.data(), text.size());
    text.clear();
}

// No crash dialog and no error report that would carry the process's memory away.
void protectProcessSecrets() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

void lockInMemory(const void* data, std::size_t size) {
    if (data != nullptr && size != 0)
        (void)VirtualLock(const_cast<void*>(data), size);
}

// The console programs on Windows take Ctrl-C and the console's closing through a console
// control handler instead (cli/console_job.cpp); nothing is routed through a pipe.
int routeEndingSignalsToPipe() {
    return -1;
}

int takeArrivedSignal(int) {
    return 0;
}

}  // namespace qlx::platform
