#include "platform/open_file_path.h"

#include <unistd.h>

namespace qlx::platform {

std::string openFilePath(FileHandle file) {
    if (file == kNoFile) {
        return {};
    }
    std::string path = "/proc/self/fd/" + std::to_string(file);
    if (::access(path.c_str(), F_OK) != 0) {
        return {};
    }
    return path;
}

}  // namespace qlx::platform
