#include "platform/secure_clear.h"

#include <string.h>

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

}  // namespace qlx::platform
