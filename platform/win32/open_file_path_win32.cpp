// Opening an open file again by name on Windows: its own name, which every file here has
// (a file that is deleted on close keeps its name until then).
#include <map>
#include <mutex>

#include "platform/open_file_path.h"
#include "platform/win32/win32_support.h"

namespace qlx::platform {
namespace {

std::mutex namesMutex;
std::map<std::string, std::string, std::less<>> shownNames;

}  // namespace

std::string openFilePath(FileHandle file, const std::string& shownAs) {
    if (file == kNoFile)
        return {};
    std::wstring path(32768, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(win32::systemHandle(file), path.data(),
                                                   static_cast<DWORD>(path.size()), VOLUME_NAME_DOS);
    if (length == 0 || length >= path.size())
        return {};
    path.resize(length);
    std::string ours = win32::ourPath(path);
    std::lock_guard lock(namesMutex);
    shownNames[ours] = shownAs;
    return ours;
}

std::string nameInMessages(std::string_view path) {
    std::lock_guard lock(namesMutex);
    if (const auto found = shownNames.find(path); found != shownNames.end())
        return found->second;
    return std::string(path);
}

}  // namespace qlx::platform
