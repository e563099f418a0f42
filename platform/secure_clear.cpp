#include "platform/secure_clear.h"

#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace qlx::platform {

void secureClear(void* data, std::size_t size) {
    if (data != nullptr && size != 0) {
        explicit_bzero(data, size);
    }
}

void secureClear(std::string& text) {
    // Wipe the whole buffer, not only the characters in use: earlier, longer contents
    // may still stand behind the terminator.
    text.resize(text.capacity());
    secureClear(text.data(), text.size());
    text.clear();
}

void protectProcessSecrets() {
    const struct rlimit none { 0, 0 };
    (void)::setrlimit(RLIMIT_CORE, &none);
    (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

void lockInMemory(const void* data, std::size_t size) {
    if (data != nullptr && size != 0) {
        (void)::mlock(data, size);
    }
}

}  // namespace qlx::platform
