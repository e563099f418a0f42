/*
 * Hands out /proc/self/fd/N paths that reopen an already open descriptor. It records, in a
 * mutex-guarded map, the name each such path should carry in messages, and nameInMessages looks
 * that name up again.
 */
#include "platform/open_file_path.h"

#include <unistd.h>

#include <map>
#include <mutex>

namespace qlx::platform {
namespace {

constexpr std::string_view kProcPrefix = "/proc/self/fd/";

std::mutex namesMutex;
// By descriptor path; a descriptor number used again replaces its entry.
std::map<std::string, std::string, std::less<>> shownNames;

}  // namespace

std::string openFilePath(FileHandle file, const std::string& shownAs) {
    if (file == kNoFile) {
        return {};
    }
    std::string path = std::string(kProcPrefix) + std::to_string(file);
    // Checks that the entry exists, so a system without /proc yields "" instead of a path that
    // cannot be opened.
    if (::access(path.c_str(), F_OK) != 0) {
        return {};
    }
    std::lock_guard lock(namesMutex);
    shownNames[path] = shownAs;
    return path;
}

std::string nameInMessages(std::string_view path) {
    // Only paths with the prefix are looked up; "/proc/self/fd/7" maps to its remembered name, and
    // any other path comes back unchanged.
    if (path.substr(0, kProcPrefix.size()) == kProcPrefix) {
        std::lock_guard lock(namesMutex);
        if (const auto found = shownNames.find(path); found != shownNames.end()) {
            return found->second;
        }
    }
    return std::string(path);
}

}  // namespace qlx::platform
